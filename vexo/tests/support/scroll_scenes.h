// Seeded synthetic scrolling captures with ground truth, shared by the stitching tests, the
// scroll-stitch tool and the stitching benchmark: a tall page (text lines, photos, exactly repeating
// table rows, blank runs, repeated paragraphs), a frame painter (fixed header and footer, a ticking
// clock, a sticky header after the first scroll, a blinking caret, pixel noise), scroll trajectories,
// and a runner that feeds the frames to a stitcher and checks every placement against the truth.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vexo/src/scroll/scroll_document.h"
#include "vexo/src/scroll/scroll_stitcher.h"

namespace vexo::scroll_scenes {

using core::ScrollImage;

// splitmix64: small, fast and the same everywhere.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1)); }
    bool chance(int percent) { return range(0, 99) < percent; }
};

inline void put(ScrollImage& img, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = img.row(y) + static_cast<size_t>(x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
}

inline void fill_rows(ScrollImage& img, uint32_t y0, uint32_t y1, uint8_t r, uint8_t g, uint8_t b) {
    for (uint32_t y = y0; y < y1 && y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) put(img, x, y, r, g, b);
}

inline constexpr uint8_t kPageBg = 250;

// One line of pseudo-text: glyph boxes of random grey strokes on the page background.
inline void draw_text_line(ScrollImage& img, Rng& rng, uint32_t y0, uint32_t line_h, uint32_t margin) {
    uint32_t x = margin + static_cast<uint32_t>(rng.range(0, 40));
    const uint32_t end = img.width > margin ? img.width - margin - static_cast<uint32_t>(rng.range(0, img.width / 4)) : 0;
    while (x + 12 < end) {
        const uint32_t gw = static_cast<uint32_t>(rng.range(5, 10));
        for (uint32_t gy = 0; gy < line_h; ++gy)
            for (uint32_t gx = 0; gx < gw; ++gx)
                if (rng.chance(35)) {
                    const uint8_t v = static_cast<uint8_t>(rng.range(20, 140));
                    put(img, x + gx, y0 + gy, v, v, static_cast<uint8_t>(std::min(255, v + 20)));
                }
        x += gw + static_cast<uint32_t>(rng.chance(15) ? rng.range(8, 16) : rng.range(1, 3));
    }
}

// Mixed: every block kind; Text: paragraphs only; Code: paragraphs beside a textured gutter, so
// every row has detail (an editor with line numbers); Repeating: table rows only; Sparse: text and
// long blank runs.
// List: rows of one layout on a few coloured bands that differ only in their number (a log, a
// settings or mail list). Article: section headings drawn from a few that recur word for word,
// paragraphs with a few lines quoted again, photos alike in kind, repeating tables and blank runs
// (a long article or a feed).
enum class PageKind { Mixed, Text, Code, Repeating, Sparse, List, Article };

// A number drawn in 5 x 7 cell digits, `scale` pixels a cell, dark on the row.
inline void draw_number(ScrollImage& img, uint32_t x0, uint32_t y0, uint32_t value, uint32_t digits, uint32_t scale) {
    static constexpr uint8_t kGlyphs[10][7] = {
        {14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},    {14, 17, 1, 2, 4, 8, 31},
        {31, 2, 4, 2, 1, 17, 14},     {2, 6, 10, 18, 31, 2, 2},   {31, 16, 30, 1, 1, 17, 14},
        {6, 8, 16, 30, 17, 17, 14},   {31, 1, 2, 4, 8, 8, 8},     {14, 17, 17, 14, 17, 17, 14},
        {14, 17, 17, 15, 1, 2, 12}};
    for (uint32_t i = 0; i < digits; ++i) {
        uint32_t d = value;
        for (uint32_t k = i + 1; k < digits; ++k) d /= 10;
        const uint8_t* glyph = kGlyphs[d % 10];
        for (uint32_t gy = 0; gy < 7 * scale; ++gy)
            for (uint32_t gx = 0; gx < 5 * scale; ++gx)
                if (glyph[gy / scale] & (16 >> (gx / scale)))
                    put(img, x0 + i * 6 * scale + gx, y0 + gy, 20, 20, 30);
    }
}

// A page of `rows` rows; every block kind the stitcher meets on real pages.
inline ScrollImage make_page(uint64_t seed, uint32_t width, uint32_t rows, PageKind kind = PageKind::Mixed) {
    Rng rng(seed);
    ScrollImage page{width, rows, std::vector<uint8_t>(static_cast<size_t>(width) * rows * 4)};
    fill_rows(page, 0, rows, kPageBg, kPageBg, kPageBg);
    const uint32_t margin = std::max<uint32_t>(8, width / 20);
    if (kind == PageKind::List) {
        // 40-row entries: a coloured band, a fixed label and icon, and the entry's number.
        static constexpr uint8_t kBands[4][3] = {{232, 240, 252}, {252, 236, 228}, {230, 248, 234}, {244, 232, 250}};
        const uint32_t label = std::min<uint32_t>(width / 3, 120);
        Rng label_rng(seed * 13 + 1);
        ScrollImage label_ink{label, 14, std::vector<uint8_t>(static_cast<size_t>(label) * 14 * 4, 0)};
        draw_text_line(label_ink, label_rng, 0, 14, 0);
        for (uint32_t i = 0; i * 40 < rows; ++i) {
            const uint32_t y0 = i * 40;
            const uint8_t* band = kBands[i % 4];
            fill_rows(page, y0, y0 + 40, band[0], band[1], band[2]);
            fill_rows(page, std::min(y0 + 39, rows - 1), std::min(y0 + 40, rows), 200, 200, 210);
            for (uint32_t y = 0; y < 14 && y0 + 13 + y < rows; ++y)
                for (uint32_t x = 0; x < label; ++x)
                    if (label_ink.row(y)[x * 4 + 3]) put(page, margin + x, y0 + 13 + y, 60, 60, 90);
            if (y0 + 34 <= rows) draw_number(page, margin + label + 24, y0 + 12, i, 4, 2);
        }
        return page;
    }
    struct Block {
        uint32_t y, h;
    };
    std::vector<Block> paragraphs;
    // Three headings, each a tinted band with one line of bold text, that recur down the page.
    std::vector<ScrollImage> headings;
    if (kind == PageKind::Article)
        for (int i = 0; i < 3; ++i) {
            ScrollImage head{width, 34, std::vector<uint8_t>(static_cast<size_t>(width) * 34 * 4)};
            fill_rows(head, 0, 34, kPageBg, kPageBg, kPageBg);
            fill_rows(head, 4, 30, static_cast<uint8_t>(225 + 10 * i), 232, 245);
            draw_text_line(head, rng, 10, 14, margin);
            headings.push_back(std::move(head));
        }
    uint32_t y = 0;
    while (y < rows) {
        int pick = static_cast<int>(rng.range(0, 99));
        if (kind == PageKind::Article && rng.chance(18)) {
            const ScrollImage& head = headings[static_cast<size_t>(rng.range(0, 2))];
            for (uint32_t i = 0; i < head.height && y < rows; ++i, ++y) std::memcpy(page.row(y), head.row(i), static_cast<size_t>(width) * 4);
            continue;
        }
        if (kind == PageKind::Text || kind == PageKind::Code) pick = 0;
        if (kind == PageKind::Repeating) pick = 40;
        if (kind == PageKind::Sparse) pick = pick < 50 ? 0 : 80;
        if (pick < 45) {  // paragraph of text lines
            const uint32_t line_h = static_cast<uint32_t>(rng.range(10, 16));
            const uint32_t gap = static_cast<uint32_t>(rng.range(4, 8));
            const uint32_t lines = static_cast<uint32_t>(rng.range(3, 12));
            const uint32_t start = y;
            for (uint32_t l = 0; l < lines && y + line_h < rows; ++l) {
                draw_text_line(page, rng, y, line_h, margin);
                y += line_h + gap;
            }
            paragraphs.push_back({start, y - start});
            y += static_cast<uint32_t>(rng.range(8, 24));
        } else if (pick < 60) {  // photo: smooth gradient under a fine texture
            const uint32_t h = std::min<uint32_t>(static_cast<uint32_t>(rng.range(80, 320)), rows - y);
            const int r0 = static_cast<int>(rng.range(0, 255)), g0 = static_cast<int>(rng.range(0, 255));
            const int b0 = static_cast<int>(rng.range(0, 255));
            for (uint32_t py = 0; py < h; ++py)
                for (uint32_t px = margin; px + margin < width; ++px) {
                    const int t = static_cast<int>(rng.range(0, 40));
                    put(page, px, y + py, static_cast<uint8_t>((r0 + px / 3 + t) & 255),
                        static_cast<uint8_t>((g0 + py / 2 + t) & 255), static_cast<uint8_t>((b0 + (px + py) / 5) & 255));
                }
            y += h + static_cast<uint32_t>(rng.range(8, 24));
        } else if (pick < 75) {  // table whose rows repeat exactly
            const uint32_t row_h = static_cast<uint32_t>(rng.range(18, 28));
            const uint32_t count = static_cast<uint32_t>(rng.range(4, 30));
            ScrollImage cell{width, row_h, std::vector<uint8_t>(static_cast<size_t>(width) * row_h * 4)};
            fill_rows(cell, 0, row_h, kPageBg, kPageBg, kPageBg);
            fill_rows(cell, 0, 1, 120, 120, 130);
            draw_text_line(cell, rng, 5, std::min<uint32_t>(row_h - 8, 12), margin);
            for (uint32_t i = 0; i < count && y + row_h <= rows; ++i, y += row_h)
                std::memcpy(page.row(y), cell.pixels.data(), cell.pixels.size());
            y += static_cast<uint32_t>(rng.range(8, 24));
        } else if (pick < 88) {  // long blank run
            y += static_cast<uint32_t>(kind == PageKind::Article ? rng.range(60, 300) : rng.range(60, 900));
        } else if (!paragraphs.empty()) {  // a paragraph repeated verbatim
            Block b = paragraphs[static_cast<size_t>(rng.range(0, static_cast<int64_t>(paragraphs.size()) - 1))];
            // An article quotes a few lines again, never a whole long paragraph.
            if (kind == PageKind::Article) b.h = std::min<uint32_t>(b.h, 40);
            for (uint32_t i = 0; i < b.h && y < rows; ++i, ++y) std::memcpy(page.row(y), page.row(b.y + i), static_cast<size_t>(width) * 4);
            y += static_cast<uint32_t>(rng.range(8, 24));
        }
    }
    if (kind == PageKind::Code)
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t x = 2; x + 2 < margin; ++x) {
                const uint8_t v = static_cast<uint8_t>(rng.range(60, 230));
                put(page, x, r, v, static_cast<uint8_t>(255 - v), 128);
            }
    return page;
}

// ---- A capture scene ------------------------------------------------------------------------

enum class Fault { None, RepeatSequence, ShortStride, WrongSize };

struct FrameStep {
    int64_t offset = 0;  // page row shown at the top of the viewport
    Fault fault = Fault::None;
    bool dropped = false;  // grabbed, but dropped before the stitcher (a sequence gap)
};

struct Scene {
    std::string name;
    uint64_t seed = 1;
    uint32_t width = 800;
    uint32_t height = 600;
    uint32_t page_rows = 4000;
    PageKind page_kind = PageKind::Mixed;
    uint32_t header = 0;
    uint32_t footer = 0;
    bool clock = false;          // digits in the header change every frame
    uint32_t sticky = 0;         // rows of a sticky header shown once the page has scrolled
    bool caret = false;          // a caret blinking in the page content
    int noise = 0;               // largest channel change of the pixel noise
    int noise_permille = 0;      // share of pixels it touches
    bool padded_stride = false;  // rows padded beyond width * 4
    uint32_t scrollbar = 0;      // columns of a scrollbar at the right edge, its thumb following the offset
    uint32_t sidebar = 0;        // columns of a sidebar at the left edge that stays while the page scrolls
    bool spinner = false;        // a small square in the page whose pixels change every frame
    uint32_t fade = 0;           // rows of a picture in the page that fades in once in view
    uint32_t fade_frames = 6;    // frames the fade takes
    uint32_t fade_paint_frames = 1;  // frames each paint of the fade is shown for, the page scrolling under it
    std::optional<uint32_t> spinner_x;  // the spinner's column; mid-width by default
    uint32_t spinner_every = 0;         // page rows from one spinner to the next (one in every heading); 0: one
    uint32_t gap_at = 0, gap = 0;       // a blank stretch of `gap` page rows from page row `gap_at`
    std::vector<FrameStep> steps;
    // Whether the stitched image must equal the ground truth byte for byte.
    bool exact = false;

    uint32_t viewport() const { return height - header - footer; }
};

inline void draw_bar(ScrollImage& img, uint32_t y0, uint32_t h, uint64_t seed, uint8_t r, uint8_t g, uint8_t b) {
    Rng rng(seed);
    fill_rows(img, y0, y0 + h, r, g, b);
    // A separator line and a row of label text make the bar rows detailed and distinct.
    fill_rows(img, h > 1 ? y0 + h - 1 : y0, y0 + h, 40, 40, 60);
    if (h >= 16) draw_text_line(img, rng, y0 + (h - 12) / 2, 12, 12);
}

// Where the moving things of a scene sit in the page: the spinner's square and the fading picture.
inline constexpr uint32_t kSpinnerRow = 90, kSpinnerSize = 20;
// The first page row of the spinner that covers page row `pr`, if one does.
inline std::optional<int64_t> spinner_top(const Scene& s, int64_t pr) {
    if (!s.spinner || pr < kSpinnerRow) return std::nullopt;
    const int64_t k = s.spinner_every ? (pr - kSpinnerRow) / s.spinner_every : 0;
    const int64_t top = kSpinnerRow + k * s.spinner_every;
    return pr < top + kSpinnerSize ? std::optional(top) : std::nullopt;
}
inline uint32_t spinner_column(const Scene& s) { return s.spinner_x.value_or(s.width / 2 + 30); }
inline uint32_t fade_row(const Scene& s) { return s.height + s.height / 2; }

// Paints frame number `index` of the scene at page offset `offset`; `fade_percent` is how far the
// fading picture has come in.
inline ScrollImage paint_frame(const Scene& s, const ScrollImage& page, int64_t offset, size_t index, bool scrolled,
                               int fade_percent = 100) {
    ScrollImage f{s.width, s.height, std::vector<uint8_t>(static_cast<size_t>(s.width) * s.height * 4)};
    const size_t bytes = static_cast<size_t>(s.width) * 4;
    for (uint32_t j = 0; j < s.viewport(); ++j) {
        const int64_t pr = offset + j;
        if (pr >= 0 && pr < page.height)
            std::memcpy(f.row(s.header + j), page.row(static_cast<uint32_t>(pr)), bytes);
        else
            fill_rows(f, s.header + j, s.header + j + 1, kPageBg, kPageBg, kPageBg);
        if (s.fade && pr >= fade_row(s) && pr < fade_row(s) + s.fade && fade_percent < 100) {
            uint8_t* row = f.row(s.header + j);
            for (uint32_t x = 0; x < s.width; ++x)
                for (int c = 0; c < 3; ++c)
                    row[x * 4 + c] = static_cast<uint8_t>(kPageBg + (row[x * 4 + c] - kPageBg) * fade_percent / 100);
        }
        if (spinner_top(s, pr))
            for (uint32_t x = spinner_column(s); x < spinner_column(s) + kSpinnerSize; ++x) {
                const uint8_t v = static_cast<uint8_t>(((x + static_cast<uint32_t>(pr)) / 4 + index) % 2 ? 30 : 200);
                put(f, x, s.header + j, v, v, 255);
            }
    }
    if (s.scrollbar) {
        const int64_t vh = s.viewport();
        const int64_t thumb = std::max<int64_t>(vh * vh / s.page_rows, 24);
        const int64_t thumb_top = std::clamp<int64_t>(offset * vh / s.page_rows, 0, vh - thumb);
        for (uint32_t j = 0; j < s.viewport(); ++j)
            for (uint32_t x = s.width - s.scrollbar; x < s.width; ++x) {
                const bool on = j >= thumb_top && j < thumb_top + thumb && x > s.width - s.scrollbar + 1;
                put(f, x, s.header + j, on ? 120 : 235, on ? 120 : 235, on ? 120 : 235);
            }
    }
    if (s.sidebar) {
        Rng rng(s.seed * 61 + 5);
        for (uint32_t j = 0; j < s.viewport(); ++j)
            for (uint32_t x = 0; x < s.sidebar; ++x) put(f, x, s.header + j, 236, 238, 246);
        // Menu entries: dark marks in fixed rows, so the sidebar's rows are detailed.
        for (uint32_t y = 20; y + 12 < s.viewport(); y += 36)
            for (uint32_t yy = y; yy < y + 10; ++yy)
                for (uint32_t x = 12; x + 12 < s.sidebar; ++x)
                    if (rng.chance(45)) put(f, x, s.header + yy, 40, 40, 70);
    }
    if (s.caret && (index / 3) % 2 == 0) {
        // The caret sits in the page, 40 rows into it, at a fixed column.
        for (int64_t pr = 40; pr < 56; ++pr) {
            const int64_t j = pr - offset;
            if (j >= 0 && j < s.viewport())
                for (uint32_t x = s.width / 2; x < s.width / 2 + 2; ++x) put(f, x, s.header + static_cast<uint32_t>(j), 0, 0, 0);
        }
    }
    if (s.header) {
        draw_bar(f, 0, s.header, s.seed * 31 + 1, 60, 90, 160);
        if (s.clock) {
            Rng digits(s.seed * 977 + index);
            for (uint32_t y = s.header / 4; y < s.header / 4 + std::max<uint32_t>(s.header / 3, 1); ++y)
                for (uint32_t x = s.width - 90; x < s.width - 20; ++x)
                    if (digits.chance(40)) put(f, x, y, 250, 250, 250);
        }
    }
    if (s.sticky && scrolled) draw_bar(f, s.header, s.sticky, s.seed * 31 + 7, 200, 60, 60);
    if (s.footer) draw_bar(f, s.height - s.footer, s.footer, s.seed * 31 + 3, 70, 70, 80);
    if (s.noise > 0) {
        Rng rng(s.seed * 7919 + index * 104729 + 17);
        for (uint32_t y = 0; y < s.height; ++y) {
            uint8_t* row = f.row(y);
            for (uint32_t x = 0; x < s.width; ++x)
                if (rng.range(0, 999) < s.noise_permille)
                    for (int c = 0; c < 3; ++c) {
                        const int v = row[x * 4 + c] + static_cast<int>(rng.range(-s.noise, s.noise));
                        row[x * 4 + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                    }
        }
    }
    return f;
}

// A grabbed frame as the grabber hands it over: blue-green-red-x, rows `stride` bytes apart.
inline core::ScrollFrame to_grabbed(const ScrollImage& f, uint64_t stride, uint64_t sequence, core::ScrollTime at) {
    core::ScrollFrame frame;
    frame.width = f.width;
    frame.height = f.height;
    frame.stride = stride;
    frame.sequence = sequence;
    frame.captured_at = at;
    frame.pixels.assign(stride * f.height, 0);
    for (uint32_t y = 0; y < f.height; ++y) {
        const uint8_t* src = f.row(y);
        uint8_t* dst = frame.pixels.data() + y * stride;
        for (uint32_t x = 0; x < f.width; ++x) {
            dst[x * 4 + 0] = src[x * 4 + 2];
            dst[x * 4 + 1] = src[x * 4 + 1];
            dst[x * 4 + 2] = src[x * 4 + 0];
            dst[x * 4 + 3] = 0;
        }
    }
    return frame;
}

// A stitcher over one page, fed views of it as grabbed frames; for tests that drive single frames.
struct PageCapture {
    uint32_t w, h;
    ScrollImage page;
    core::ScrollStitcher stitcher;
    core::ScrollStatusCell status;
    uint64_t sequence = 0;
    core::ScrollTime at{100, 0};

    PageCapture(ScrollImage p, uint32_t height)
        : w(p.width), h(height), page(std::move(p)), stitcher(core::new_scroll_stitcher(w, height).value()) {}

    ScrollImage view(int64_t offset) const {
        ScrollImage v{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
        std::memcpy(v.pixels.data(), page.row(static_cast<uint32_t>(offset)), v.pixels.size());
        return v;
    }
    core::ScrollFrame frame(const ScrollImage& image) {
        // A grabber's pace: 30 frames a second.
        at.nanos += 33'333'333;
        if (at.nanos >= 1'000'000'000) {
            at.nanos -= 1'000'000'000;
            ++at.seconds;
        }
        return to_grabbed(image, uint64_t{image.width} * 4, ++sequence, at);
    }
    Result<core::ScrollFrameOutcome, std::string> push(const ScrollImage& image) {
        return core::push_scroll_frame(stitcher, frame(image), status);
    }
};

// ---- Trajectories -----------------------------------------------------------------------------

inline std::vector<FrameStep> steps_of(const std::vector<int64_t>& offsets) {
    std::vector<FrameStep> steps;
    for (int64_t o : offsets) steps.push_back({o});
    return steps;
}

// From `start`, steps of random length in [lo, hi] towards `direction` until `end`.
inline std::vector<int64_t> walk(Rng& rng, int64_t start, int64_t end, int64_t lo, int64_t hi) {
    std::vector<int64_t> out{start};
    int64_t o = start;
    const int64_t dir = end >= start ? 1 : -1;
    while ((end - o) * dir > 0) {
        o += dir * rng.range(lo, hi);
        if ((end - o) * dir < 0) o = end;
        out.push_back(o);
    }
    return out;
}

// ---- The corpus -------------------------------------------------------------------------------

// Every case of the corpus at one frame size; `seed` varies the pages and trajectories.
inline std::vector<Scene> scroll_corpus(uint32_t width, uint32_t height, uint64_t seed) {
    std::vector<Scene> out;
    // Keep pages within the document limits for wide frames, and within memory.
    const uint64_t max_doc = std::min<uint64_t>(core::kScrollMaxRows, core::kScrollMaxPixels / width);
    const uint32_t page_rows = static_cast<uint32_t>(std::min<uint64_t>(max_doc - 16, uint64_t{height} * 5));
    auto base = [&](std::string name, uint64_t salt) {
        Scene s;
        s.name = std::move(name);
        s.seed = seed * 1000 + salt;
        s.width = width;
        s.height = height;
        s.page_rows = page_rows;
        return s;
    };
    const int64_t fine = std::max<int64_t>(3, height / 60);
    {
        Scene s = base("small-steps", 1);
        Rng rng(s.seed);
        const int64_t end = std::min<int64_t>(page_rows - s.viewport(), height * 2);
        s.steps = steps_of(walk(rng, 0, end, 3, fine * 3));
        s.exact = true;
        out.push_back(s);
    }
    {
        Scene s = base("large-steps", 2);
        Rng rng(s.seed);
        s.steps = steps_of(walk(rng, 0, page_rows - s.viewport(), s.viewport() / 4, s.viewport() * 3 / 4));
        s.exact = true;
        out.push_back(s);
    }
    {
        Scene s = base("header-footer", 3);
        s.header = std::max<uint32_t>(32, height / 12);
        s.footer = std::max<uint32_t>(24, height / 20);
        Rng rng(s.seed);
        s.steps = steps_of(walk(rng, 0, page_rows - s.viewport(), fine, s.viewport() / 2));
        s.exact = true;
        out.push_back(s);
    }
    {
        Scene s = base("pauses-and-reversals", 4);
        Rng rng(s.seed);
        std::vector<int64_t> o = walk(rng, 0, height * 2, fine, s.viewport() / 3);
        for (int i = 0; i < 4; ++i) o.push_back(o.back());
        std::vector<int64_t> back = walk(rng, o.back(), height / 2, fine, s.viewport() / 3);
        o.insert(o.end(), back.begin() + 1, back.end());
        for (int i = 0; i < 3; ++i) o.push_back(o.back());
        std::vector<int64_t> again = walk(rng, o.back(), height * 3, fine, s.viewport() / 3);
        o.insert(o.end(), again.begin() + 1, again.end());
        s.steps = steps_of(o);
        s.exact = true;
        out.push_back(s);
    }
    {
        Scene s = base("jump-past-screen-and-back", 5);
        Rng rng(s.seed);
        std::vector<int64_t> o = walk(rng, 0, height, fine, s.viewport() / 3);
        const int64_t here = o.back();
        o.push_back(here + s.viewport() * 2);
        o.push_back(here + s.viewport() * 2 + fine);
        o.push_back(here + s.viewport() / 4);
        std::vector<int64_t> more = walk(rng, o.back(), height * 2, fine, s.viewport() / 3);
        o.insert(o.end(), more.begin() + 1, more.end());
        s.steps = steps_of(o);
        s.exact = true;
        out.push_back(s);
    }
    {
        Scene s = base("mid-page-upwards", 6);
        s.header = std::max<uint32_t>(32, height / 14);
        Rng rng(s.seed);
        const int64_t start = page_rows - s.viewport() - height / 2;
        s.steps = steps_of(walk(rng, start, std::max<int64_t>(start - height * 3, 0), fine, s.viewport() / 2));
        s.exact = true;
        out.push_back(s);
    }
    {
        Scene s = base("repeating-table", 7);
        s.page_kind = PageKind::Repeating;
        Rng rng(s.seed);
        s.steps = steps_of(walk(rng, 0, height * 2, fine, s.viewport() / 3));
        out.push_back(s);
    }
    {
        Scene s = base("sparse-blank-runs", 8);
        s.page_kind = PageKind::Sparse;
        Rng rng(s.seed);
        s.steps = steps_of(walk(rng, 0, height * 3, fine, s.viewport() / 3));
        out.push_back(s);
    }
    {
        Scene s = base("clock-in-header", 9);
        s.header = std::max<uint32_t>(32, height / 12);
        s.clock = true;
        Rng rng(s.seed);
        s.steps = steps_of(walk(rng, 0, height * 2, fine, s.viewport() / 3));
        out.push_back(s);
    }
    {
        Scene s = base("sticky-header-after-scroll", 10);
        s.header = std::max<uint32_t>(32, height / 14);
        s.sticky = std::max<uint32_t>(20, height / 30);
        Rng rng(s.seed);
        s.steps = steps_of(walk(rng, 0, height * 2, fine, s.viewport() / 3));
        out.push_back(s);
    }
    {
        Scene s = base("blinking-caret", 11);
        Rng rng(s.seed);
        std::vector<int64_t> o{0, 0, 0, 0};
        std::vector<int64_t> more = walk(rng, 0, height * 2, fine, s.viewport() / 3);
        o.insert(o.end(), more.begin() + 1, more.end());
        s.steps = steps_of(o);
        s.caret = true;
        out.push_back(s);
    }
    {
        Scene s = base("noise-below-threshold", 12);
        s.noise = 15;
        s.noise_permille = 3;
        Rng rng(s.seed);
        s.steps = steps_of(walk(rng, 0, height * 2, fine, s.viewport() / 3));
        out.push_back(s);
    }
    {
        Scene s = base("noise-above-threshold", 13);
        s.noise = 60;
        s.noise_permille = 60;
        Rng rng(s.seed);
        s.steps = steps_of(walk(rng, 0, height, fine, s.viewport() / 3));
        out.push_back(s);
    }
    {
        Scene s = base("dropped-frames", 14);
        Rng rng(s.seed);
        s.steps = steps_of(walk(rng, 0, height * 2, fine, s.viewport() / 6));
        for (size_t i = 2; i < s.steps.size(); i += 3) s.steps[i].dropped = true;
        s.padded_stride = true;
        s.exact = true;
        out.push_back(s);
    }
    {
        Scene s = base("faulty-frames", 15);
        Rng rng(s.seed);
        s.steps = steps_of(walk(rng, 0, height, fine, s.viewport() / 3));
        if (s.steps.size() > 4) {
            s.steps[2].fault = Fault::RepeatSequence;
            s.steps[3].fault = Fault::ShortStride;
            s.steps[4].fault = Fault::WrongSize;
        }
        s.exact = true;
        out.push_back(s);
    }
    {
        Scene s = base("mixed-page", 16);
        s.header = std::max<uint32_t>(32, height / 14);
        Rng rng(s.seed);
        s.steps = steps_of(walk(rng, 0, page_rows - s.viewport(), fine, s.viewport() / 2));
        out.push_back(s);
    }
    // Cases that must come out exact show content every frame can place: dense text, and beside
    // fixed bars a gutter, since a blank row next to a bar cannot be told from the bar.
    for (Scene& s : out)
        if (s.exact) s.page_kind = s.header || s.footer ? PageKind::Code : PageKind::Text;
    return out;
}

// ---- Running a scene --------------------------------------------------------------------------

struct SceneResult {
    size_t frames = 0;          // frames handed to the stitcher
    size_t placed = 0;          // placed or kept at a known position
    size_t wrong = 0;           // placed where the truth says otherwise
    size_t placeable = 0;       // frames the document overlapped enough to place
    size_t missed = 0;          // placeable frames left unmatched
    size_t limit = 0;           // frames answered LimitReached
    size_t faults_expected = 0;
    size_t faults_reported = 0;  // faulty frames refused with their text
    size_t unexpected_errors = 0;
    size_t fixed_rows_leaked = 0;  // stitched rows equal to a header, footer or sticky row
    bool exact = false;            // stitched image equals the ground truth
    // Empty when every pixel of the stitched image is the page's: the content columns the ground
    // truth's, the spinner's square one of its real views whole, and the scrollbar's and the
    // sidebar's columns from one real view, its background where it did not show the row.
    std::string pixel_fault = "not compared";
    std::vector<int64_t> placed_offsets;  // page offsets of the placed frames
    // Empty when the stitched rows are the page's rows in order, one after the other, from the
    // page row the first kept row shows; else the first row that is not.
    std::string page_rows_fault = "not compared";
    std::vector<double> push_ms;   // time of every push
    std::vector<std::string> push_outcomes;  // debug text or error of every push
    size_t last_change_step = 0;  // the step after which the stitcher last counted the picture as changing
    core::ScrollCaptureStatus status;
    ScrollImage stitched;
    ScrollImage truth;
};

inline std::string row_key(const uint8_t* row, size_t bytes) { return std::string(reinterpret_cast<const char*>(row), bytes); }

inline bool same_view(const ScrollImage& page, int64_t a, int64_t b, int64_t rows) {
    const size_t bytes = static_cast<size_t>(page.width) * 4;
    const std::vector<uint8_t> blank = [&] {
        std::vector<uint8_t> row(bytes, kPageBg);
        for (size_t i = 3; i < bytes; i += 4) row[i] = 255;
        return row;
    }();
    auto row_at = [&](int64_t r) { return r >= 0 && r < page.height ? page.row(static_cast<uint32_t>(r)) : blank.data(); };
    for (int64_t j = 0; j < rows; ++j)
        if (std::memcmp(row_at(a + j), row_at(b + j), bytes) != 0) return false;
    return true;
}

// Every pixel of `stitched` (page rows from `lo`) against the page; empty when all are the page's.
inline std::string compare_every_pixel(const Scene& s, const ScrollImage& page, const ScrollImage& stitched,
                                       const ScrollImage& truth, int64_t lo, const std::vector<int64_t>& offsets) {
    if (stitched.width != truth.width || stitched.height != truth.height)
        return "size " + std::to_string(stitched.width) + "x" + std::to_string(stitched.height) + ", truth " +
               std::to_string(truth.width) + "x" + std::to_string(truth.height);
    const uint32_t w = s.width;
    const uint32_t sx = spinner_column(s);
    auto in_spinner = [&](int64_t pr, uint32_t x) {
        return spinner_top(s, pr) && x >= sx && x < sx + kSpinnerSize;
    };
    // Each spinner's square holds one of its two views whole.
    for (int64_t first = kSpinnerRow; s.spinner && first + kSpinnerSize <= lo + stitched.height;
         first += s.spinner_every ? s.spinner_every : lo + stitched.height) {
        if (first < lo) continue;
        bool whole = false;
        for (uint32_t parity = 0; parity < 2 && !whole; ++parity) {
            whole = true;
            for (uint32_t pr = static_cast<uint32_t>(first); pr < first + kSpinnerSize && whole; ++pr)
                for (uint32_t x = sx; x < sx + kSpinnerSize && whole; ++x) {
                    const uint8_t v = static_cast<uint8_t>(((x + pr) / 4 + parity) % 2 ? 30 : 200);
                    const uint8_t* px = stitched.row(static_cast<uint32_t>(pr - lo)) + x * 4;
                    whole = px[0] == v && px[1] == v && px[2] == 255;
                }
        }
        if (!whole) return "the spinner's square is not one of its views";
    }
    std::vector<std::pair<int64_t, ScrollImage>> painted;
    for (int64_t o : offsets)
        if (std::none_of(painted.begin(), painted.end(), [&](const auto& p) { return p.first == o; }))
            painted.emplace_back(o, paint_frame(s, page, o, 0, true));
    for (uint32_t y = 0; y < stitched.height; ++y) {
        const int64_t pr = lo + y;
        for (uint32_t x = s.sidebar; x < w - s.scrollbar; ++x)
            if (!in_spinner(pr, x) && std::memcmp(stitched.row(y) + x * 4, truth.row(y) + x * 4, 4) != 0)
                return "row " + std::to_string(y) + " column " + std::to_string(x) + " differs from the page";
    }
    if (!s.sidebar && !s.scrollbar) return "";
    // The scrollbar's and the sidebar's columns come from one real view: the rows that view showed
    // as it painted them, every other row as one row it painted (its background), so no slice of
    // a view is repeated at each step.
    const uint32_t right = w - s.scrollbar;
    auto strip = [&](const uint8_t* row) {
        std::string k(reinterpret_cast<const char*>(row), static_cast<size_t>(s.sidebar) * 4);
        k.append(reinterpret_cast<const char*>(row) + right * 4, static_cast<size_t>(s.scrollbar) * 4);
        return k;
    };
    std::unordered_map<std::string, uint32_t> counts;
    for (uint32_t y = 0; y < stitched.height; ++y) ++counts[strip(stitched.row(y))];
    const auto filler = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    std::optional<int64_t> view;
    for (uint32_t y = 0; y < stitched.height; ++y) {
        const std::string mine = strip(stitched.row(y));
        const int64_t pr = lo + y;
        bool from_view = false;
        for (const auto& [o, frame] : painted) {
            if ((view && o != *view) || pr < o || pr >= o + s.viewport()) continue;
            if (mine == strip(frame.row(static_cast<uint32_t>(s.header + pr - o)))) {
                from_view = true;
                if (mine != filler) view = o;
                break;
            }
        }
        if (from_view) continue;
        bool painted_row = false;
        for (uint32_t j = s.header; j < s.header + s.viewport() && !painted_row && mine == filler; ++j)
            painted_row = strip(painted.front().second.row(j)) == filler;
        if (!painted_row) return "row " + std::to_string(y) + ": the edge columns are neither the one view's nor its background";
    }
    return "";
}

inline SceneResult run_scene(const Scene& s, bool trace = false) {
    SceneResult result;
    ScrollImage page = make_page(s.seed, s.width, s.page_rows, s.page_kind);
    if (s.gap) fill_rows(page, s.gap_at, std::min(s.gap_at + s.gap, s.page_rows), kPageBg, kPageBg, kPageBg);
    auto stitcher = core::new_scroll_stitcher(s.width, s.height);
    if (!stitcher) {
        ++result.unexpected_errors;
        return result;
    }
    core::ScrollStatusCell status;
    const uint64_t stride = uint64_t{s.width} * 4 + (s.padded_stride ? 64 : 0);
    const size_t bytes = static_cast<size_t>(s.width) * 4;
    std::unordered_set<std::string> fixed_rows;
    uint64_t sequence = 0;
    uint64_t drops = 0;
    core::ScrollTime at{1000, 0};
    int64_t first_offset = 0;
    bool started = false;
    bool scrolled = false;
    int64_t min_off = 0, max_off = 0;
    const int64_t vh = s.viewport();
    std::optional<size_t> fade_from;

    for (size_t i = 0; i < s.steps.size(); ++i) {
        const FrameStep& step = s.steps[i];
        at.nanos += 33'333'333;
        if (at.nanos >= 1'000'000'000) {
            at.nanos -= 1'000'000'000;
            ++at.seconds;
        }
        ++sequence;
        if (started && step.offset != first_offset) scrolled = true;
        if (step.dropped) {
            ++drops;
            continue;
        }
        // The fading picture starts to come in with the first frame that shows its first row.
        if (s.fade && !fade_from && fade_row(s) >= step.offset && fade_row(s) < step.offset + vh) fade_from = i;
        const size_t painted_at = fade_from ? (i - *fade_from) / std::max<uint32_t>(s.fade_paint_frames, 1) *
                                                  std::max<uint32_t>(s.fade_paint_frames, 1)
                                            : 0;
        const int fade_percent =
            fade_from ? std::min<int>(100, static_cast<int>(painted_at * 100 / std::max<uint32_t>(s.fade_frames, 1))) : 0;
        ScrollImage painted = paint_frame(s, page, step.offset, i, scrolled, fade_percent);
        for (uint32_t j = 0; j < s.header + (scrolled ? s.sticky : 0); ++j) fixed_rows.insert(row_key(painted.row(j), bytes));
        for (uint32_t j = s.height - s.footer; j < s.height; ++j) fixed_rows.insert(row_key(painted.row(j), bytes));

        core::ScrollFrame frame = to_grabbed(painted, stride, sequence, at);
        frame.drops = drops;
        if (step.fault == Fault::RepeatSequence) frame.sequence = sequence - 1;
        if (step.fault == Fault::ShortStride) frame.stride = uint64_t{s.width} * 4 - 1;
        if (step.fault == Fault::WrongSize) {
            ScrollImage smaller{s.width, s.height - 1, {}};
            smaller.pixels.assign(painted.pixels.begin(), painted.pixels.end() - static_cast<ptrdiff_t>(bytes));
            frame = to_grabbed(smaller, stride, sequence, at);
            frame.drops = drops;
        }
        const auto& doc = stitcher->document;
        // The page rows the document holds, as the truth maps them (doc row = page row - first + header).
        const int64_t doc_first = doc.top - s.header + first_offset, doc_end = doc.bottom - s.header + first_offset;
        const bool had_tiles = !doc.tiles.empty();

        const auto t0 = std::chrono::steady_clock::now();
        const core::ScrollTime change_before = stitcher->last_change;
        auto outcome = core::push_scroll_frame(*stitcher, std::move(frame), status);
        if (stitcher->last_change != change_before) result.last_change_step = i;
        const auto t1 = std::chrono::steady_clock::now();
        result.push_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        result.push_outcomes.push_back(outcome ? outcome->debug_text().substr(0, outcome->debug_text().find(' ')) : "error");
        ++result.frames;

        if (trace)
            std::fprintf(stderr, "frame %zu offset %lld truth %lld -> %s position %lld top %lld bottom %lld band %u..%u moving %u..%u pending %zu\n",
                         i, static_cast<long long>(step.offset), static_cast<long long>(step.offset - (started ? first_offset : step.offset)),
                         outcome ? outcome->debug_text().c_str() : outcome.error().c_str(),
                         static_cast<long long>(stitcher->document.position), static_cast<long long>(stitcher->document.top),
                         static_cast<long long>(stitcher->document.bottom), stitcher->document.band.band_top,
                         stitcher->document.band.band_bottom, stitcher->document.band.moving_top,
                         stitcher->document.band.moving_bottom, stitcher->document.pending_replacements.size());
        if (step.fault != Fault::None) {
            ++result.faults_expected;
            const char* want = step.fault == Fault::RepeatSequence ? core::kScrollFramesOutOfOrder
                               : step.fault == Fault::ShortStride  ? core::kScrollFrameIncomplete
                                                                   : core::kScrollFrameSizeChanged;
            if (!outcome && outcome.error() == want) ++result.faults_reported;
            continue;
        }
        if (!outcome) {
            ++result.unexpected_errors;
            continue;
        }
        using Kind = core::ScrollFrameOutcome::Kind;
        const Kind kind = outcome->kind;
        if (!started) {
            started = true;
            first_offset = step.offset;
            min_off = max_off = step.offset;
        }
        if (had_tiles) {
            const int64_t overlap = std::min(doc_end, step.offset + vh) - std::max(doc_first, step.offset);
            if (overlap >= std::max<int64_t>(vh / 4, 48)) ++result.placeable;
        }
        if (kind == Kind::LimitReached) ++result.limit;
        if (kind == Kind::Unmatched) {
            if (had_tiles) {
                const int64_t overlap = std::min(doc_end, step.offset + vh) - std::max(doc_first, step.offset);
                if (overlap >= std::max<int64_t>(vh / 4, 48)) ++result.missed;
            }
            continue;
        }
        if (kind == Kind::LimitReached) continue;
        ++result.placed;
        const int64_t claimed = stitcher->document.position + first_offset;
        // A position that shows the very same page rows cannot be told apart and is not wrong.
        if (claimed != step.offset && !same_view(page, claimed, step.offset, vh)) {
            ++result.wrong;
            if (trace) std::fprintf(stderr, "WRONG frame %zu at %lld, truth %lld\n", i, static_cast<long long>(claimed), static_cast<long long>(step.offset));
        }
        result.placed_offsets.push_back(claimed);
        min_off = std::min(min_off, claimed);
        max_off = std::max(max_off, claimed);
    }
    result.status = status.snapshot();
    if (auto stitched = core::render_scroll_document(stitcher->document)) result.stitched = std::move(*stitched);
    if (const auto kept = core::kept_scroll_rows(stitcher->document); kept.second > kept.first && started) {
        const int64_t from = kept.first - s.header + first_offset;
        result.page_rows_fault.clear();
        for (uint32_t y = 0; y < result.stitched.height && result.page_rows_fault.empty(); ++y) {
            const int64_t pr = from + y;
            if (pr < 0 || pr >= page.height || std::memcmp(result.stitched.row(y), page.row(static_cast<uint32_t>(pr)), bytes) != 0)
                result.page_rows_fault = "stitched row " + std::to_string(y) + " is not page row " + std::to_string(pr);
        }
    }
    for (uint32_t y = 0; y < result.stitched.height; ++y)
        result.fixed_rows_leaked += fixed_rows.count(row_key(result.stitched.row(y), bytes));

    // Ground truth: every page row the placed frames showed.
    const int64_t lo = std::max<int64_t>(min_off, 0);
    const int64_t hi = std::min<int64_t>(max_off + vh, page.height);
    result.truth = ScrollImage{s.width, static_cast<uint32_t>(std::max<int64_t>(hi - lo, 0)), {}};
    result.truth.pixels.assign(page.row(static_cast<uint32_t>(lo)), page.row(static_cast<uint32_t>(lo)) + (hi - lo) * bytes);
    result.exact = result.stitched == result.truth;
    result.pixel_fault = compare_every_pixel(s, page, result.stitched, result.truth, lo, result.placed_offsets);
    return result;
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

}  // namespace vexo::scroll_scenes
