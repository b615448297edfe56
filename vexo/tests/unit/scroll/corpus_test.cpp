#include <gtest/gtest.h>

#include "vexo/tests/support/scroll_scenes.h"

namespace {

namespace sc = vexo::scroll_scenes;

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

// Pages with something that moves against the content inside the region: each frame is placed
// where the page shows it or not at all, the capture stays connected, and the stitched image is
// the page byte for byte outside the moving areas.
TEST(ScrollCorpus, MovingThingsInTheRegionAreLeftOutOfMatching) {
    struct Case {
        const char* name;
        uint32_t scrollbar, sidebar, fade;
        bool spinner;
    };
    const Case cases[] = {
        {"scrollbar in the selection", 14, 0, 0, false},
        {"sticky sidebar", 0, 160, 0, false},
        {"spinner beside the text", 0, 0, 0, true},
        {"picture fading in", 0, 0, 120, false},
        {"scrollbar and spinner", 14, 0, 0, true},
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
        s.fade = k.fade;
        // Still frames first, then steps of a third of the region, each held for eight frames.
        std::vector<int64_t> offsets(6, 0);
        for (int64_t o = 130; o <= 1300; o += 130) offsets.insert(offsets.end(), 8, o);
        s.steps = sc::steps_of(offsets);
        const sc::SceneResult r = sc::run_scene(s);
        EXPECT_EQ(r.wrong, 0u) << k.name;
        EXPECT_EQ(r.unexpected_errors, 0u) << k.name;
        EXPECT_EQ(r.status.phase, vexo::core::scroll_phase::capturing) << k.name;
        EXPECT_FALSE(r.status.message.has_value()) << k.name << ": " << r.status.message.value_or("");
        EXPECT_EQ(r.stitched.height, 1300u + 400u) << k.name;
        EXPECT_TRUE(r.exact_outside_moving) << k.name << ": " << r.stitched.height << " rows";
    }
}

}  // namespace
