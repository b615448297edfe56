#include <gtest/gtest.h>

#include "vexo/tests/support/scroll_scenes.h"

namespace {

namespace sc = vexo::scroll_scenes;

// A 600 x 400 region over a page of text 3000 rows tall, the scene most cases start from.
sc::Scene text_scene(std::string name, uint64_t seed) {
    sc::Scene s;
    s.name = std::move(name);
    s.seed = seed;
    s.width = 600;
    s.height = 400;
    s.page_rows = 3000;
    s.page_kind = sc::PageKind::Text;
    return s;
}

// Every generated case: no frame is ever placed where the truth says otherwise, faulty frames are
// refused with their text, and the noise-free cases stitch to the ground truth byte for byte.
TEST(ScrollCorpus, NoWrongPlacementAndExactNoiseFreeOutput) {
    struct Size {
        uint32_t w, h;
        uint64_t seed;
    };
    for (Size size : {Size{800, 600, 1}, Size{800, 600, 2}, Size{480, 360, 3}}) {
        for (const sc::Scene& scene : sc::scroll_corpus(size.w, size.h, size.seed)) {
            const std::string name = scene.name + " at " + std::to_string(size.w) + "x" + std::to_string(size.h) +
                                     " seed " + std::to_string(size.seed);
            const sc::SceneResult r = sc::run_scene(scene);
            EXPECT_EQ(r.wrong, 0u) << name;
            EXPECT_EQ(r.unexpected_errors, 0u) << name;
            EXPECT_EQ(r.faults_reported, r.faults_expected) << name;
            if (scene.exact) {
                EXPECT_TRUE(r.exact) << name << ": " << r.stitched.height << " rows, truth " << r.truth.height;
                EXPECT_EQ(r.fixed_rows_leaked, 0u) << name;
                EXPECT_GT(r.placed, 1u) << name;
            }
        }
    }
}

}  // namespace

namespace {

// Pages with something that moves inside the region: each frame is placed where the page shows it
// or not at all, the capture stays connected, and every pixel of the stitched image is the page's:
// the content byte for byte, the spinner's square one of its real views, and the scrollbar's and
// sidebar's columns of each row as a frame that showed the row had them.
TEST(ScrollCorpus, MovingThingsInTheRegionAreKeptOutOfMatchingAndDrawnAsThePage) {
    struct Case {
        const char* name;
        uint32_t scrollbar, sidebar, fade, fade_frames;
        bool spinner;
        int spinner_at;  // -1 mid-width, else the spinner's column
        int64_t step;    // rows a step scrolls
        size_t hold;     // frames each step is held
    };
    constexpr int kLeft = 0, kThird = 200, kRight = 580;
    const Case cases[] = {
        {"scrollbar in the selection", 14, 0, 0, 6, false, -1, 130, 8},
        {"sticky sidebar", 0, 160, 0, 6, false, -1, 130, 8},
        {"spinner mid-width", 0, 0, 0, 6, true, -1, 130, 8},
        {"spinner at the left edge", 0, 0, 0, 6, true, kLeft, 130, 8},
        {"spinner a third in", 0, 0, 0, 6, true, kThird, 130, 8},
        {"spinner at the right edge", 0, 0, 0, 6, true, kRight, 130, 8},
        {"spinner at the left edge, short steps", 0, 0, 0, 6, true, kLeft, 40, 2},
        {"picture fading in", 0, 0, 120, 6, false, -1, 130, 8},
        // A wheel step every 66 ms while the picture takes 0.6 s to come in.
        {"picture fading in over steps shorter than the fade", 0, 0, 120, 18, false, -1, 30, 2},
        {"scrollbar and spinner", 14, 0, 0, 6, true, -1, 130, 8},
        {"sidebar, scrollbar and spinner at the right edge", 14, 160, 0, 6, true, kRight - 14, 60, 3},
    };
    for (const Case& k : cases) {
        sc::Scene s;
        s.name = k.name;
        s.seed = 41;
        s.width = 600;
        s.height = 400;
        s.page_rows = 3000;
        s.page_kind = sc::PageKind::Text;
        s.scrollbar = k.scrollbar;
        s.sidebar = k.sidebar;
        s.spinner = k.spinner;
        if (k.spinner_at >= 0) s.spinner_x = static_cast<uint32_t>(k.spinner_at);
        s.fade = k.fade;
        s.fade_frames = k.fade_frames;
        // Still frames first, then the steps, then still again.
        std::vector<int64_t> offsets(6, 0);
        for (int64_t o = k.step; o <= 1300; o += k.step) offsets.insert(offsets.end(), k.hold, o);
        offsets.insert(offsets.end(), 6, offsets.back());
        s.steps = sc::steps_of(offsets);
        const sc::SceneResult r = sc::run_scene(s);
        EXPECT_EQ(r.wrong, 0u) << k.name;
        EXPECT_EQ(r.unexpected_errors, 0u) << k.name;
        EXPECT_EQ(r.status.phase, vexo::core::ScrollPhase::capturing) << k.name;
        EXPECT_FALSE(r.status.message.has_value()) << k.name << ": " << r.status.message.value_or("");
        EXPECT_EQ(r.stitched.height, static_cast<uint32_t>(offsets.back()) + 400u) << k.name;
        EXPECT_EQ(r.pixel_fault, "") << k.name;
    }
}

// A spinner in every section heading, at mid width, so a frame shows several at once: each is
// kept out of matching in a box of its own and saved as one of its real views, every other row is
// placed to the end, and once the page stands still the spinners that go on turning do not count
// as the page scrolling (Done is offered).
TEST(ScrollCorpus, SpinnerInEveryHeadingIsBoxedAndTheStillPageCountsAsStill) {
    for (uint32_t every : {160u, 300u}) {
        sc::Scene s = text_scene("spinner every " + std::to_string(every) + " rows", 59);
        s.page_rows = 4400;
        s.spinner = true;
        s.spinner_every = every;
        std::vector<int64_t> offsets(6, 0);
        for (int64_t o = 120; o <= 4000; o += 120) offsets.insert(offsets.end(), 3, o);
        const size_t still_from = offsets.size();
        offsets.insert(offsets.end(), 12, offsets.back());
        s.steps = sc::steps_of(offsets);
        const sc::SceneResult r = sc::run_scene(s);
        EXPECT_EQ(r.wrong, 0u) << s.name;
        EXPECT_EQ(r.status.phase, vexo::core::ScrollPhase::capturing) << s.name;
        EXPECT_FALSE(r.status.message.has_value()) << s.name << ": " << r.status.message.value_or("");
        EXPECT_EQ(r.stitched.height, static_cast<uint32_t>(offsets.back()) + 400u) << s.name;
        EXPECT_EQ(r.pixel_fault, "") << s.name;
        EXPECT_LT(r.last_change_step, still_from) << s.name << ": turning spinners count as scrolling";
    }
}

// A list whose entries share one layout and differ only in their number, on four coloured bands
// that repeat: the numbers make every entry a row of its own, so the list is placed to its end.
TEST(ScrollCorpus, ListOfAlikeRowsIsPlaced) {
    for (uint32_t scrollbar : {0u, 15u}) {
        sc::Scene s;
        s.name = scrollbar ? "list with a scrollbar" : "list";
        s.seed = 43;
        s.width = 700;
        s.height = 500;
        s.page_rows = 6000;
        s.page_kind = sc::PageKind::List;
        s.scrollbar = scrollbar;
        std::vector<int64_t> offsets(3, 0);
        for (int64_t o = 100; o <= 5400; o += 100) offsets.insert(offsets.end(), 2, o);
        s.steps = sc::steps_of(offsets);
        const sc::SceneResult r = sc::run_scene(s);
        EXPECT_EQ(r.wrong, 0u) << s.name;
        EXPECT_EQ(r.missed, 0u) << s.name;
        EXPECT_EQ(r.status.phase, vexo::core::ScrollPhase::capturing) << s.name;
        EXPECT_FALSE(r.status.message.has_value()) << s.name << ": " << r.status.message.value_or("");
        EXPECT_EQ(r.stitched.height, 5400u + 500u) << s.name;
        EXPECT_EQ(r.pixel_fault, "") << s.name;
    }
}

// A blank stretch inside the page: one shorter than the region is crossed; one taller stops the
// capture with the reason that says so, and scrolling back to captured content goes on.
TEST(ScrollCorpus, BlankStretchShorterThanTheRegionIsCrossedTallerOneSaysSo) {
    struct Case {
        uint32_t gap;
        int64_t step;  // rows a wheel step scrolls, each step's picture handed over twice
        bool crossed;
    };
    // 120 rows a step is the browser's wheel step at a steady 100 ms (or 50 ms) pace.
    for (Case k : {Case{546, 60, true}, Case{546, 120, true}, Case{1100, 60, false}}) {
        sc::Scene s;
        s.name = "gap of " + std::to_string(k.gap) + " in steps of " + std::to_string(k.step);
        s.seed = 47;
        s.width = 600;
        s.height = 800;
        s.page_rows = 4000;
        s.page_kind = sc::PageKind::Text;
        s.gap_at = 1000;
        s.gap = k.gap;
        std::vector<int64_t> offsets(3, 0);
        for (int64_t o = k.step; o <= 2400; o += k.step) offsets.insert(offsets.end(), 2, o);
        s.steps = sc::steps_of(offsets);
        const sc::SceneResult r = sc::run_scene(s);
        EXPECT_EQ(r.wrong, 0u) << s.name;
        if (k.crossed) {
            EXPECT_EQ(r.status.phase, vexo::core::ScrollPhase::capturing) << s.name;
            EXPECT_EQ(r.stitched.height, 2400u + 800u) << s.name;
            EXPECT_EQ(r.pixel_fault, "") << s.name;
        } else {
            EXPECT_EQ(r.status.phase, vexo::core::ScrollPhase::reconnecting) << s.name;
            EXPECT_EQ(r.status.message, vexo::core::scroll_stop_message(vexo::core::ScrollStopReason::blank)) << s.name;
        }
    }
}

// Saved while a picture is still coming in: the image is the page's rows in order from the top,
// ending above the picture's first row still changing, with no row left out between; the size
// shown is the size saved, the rows below are told as left out, and the panel says why and offers
// to save the captured area.
TEST(ScrollCorpus, SaveDuringAFadeEndsAboveThePictureAndSaysWhatItLeavesOut) {
    sc::Scene s = text_scene("saved during a fade", 53);
    s.fade = 120;
    s.fade_frames = 60;
    std::vector<int64_t> offsets(3, 0);
    for (int64_t o = 40; o <= 800; o += 40) offsets.insert(offsets.end(), 2, o);
    s.steps = sc::steps_of(offsets);
    const sc::SceneResult r = sc::run_scene(s);
    EXPECT_EQ(r.wrong, 0u);
    ASSERT_GT(r.stitched.height, 0u);
    EXPECT_EQ(r.status.height, r.stitched.height);
    EXPECT_EQ(r.page_rows_fault, "");
    const uint32_t first = sc::fade_row(s), end = first + s.fade;
    EXPECT_LE(r.stitched.height, end) << "no row of the picture still changing, nor one below it, is saved";
    EXPECT_EQ(r.status.height + r.status.left_out, 800u + 400u);
    EXPECT_GT(r.status.left_out, 0u);
    EXPECT_EQ(r.status.message, std::optional<std::string_view>(vexo::core::kScrollLeftOutMessage));
    EXPECT_TRUE(r.status.can_save_partial);
}

// A picture that comes in while the page scrolls under it faster than the browser paints: each
// half-come-in paint is shown at two or three places in a row. None of those paints is ever saved:
// every saved row is the page's as it ends up, the image ends above the picture while it has not
// been seen settled, and what it leaves out is said.
TEST(ScrollCorpus, PaintShownAtTwoPlacesWhileComingInIsNotSavedAsSettled) {
    struct Case {
        uint32_t fade_frames, paint_frames;
        int64_t step;
        size_t hold, still_after;  // frames each step is held; still frames at the end
    };
    const Case cases[] = {
        {18, 2, 30, 2, 0}, {18, 3, 30, 2, 0}, {12, 2, 40, 1, 0}, {24, 2, 20, 1, 0},
        {18, 2, 30, 2, 12}, {12, 3, 40, 1, 12}, {30, 2, 30, 2, 0}, {9, 3, 40, 2, 0}, {24, 3, 20, 1, 12},
    };
    for (const Case& k : cases) {
        const std::string name = "fade " + std::to_string(k.fade_frames) + " painted every " +
                                 std::to_string(k.paint_frames) + ", steps of " + std::to_string(k.step) +
                                 (k.still_after ? ", then still" : "");
        sc::Scene s = text_scene(name, 67);
        s.fade = 120;
        s.fade_frames = k.fade_frames;
        s.fade_paint_frames = k.paint_frames;
        std::vector<int64_t> offsets(3, 0);
        for (int64_t o = k.step; o <= 1200; o += k.step) offsets.insert(offsets.end(), k.hold, o);
        offsets.insert(offsets.end(), k.still_after, offsets.back());
        s.steps = sc::steps_of(offsets);
        const sc::SceneResult r = sc::run_scene(s);
        EXPECT_EQ(r.wrong, 0u) << name;
        EXPECT_EQ(r.unexpected_errors, 0u) << name;
        ASSERT_GT(r.stitched.height, 0u) << name;
        EXPECT_EQ(r.page_rows_fault, "") << name;
        EXPECT_EQ(r.status.height, r.stitched.height) << name;
        EXPECT_EQ(r.status.height + r.status.left_out, static_cast<uint32_t>(offsets.back()) + 400u) << name;
        if (r.status.left_out > 0) {
            EXPECT_LE(r.stitched.height, sc::fade_row(s) + s.fade) << name;
            EXPECT_EQ(r.status.message, std::optional<std::string_view>(vexo::core::kScrollLeftOutMessage)) << name;
        }
    }
}

}  // namespace

namespace {

// A hand on the wheel over a long page: steps from a few rows to most of the view and, now and
// then, past it; the same picture handed over again, frames lost between grabber and stitcher,
// and the direction turned.
std::vector<sc::FrameStep> hand_on_the_wheel(sc::Rng& rng, int64_t viewport, int64_t last_offset, size_t frames) {
    std::vector<sc::FrameStep> steps;
    int64_t o = 0, dir = 1;
    while (steps.size() < frames) {
        const int pick = static_cast<int>(rng.range(0, 99));
        int64_t step = pick < 35 ? rng.range(3, viewport / 4)
                       : pick < 90 ? rng.range(viewport / 4, viewport * 3 / 4)
                       : pick < 97 ? rng.range(viewport * 3 / 4, viewport - 8)
                                   : rng.range(viewport, viewport * 2);
        if (rng.chance(12)) dir = -dir;
        o = std::clamp<int64_t>(o + dir * step, 0, last_offset);
        if (o == 0 || o == last_offset) dir = o == 0 ? 1 : -1;
        const int64_t shown = rng.chance(20) ? rng.range(2, 4) : 1;
        for (int64_t i = 0; i < shown && steps.size() < frames; ++i) steps.push_back({o, sc::Fault::None, rng.chance(10)});
    }
    return steps;
}

// Long pages whose blocks look alike (recurring headings, repeating tables, photos alike in kind,
// lines quoted again, blank runs) under a fixed header, fed a hand's steps: a frame whose content
// fits two places alike, or one place but for rows no picture could have turned into, is never
// placed on the likelier guess, so no frame lands at a wrong offset and the stitched rows are the
// page's rows in order.
TEST(ScrollCorpus, AlikeBlocksUnderAFixedHeaderNeverPlaceAFrameWrong) {
    size_t frames = 0, placed = 0, wrong = 0;
    struct Size {
        uint32_t w, h, header;
    };
    for (uint64_t seed = 101; seed <= 124; ++seed) {
        const Size size = seed <= 122 ? Size{560, 420, 48} : Size{800, 600, 52};
        sc::Scene s;
        s.name = "article seed " + std::to_string(seed);
        s.seed = seed;
        s.width = size.w;
        s.height = size.h;
        s.header = size.header;
        s.page_rows = 9000;
        s.page_kind = sc::PageKind::Article;
        sc::Rng rng(seed * 7 + 3);
        s.steps = hand_on_the_wheel(rng, s.viewport(), s.page_rows - s.viewport(), 110);
        const sc::SceneResult r = sc::run_scene(s);
        EXPECT_EQ(r.wrong, 0u) << s.name;
        EXPECT_EQ(r.unexpected_errors, 0u) << s.name;
        // Until a frame has scrolled, the first frame is kept whole, its header with it.
        if (r.stitched.height != s.height) {
            EXPECT_EQ(r.fixed_rows_leaked, 0u) << s.name;
            EXPECT_EQ(r.page_rows_fault, "") << s.name;
        }
        frames += r.frames;
        placed += r.placed;
        wrong += r.wrong;
    }
    EXPECT_EQ(wrong, 0u) << wrong << " of " << placed << " placed frames (" << frames << " handed over) are at a wrong offset";
    // Much of the feed must still be placed (the rest lies past blank runs and jumps): refusing
    // everything would pass the rest of this test.
    EXPECT_GT(placed * 4, frames) << placed << " of " << frames << " placed";
}

}  // namespace

namespace {

// A tall picture fading in while the page scrolls by short steps changes more rows than a
// placement may take: the capture stops, and says that content is changing, not that the page
// jumped.
TEST(ScrollCorpus, PictureTooTallToPlaceWhileFadingSaysItIsChanging) {
    sc::Scene s = text_scene("tall picture fading", 61);
    s.fade = 330;
    s.fade_frames = 40;
    std::vector<int64_t> offsets(3, 0);
    for (int64_t o = 30; o <= 780; o += 30) offsets.push_back(o);
    s.steps = sc::steps_of(offsets);
    const sc::SceneResult r = sc::run_scene(s);
    EXPECT_EQ(r.wrong, 0u);
    const auto stops = std::count(r.push_outcomes.begin(), r.push_outcomes.end(), "Unmatched");
    ASSERT_GT(stops, 0) << "the fade is expected to stop the capture for a while";
    EXPECT_EQ(r.status.phase, vexo::core::ScrollPhase::reconnecting);
    EXPECT_EQ(r.status.message, vexo::core::scroll_stop_message(vexo::core::ScrollStopReason::changing));
}

}  // namespace

namespace {

// A documentation page: a header that sticks across the top of the region and a sidebar that
// sticks beside the text, both there from the first frame. The sidebar is left out of matching,
// the header out of the band, and every row of the text is placed to the end.
TEST(ScrollCorpus, StickyHeaderAboveAStickySidebarGoesToTheEnd) {
    for (uint32_t header : {12u, 52u}) {
        sc::Scene s = text_scene("header of " + std::to_string(header) + " rows over a sidebar", 67);
        s.header = header;
        s.sidebar = 160;
        std::vector<int64_t> offsets(4, 0);
        for (int64_t o = 100; o <= 1500; o += 100) offsets.insert(offsets.end(), 2, o);
        s.steps = sc::steps_of(offsets);
        const sc::SceneResult r = sc::run_scene(s);
        EXPECT_EQ(r.wrong, 0u) << s.name;
        EXPECT_EQ(r.status.phase, vexo::core::ScrollPhase::capturing) << s.name << ": " << r.status.message.value_or("");
        EXPECT_EQ(r.stitched.height, 1500u + s.viewport()) << s.name;
        EXPECT_EQ(r.pixel_fault, "") << s.name;
        EXPECT_EQ(r.fixed_rows_leaked, 0u) << s.name;
    }
}

}  // namespace
