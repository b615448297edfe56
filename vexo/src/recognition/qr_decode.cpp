/*
 * Finds QR codes in a PNG, judges their text and cuts a single code out as an image.
 * decode_qr_codes makes a grey copy and runs four detector passes over it, then retries on tiles
 * and on cut-outs around finder patterns where codes may have been missed. Results of the passes
 * are merged by position into one list of at most kMaxQrCodes. Corners are stored as fractions of
 * the image from 0 to 1 and turned into pixels wherever lengths or angles matter. A code without
 * text was located but not read, which leaves its place open for later passes.
 */
#include "vexo/src/recognition/qr_decode.h"

#include <ZXing/ReadBarcode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/gobject_ref.h"
#include "vexo/src/platform/image_check.h"

namespace vexo::recognition {
namespace {

// Strict UTF-8 to code points: no overlong forms, no surrogates, nothing past U+10FFFF.
std::optional<std::vector<char32_t>> code_points(std::string_view s) {
    std::vector<char32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        char32_t cp;
        // The lead byte gives the length. C0 and C1 could only begin overlong forms, and F5
        // upwards would pass U+10FFFF, so they fall through to the refusal.
        if (c < 0x80) n = 1, cp = c;
        else if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
        else return std::nullopt;
        // A sequence cut off by the end of the text is refused, which also keeps the loop below in
        // range.
        if (i + n > s.size()) return std::nullopt;
        for (size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return std::nullopt;
            // Each continuation byte adds six bits. For E2 82 AC, cp goes from 2 to 0x82 to
            // 0x20AC, the euro sign.
            cp = (cp << 6) | (t & 0x3F);
        }
        // Catches what the lead byte alone does not show: E0 80 80 is overlong, ED A0 80 gives the
        // surrogate D800, and F4 90 80 80 gives 110000, past the end of Unicode.
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return std::nullopt;
        out.push_back(cp);
        i += n;
    }
    return out;
}

// The code points with Unicode's White_Space property. Zero-width characters such as U+200B are
// not among them.
bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Adds the control characters on both sides of ASCII and DEL to the spaces. Links are checked for
// these at every position, not just at the ends.
bool refused_in_link(char32_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || unicode_space(c);
}

// Makes the text after it display from right to left, so what is shown can differ from what is
// stored.
constexpr char32_t kRightToLeftOverride = 0x202E;

// The sign tells on which side of the line from a to b the point p lies; zero means on the line.
double cross(QrPoint a, QrPoint b, QrPoint p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

// Fractions of width and height have different scales unless the image is square, so lengths and
// angles are taken in pixels.
std::array<QrPoint, 4> to_pixels(const QrCode& code, double width, double height) {
    std::array<QrPoint, 4> out;
    for (int i = 0; i < 4; ++i) out[i] = {code.corners[i].x * width, code.corners[i].y * height};
    return out;
}

// The detector gives no grid coefficients, so a located code must at least be a proper convex quad.
bool plausible_quad(const std::array<QrPoint, 4>& q) {
    double sign = 0, area = 0;
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(q[i].x) || !std::isfinite(q[i].y)) return false;
        const double c = cross(q[i], q[(i + 1) % 4], q[(i + 2) % 4]);
        // All turns must go the same way round, which refuses dented and self-crossing shapes. A
        // straight corner gives zero and does not count either way.
        if (c != 0) {
            if (sign != 0 && (c > 0) != (sign > 0)) return false;
            sign = c;
        }
        // Shoelace sum, twice the signed area: a square of side 10 ends at 200 or -200, and a quad
        // collapsed to a line at 0.
        area += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
    }
    return area != 0;
}

// Only a code with text covers anything, so a spot that was located but not read is still searched
// by the tile and corner stages.
bool covers(const QrCode& code, QrPoint p, double width, double height) {
    if (!code.text) return false;
    const auto q = to_pixels(code, width, height);
    bool all_pos = true, all_neg = true;
    for (int i = 0; i < 4; ++i) {
        const double c = cross(q[i], q[(i + 1) % 4], p);
        all_pos = all_pos && c >= 0;
        all_neg = all_neg && c <= 0;
    }
    // Inside means on the same side of all four edges, whichever way round the corners run; points
    // on an edge count as inside.
    return all_pos || all_neg;
}

struct Shape {
    double mean_side, shortest_side;
    QrPoint centre;
};

// Measures in pixels what merging compares: side lengths and the average of the corners.
Shape shape_of(const QrCode& code, double width, double height) {
    const auto q = to_pixels(code, width, height);
    Shape s{0, std::numeric_limits<double>::infinity(), {0, 0}};
    for (int i = 0; i < 4; ++i) {
        const double side = std::hypot(q[(i + 1) % 4].x - q[i].x, q[(i + 1) % 4].y - q[i].y);
        s.mean_side += side / 4;
        s.shortest_side = std::min(s.shortest_side, side);
        s.centre.x += q[i].x / 4;
        s.centre.y += q[i].y / 4;
    }
    return s;
}

// Finder patterns: the dark-light-dark-light-dark squares of widths 1:1:3:1:1 at three corners of every
// code, found along rows and confirmed down the column through their middle. The decoder keeps its
// own to itself and gives up on sheets of close-packed codes; these tell the tile stage where to look.
namespace finder {

constexpr std::uint8_t kDark = 128;

// Takes one seventh of the total as the module size and allows half a module of error, or one
// module for the middle run. Runs 2 2 6 2 2 give a module of 2 and pass; 3 2 6 2 1 have the same
// module but are off by 1, which is not below 1, and fail.
bool ratios(const std::array<std::uint32_t, 5>& runs) {
    std::uint32_t total = 0;
    for (auto r : runs) total += r;
    // Below seven pixels a module would be less than one pixel.
    if (total < 7) return false;
    const double m = total / 7.0;
    return std::abs(runs[0] - m) < m / 2 && std::abs(runs[1] - m) < m / 2 && std::abs(runs[2] - 3 * m) < m &&
           std::abs(runs[3] - m) < m / 2 && std::abs(runs[4] - m) < m / 2;
}

// The pattern's vertical centre through (x, y), when the column there shows the same pattern at
// about the same size as the row did.
std::optional<double> column_centre(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> g, std::uint32_t x,
                                    std::uint32_t y, std::uint32_t row_total) {
    const auto dark = [&](std::int64_t yy) { return g[size_t(yy) * w + x] < kDark; };
    if (!dark(y)) return std::nullopt;
    // No single run is followed further than twice the row pattern's width, so long dark or light
    // stretches are not walked to the edge.
    const std::int64_t limit = row_total * 2;
    std::array<std::uint32_t, 5> runs{};
    std::int64_t up = y, down = y;
    // Upwards: the rest of the middle run, then light and dark.
    for (int state = 2; state >= 0; --state) {
        const bool want_dark = state != 1;
        while (up >= 0 && dark(up) == want_dark && runs[state] < limit) ++runs[state], --up;
        // The image may end right after the outer dark run, but not before that run was reached.
        if (up < 0 && state > 0) return std::nullopt;
    }
    --runs[2];  // (x, y) is counted once more below
    for (int state = 2; state <= 4; ++state) {
        const bool want_dark = state != 3;
        while (down < std::int64_t{h} && dark(down) == want_dark && runs[state] < limit) ++runs[state], ++down;
        if (down >= std::int64_t{h} && state < 4) return std::nullopt;
    }
    std::uint32_t total = 0;
    for (auto r : runs) total += r;
    // The two totals must differ by less than 40 percent. Against a row total of 14, a difference
    // of 5 passes and 6 does not.
    if (!ratios(runs) || 5.0 * std::abs(double(total) - row_total) >= 2.0 * row_total) return std::nullopt;
    // down is one past the pattern. With runs 2 2 6 2 2 starting at row 10 it is 24; going back
    // over the last two runs gives 20, and half the middle run gives 17.
    return double(down - runs[4] - runs[3]) - runs[2] / 2.0;
}

// One finder pattern as running averages over the hits that fell on it.
struct Cluster {
    double x = 0, y = 0, module = 0;
    std::uint32_t hits = 0;
};

std::vector<Cluster> clusters_of(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> g) {
    std::vector<Cluster> clusters;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = g.data() + size_t{y} * w;
        std::array<std::uint32_t, 5> runs{};
        int filled = 0;
        std::uint32_t x = 0;
        while (x < w && row[x] >= kDark) ++x;  // the pattern opens on a dark run
        while (x < w) {
            const bool is_dark = row[x] < kDark;
            std::uint32_t run = 0;
            while (x < w && (row[x] < kDark) == is_dark) ++run, ++x;
            if (filled == 5) {
                // Drops the oldest run, so the window moves along the row one run at a time and
                // overlapping patterns are all tried.
                std::copy(runs.begin() + 1, runs.end(), runs.begin());
                runs[4] = run;
            } else {
                runs[filled++] = run;
            }
            // Windows open on a dark run, so a full one ends on a dark one too.
            if (filled < 5 || !is_dark || !ratios(runs)) continue;
            std::uint32_t total = 0;
            for (auto r : runs) total += r;
            const double cx = double(x - runs[4] - runs[3]) - runs[2] / 2.0;
            // cx lies within the middle run, so the column check starts from a dark pixel of the
            // pattern's core.
            const auto cy = column_centre(w, h, g, std::uint32_t(cx), y, total);
            if (!cy) continue;
            const double module = total / 7.0;
            // A pattern is crossed by several neighbouring rows; hits within two modules of a
            // cluster's centre in both directions are taken as the same pattern.
            auto near = std::find_if(clusters.begin(), clusters.end(), [&](const Cluster& c) {
                return std::abs(c.x - cx) <= 2 * c.module && std::abs(c.y - *cy) <= 2 * c.module;
            });
            if (near == clusters.end()) {
                clusters.push_back({cx, *cy, module, 1});
            } else {
                const double n = near->hits;
                // Weighted by the hits so far: one hit at 17 followed by one at 18 gives 17.5.
                near->x = (near->x * n + cx) / (n + 1);
                near->y = (near->y * n + *cy) / (n + 1);
                near->module = (near->module * n + module) / (n + 1);
                ++near->hits;
            }
        }
    }
    // A pattern met only once is taken for chance and dropped.
    std::erase_if(clusters, [](const Cluster& c) { return c.hits < 2; });
    return clusters;
}

std::vector<QrPoint> locate(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> g) {
    std::vector<QrPoint> centres;
    for (const auto& c : clusters_of(w, h, g)) centres.push_back({c.x, c.y});
    return centres;
}

// Three patterns that sit as the corners of a code do: two at the same distance from the third,
// at a right angle, all of about one module size.
struct Triple {
    // These point into the vector given to code_corners, which must stay alive and unchanged while
    // triples are in use. corner is the one at the right angle.
    const Cluster *corner, *a, *b;
};

// Tries each cluster as the right-angled corner with pairs from its eight nearest neighbours, at
// most 28 pairs, so the pairing does not grow with the square of all patterns.
std::vector<Triple> code_corners(const std::vector<Cluster>& clusters) {
    std::vector<Triple> out;
    constexpr size_t kNearest = 8;
    std::vector<std::pair<double, const Cluster*>> near;
    for (const auto& c : clusters) {
        near.clear();
        for (const auto& o : clusters)
            if (&o != &c) near.emplace_back(std::hypot(o.x - c.x, o.y - c.y), &o);
        const size_t k = std::min(near.size(), kNearest);
        std::partial_sort(near.begin(), near.begin() + k, near.end(),
                          [](const auto& l, const auto& r) { return l.first < r.first; });
        for (size_t i = 0; i < k; ++i) {
            for (size_t j = i + 1; j < k; ++j) {
                const Cluster &a = *near[i].second, &b = *near[j].second;
                const double da = near[i].first, db = near[j].first;
                const double m = (c.module + a.module + b.module) / 3;
                if (std::min(a.module, b.module) < 0.7 * std::max(a.module, b.module)) continue;
                // The arms may differ by 15 percent. Pattern centres lie 14 modules apart in the
                // smallest QR code, 21 wide, and 170 in the largest, 177 wide, so 10 to 180 takes
                // in every size with some slack.
                if (std::abs(da - db) > 0.15 * std::max(da, db) || da < 10 * m || da > 180 * m) continue;
                const double dot = (a.x - c.x) * (b.x - c.x) + (a.y - c.y) * (b.y - c.y);
                // The dot product over both lengths is the cosine; a limit of 0.15 allows the
                // angle to be about 8.6 degrees off square.
                if (std::abs(dot) > 0.15 * da * db) continue;
                out.push_back({&c, &a, &b});
            }
        }
    }
    return out;
}


}  // namespace finder

void binarise(std::span<const std::uint8_t> grey, std::vector<std::uint8_t>& out, std::uint8_t threshold) {
    out.resize(grey.size());
    for (size_t i = 0; i < grey.size(); ++i) out[i] = grey[i] >= threshold ? 255 : 0;
}

// Different cuts recover codes from dark, middling and pale images: grey 100 turns white at 64 but
// black at 128 and 192.
constexpr std::uint8_t kThresholds[] = {64, 128, 192};

// The plain pass and the three threshold passes over one image, merged.
std::vector<QrCode> four_passes(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> grey,
                                std::vector<std::uint8_t>& scratch, std::array<QrPassFinders, 4>* finders) {
    // Slot 0 belongs to the plain pass and slots 1 to 3 to the thresholds. Callers that pass null
    // skip the finder search altogether.
    auto found = detect_qr_pass(w, h, grey, finders ? &(*finders)[0] : nullptr);
    for (int i = 0; i < 3; ++i) {
        binarise(grey, scratch, kThresholds[i]);
        merge_qr_pass_results(found, detect_qr_pass(w, h, scratch, finders ? &(*finders)[i + 1] : nullptr), w, h);
    }
    return found;
}

// One part of the image to search again; count is the number of finder centres in it that no read
// code explains.
struct Tile {
    std::uint64_t count = 0;
    bool base = false;
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

std::uint64_t uncovered_in(const Tile& t, const std::vector<QrPoint>& centres, const std::vector<QrCode>& found,
                           double W, double H) {
    std::uint64_t n = 0;
    for (const auto& c : centres) {
        // Left and top edges belong to the tile, right and bottom ones do not, so a centre on the
        // seam of two adjoining tiles counts in one of them.
        if (c.x < t.x || c.x >= double(t.x) + t.width || c.y < t.y || c.y >= double(t.y) + t.height) continue;
        if (std::none_of(found.begin(), found.end(), [&](const QrCode& r) { return covers(r, c, W, H); })) ++n;
    }
    return n;
}

void tile_stage(std::uint32_t W, std::uint32_t H, std::span<const std::uint8_t> grey, std::vector<std::uint8_t>& scratch,
                const std::vector<QrPoint>& centres, bool many, std::vector<QrCode>& found) {
    std::vector<Tile> candidates;
    // A pair n, f gives tiles f/(2n) of each side: a quarter, three eighths and a half. For a
    // width of 1000 that is 250, 375 and 500, on overlapping grids of 7 by 7, 7 by 7 and 3 by 3.
    constexpr std::pair<std::uint64_t, std::uint64_t> kConfigs[] = {{4, 2}, {4, 3}, {2, 2}};
    for (const auto [n, f] : kConfigs) {
        const std::uint64_t w = std::min<std::uint64_t>(f * ((W + n - 1) / n) / 2, W);
        const std::uint64_t h = std::min<std::uint64_t>(f * ((H + n - 1) / n) / 2, H);
        const std::uint64_t steps = 2 * n - 2;
        for (std::uint64_t r = 0; r <= 2 * n - 2; ++r) {
            for (std::uint64_t c = 0; c <= 2 * n - 2; ++c) {
                Tile t;
                // Spreads the positions evenly so that the last one ends flush with the image's
                // edge.
                t.x = std::uint32_t(c * (W - w) / steps);
                t.y = std::uint32_t(r * (H - h) / steps);
                t.width = std::uint32_t(w);
                t.height = std::uint32_t(h);
                // Every second quarter-size tile: together these sixteen form a plain 4 by 4 grid
                // over the whole image.
                t.base = n == 4 && f == 2 && r % 2 == 0 && c % 2 == 0;
                t.count = uncovered_in(t, centres, found, W, H);
                // A code has three finder patterns, so a tile with fewer unexplained ones is not
                // worth a search. With many patterns in the image this filter is off.
                if (many || t.count >= 3) candidates.push_back(t);
            }
        }
    }
    // The plain grid comes first so the whole image gets a share of the budget, then small tiles
    // before large ones, then those with more unexplained centres. Ties keep the order of
    // creation.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Tile& a, const Tile& b) {
        if (a.base != b.base) return a.base;
        const std::uint64_t area_a = std::uint64_t{a.width} * a.height, area_b = std::uint64_t{b.width} * b.height;
        if (area_a != area_b) return area_a < area_b;
        return a.count > b.count;
    });
    std::uint64_t used = 0;
    std::vector<std::uint8_t> tile;
    for (const auto& t : candidates) {
        // Shrinks a tile to about 500000 pixels and never enlarges it: 2000 by 1000 gives a factor
        // of 0.5, so 1000 by 500.
        const double k = std::min(1.0, std::sqrt(500000.0 / (double(t.width) * t.height)));
        const auto scaled = [k](std::uint32_t v) {
            return std::uint32_t(std::clamp<double>(std::floor(v * k), 1.0, 4294967295.0));
        };
        const std::uint32_t nw = scaled(t.width), nh = scaled(t.height);
        // A budget of 8000000 pixels for the stage, enough for sixteen tiles of full size.
        // Skipping rather than stopping lets a smaller tile further on still fit.
        if (used + std::uint64_t{nw} * nh > 8000000) continue;
        // Counted again because tiles searched earlier may have read the codes here in the
        // meantime.
        if (!many && uncovered_in(t, centres, found, W, H) < 3) continue;
        used += std::uint64_t{nw} * nh;
        tile.resize(size_t{nw} * nh);
        for (std::uint32_t oy = 0; oy < nh; ++oy) {
            // Nearest-pixel sampling; the 64-bit product keeps the multiplication from overflowing
            // before the division.
            const size_t sy = t.y + std::uint64_t{oy} * t.height / nh;
            for (std::uint32_t ox = 0; ox < nw; ++ox)
                tile[size_t{oy} * nw + ox] = grey[sy * W + t.x + std::uint64_t{ox} * t.width / nw];
        }
        auto local = four_passes(nw, nh, tile, scratch, nullptr);
        std::vector<QrCode> mapped;
        for (auto& code : local) {
            // Corners are clamped to 0 and 1 by detect_qr_pass, so one lying exactly on the border
            // may belong to a code cut by the tile. Overlapping tiles give it another chance.
            const bool inside = std::all_of(code.corners.begin(), code.corners.end(),
                                            [](QrPoint p) { return p.x > 0 && p.x < 1 && p.y > 0 && p.y < 1; });
            if (!inside) continue;
            // From tile fractions to image fractions: 0.5 in a tile 250 wide at x 500 of 1000
            // becomes 0.625.
            for (auto& p : code.corners)
                p = {(p.x * t.width + t.x) / W, (p.y * t.height + t.y) / H};
            mapped.push_back(std::move(code));
        }
        merge_qr_pass_results(found, mapped, W, H);
    }
}

// Codes packed too closely for the detector to tell apart are cut out one by one where three finder
// patterns outline them, with a white margin standing in for the quiet zone they lack.
void corner_stage(std::uint32_t W, std::uint32_t H, std::span<const std::uint8_t> grey, std::vector<std::uint8_t>& scratch,
                  std::vector<QrCode>& found) {
    const auto clusters = finder::clusters_of(W, H, grey);
    // Fewer than three patterns outline nothing; the upper limit, twice three patterns for each
    // allowed code, keeps the pairing bounded on noisy images.
    if (clusters.size() < 3 || clusters.size() > 3 * kMaxQrCodes * 2) return;
    std::vector<std::uint8_t> cut;
    std::uint64_t used = 0;
    for (const auto& t : finder::code_corners(clusters)) {
        if (found.size() >= kMaxQrCodes) break;
        const double m = (t.corner->module + t.a->module + t.b->module) / 3;
        // Completes the parallelogram: with the corner at 0,0 and arms at 10,0 and 0,10, the far
        // point is 10,10.
        const QrPoint far{t.a->x + t.b->x - t.corner->x, t.a->y + t.b->y - t.corner->y};
        const QrPoint middle{(t.corner->x + far.x) / 2, (t.corner->y + far.y) / 2};
        // The middle of the diagonal is the centre of the supposed code; if a read code covers it,
        // the work is already done.
        if (std::any_of(found.begin(), found.end(), [&](const QrCode& r) { return covers(r, middle, W, H); })) continue;
        // From the patterns' centres out to the code's edge (3.5 modules) and two modules beyond.
        const double reach = 5.5 * m;
        // The bounding box takes all four points because the code may be turned any way. The far
        // point is computed and can lie outside the image, hence the clamping below.
        const double x0 = std::min({t.corner->x, t.a->x, t.b->x, far.x}) - reach;
        const double y0 = std::min({t.corner->y, t.a->y, t.b->y, far.y}) - reach;
        const double x1 = std::max({t.corner->x, t.a->x, t.b->x, far.x}) + reach;
        const double y1 = std::max({t.corner->y, t.a->y, t.b->y, far.y}) + reach;
        const auto left = std::uint32_t(std::clamp(std::floor(x0), 0.0, double(W)));
        const auto top = std::uint32_t(std::clamp(std::floor(y0), 0.0, double(H)));
        const auto right = std::uint32_t(std::clamp(std::ceil(x1), 0.0, double(W)));
        const auto bottom = std::uint32_t(std::clamp(std::ceil(y1), 0.0, double(H)));
        if (right <= left || bottom <= top) continue;
        // Four modules is the quiet zone the QR standard asks for.
        const auto pad = std::uint32_t(std::ceil(4 * m));
        const std::uint32_t cw = right - left + 2 * pad, ch = bottom - top + 2 * pad;
        used += std::uint64_t{cw} * ch;
        // The cost is added before the cut-out is made, and this stage stops for good once its own
        // 8000000 pixels are exceeded.
        if (used > 8000000) break;
        cut.assign(size_t{cw} * ch, 255);
        for (std::uint32_t y = top; y < bottom; ++y)
            std::copy_n(grey.begin() + size_t{y} * W + left, right - left, cut.begin() + size_t{y - top + pad} * cw + pad);
        auto local = four_passes(cw, ch, cut, scratch, nullptr);
        std::vector<QrCode> mapped;
        for (auto& code : local) {
            // Here only read codes are of use; a bare location would add nothing to what the
            // patterns already told.
            if (!code.text) continue;
            // Takes off the margin and adds the cut-out's position. Clamping handles corners that
            // were found in the margin beyond the image's edge.
            for (auto& p : code.corners)
                p = {std::clamp((p.x * cw - pad + left) / W, 0.0, 1.0), std::clamp((p.y * ch - pad + top) / H, 0.0, 1.0)};
            mapped.push_back(std::move(code));
        }
        merge_qr_pass_results(found, mapped, W, H);
    }
}

// Width and height from the IHDR chunk, before any pixel is decoded.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_header_size(std::span<const std::uint8_t> png) {
    // A PNG starts with 8 signature bytes and a 4-byte length, so the chunk name is at 12, width
    // at 16 and height at 20, both big-endian. The whole chunk with its checksum ends at byte 33.
    if (!platform::is_png(png) || png.size() < 33 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    const auto be32 = [&](size_t at) {
        return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
               std::uint32_t(png[at + 3]);
    };
    return std::pair{be32(16), be32(20)};
}

}  // namespace

// Refuses odd characters instead of letting a parser repair them: under the WHATWG URL rules tabs
// and newlines vanish and a backslash acts as a slash, so the opened address could differ from the
// text shown.
std::optional<util::WebUrl> classify_qr_link(std::string_view text) {
    const auto cps = code_points(text);
    if (!cps || cps->empty()) return std::nullopt;
    if (unicode_space(cps->front()) || unicode_space(cps->back())) return std::nullopt;
    for (const char32_t c : *cps)
        if (refused_in_link(c) || c == U'\\' || c == kRightToLeftOverride) return std::nullopt;
    std::string head;
    for (size_t i = 0; i < text.size() && i < 8; ++i)
        head += char(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]);
    if (!head.starts_with("https://") && !head.starts_with("http://")) return std::nullopt;
    auto parsed = util::parse_web_url(text);
    if (!parsed) return std::nullopt;
    if ((parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty() ||
        !parsed->username.empty() || !parsed->password.empty())
        return std::nullopt;
    return std::move(parsed).value();
}

// Flags text that deserves a second look. For a link that means a punycode host, which may imitate
// another name, localhost, or a host that is a bare IP address; other text is flagged for the
// direction override or for looking like an address of another kind.
bool qr_text_suspicious(std::string_view text, const std::optional<util::WebUrl>& link) {
    if (link) {
        const auto& host = link->host;
        return host.find("xn--") != std::string::npos || host == "localhost" || host.starts_with("[") ||
               link->host_kind != util::WebHostKind::Domain;
    }
    const auto cps = code_points(text);
    if (!cps) return false;
    if (std::find(cps->begin(), cps->end(), kRightToLeftOverride) != cps->end()) return true;
    size_t begin = 0, end = cps->size();
    while (begin < end && unicode_space((*cps)[begin])) ++begin;
    while (end > begin && unicode_space((*cps)[end - 1])) --end;
    size_t colon = begin;
    while (colon < end && (*cps)[colon] != U':') ++colon;
    if (colon == end || colon == begin) return false;
    std::string scheme;
    // A scheme is a letter followed by letters, digits, plus, minus or dot. "12:30" fails at its
    // first character and is plain text.
    for (size_t i = begin; i < colon; ++i) {
        const char32_t c = (*cps)[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!(letter || (i > begin && other))) return false;
        scheme += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (colon + 2 < end && (*cps)[colon + 1] == U'/' && (*cps)[colon + 2] == U'/')
        return true;
    return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "file" || scheme == "vbscript" ||
           scheme == "javascript";
}

void fill_qr_text(QrCode& code, std::optional<std::string> payload) {
    // Cleared first, so a refused payload leaves the code located but unread, with nothing of an
    // earlier text.
    code.text = code.url = code.host = std::nullopt;
    code.suspicious = false;
    if (!payload || payload->empty() || payload->size() > kMaxQrTextBytes || !code_points(*payload)) return;
    const auto link = classify_qr_link(*payload);
    code.suspicious = qr_text_suspicious(*payload, link);
    if (link) {
        code.url = link->href();
        code.host = link->host;
    }
    // Moved last, since the checks above still read the payload.
    code.text = std::move(payload);
}

std::vector<QrCode> detect_qr_pass(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> grey,
                                   QrPassFinders* finders) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    // Also returns symbols that were located but failed to decode. They are kept without text, so
    // a later pass can fill them in.
    hints.setReturnErrors(true);
    hints.setMaxNumberOfSymbols(kMaxQrCodes);
    // The view only points at the grey pixels, one byte each and without row padding.
    const ZXing::ImageView view(grey.data(), int(width), int(height), ZXing::ImageFormat::Lum);
    const auto results = ZXing::ReadBarcodes(view, hints);

    std::vector<QrCode> out;
    for (size_t i = 0; i < results.size() && i < kMaxQrCodes; ++i) {
        const auto& r = results[i];
        const auto& pos = r.position();
        std::array<QrPoint, 4> px;
        for (int k = 0; k < 4; ++k) px[k] = {double(pos[k].x), double(pos[k].y)};
        if (!plausible_quad(px)) continue;
        QrCode code;
        // Takes the raw bytes, so the strict UTF-8 check in fill_qr_text decides what counts as
        // text.
        if (r.isValid()) fill_qr_text(code, std::string(r.bytes().begin(), r.bytes().end()));
        for (int k = 0; k < 4; ++k)
            code.corners[k] = {std::clamp(px[k].x / width, 0.0, 1.0), std::clamp(px[k].y / height, 0.0, 1.0)};
        code.index = out.size();
        out.push_back(std::move(code));
    }
    if (finders) {
        finders->centres = finder::locate(width, height, grey);
        finders->total = finders->centres.size();
    }
    return out;
}

// Treats two finds as one code when their mean sides are within 25 percent and their centres
// within 15 percent of the shorter side. Sides of 100 and 80 match if the centres are at most 12
// pixels apart. A shape without size matches nothing.
void merge_qr_pass_results(std::vector<QrCode>& into, const std::vector<QrCode>& incoming, std::uint32_t width,
                           std::uint32_t height) {
    for (const auto& in : incoming) {
        const Shape si = shape_of(in, width, height);
        bool matched = false;
        for (auto& existing : into) {
            const Shape se = shape_of(existing, width, height);
            const double lo = std::min(si.mean_side, se.mean_side), hi = std::max(si.mean_side, se.mean_side);
            const double d = std::hypot(si.centre.x - se.centre.x, si.centre.y - se.centre.y);
            if (lo > 0 && lo >= 0.75 * hi && d <= 0.15 * std::min(si.shortest_side, se.shortest_side)) {
                // A read code replaces an unread one, corners included; otherwise the earlier find
                // stays. This still works when the list is full, where new codes are dropped.
                if (in.text && !existing.text) existing = in;
                matched = true;
                break;
            }
        }
        if (!matched && into.size() < kMaxQrCodes) into.push_back(in);
    }
}

Result<QrDecodeResult, std::string> decode_qr_codes(std::span<const std::uint8_t> png) {
    if (png.size() > kMaxQrImageBytes) return Err{std::string(kQrImageTooLarge)};
    const auto size = png_header_size(png);
    if (!size) return Err{std::string(kQrImageUnreadable)};
    const auto [W, H] = *size;
    // The size is judged from the header, before pixels are allocated. In 32 bits, 65536 by 65536
    // would wrap to 0 and pass.
    if (W == 0 || H == 0 || std::uint64_t{W} * H > kMaxQrImagePixels) return Err{std::string(kQrImageTooLarge)};
    platform::ImageLimits limits;
    // A single side may be as long as the whole pixel limit, since an image one pixel high is
    // allowed; four bytes per pixel bound the memory.
    limits.max_width = limits.max_height = kMaxQrImagePixels;
    limits.max_alloc = kMaxQrImagePixels * 4;
    auto rgba = platform::decode_png_rgba(png, limits);
    // The header's size is used for all indexing below, so the decoded image has to agree with it.
    if (!rgba || rgba->width != W || rgba->height != H) return Err{std::string(kQrImageUnreadable)};

    std::vector<std::uint8_t> grey(size_t{W} * H);
    // Weighted brightness with factors that add up to 1, so white stays 255 and pure red becomes
    // 54. Alpha is ignored.
    const auto* px = rgba->pixels.data();
    for (size_t i = 0; i < grey.size(); ++i, px += 4)
        grey[i] = std::uint8_t(std::lround(0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2]));
    rgba->pixels = {};

    std::vector<std::uint8_t> scratch;
    std::array<QrPassFinders, 4> finders;
    auto found = four_passes(W, H, grey, scratch, &finders);

    std::vector<QrPoint> centres;
    bool many = false;
    for (int pass = 0; pass < 4; ++pass) {
        many = many || finders[pass].total >= 32;
        const auto& seen = finders[pass].centres;
        for (size_t i = 0; i < seen.size() && i < 192; ++i) {
            // Later passes add only centres more than two pixels from those known, so a pattern
            // seen in several passes is not counted again and again.
            const bool known = pass > 0 && std::any_of(centres.begin(), centres.end(), [&](QrPoint c) {
                return std::hypot(c.x - seen[i].x, c.y - seen[i].y) <= 2.0;
            });
            if (!known) centres.push_back(seen[i]);
        }
    }
    // Three patterns may be a single code; a fourth hints at another.
    if (centres.size() >= 4) tile_stage(W, H, grey, scratch, centres, many, found);
    // Runs last because it skips places where the earlier stages have already read a code.
    corner_stage(W, H, grey, scratch, found);

    // Top to bottom, then left to right, by first corner. strong_order ranks every double, which
    // gives the sort the consistent ordering it needs.
    std::stable_sort(found.begin(), found.end(), [](const QrCode& a, const QrCode& b) {
        const auto ka = std::strong_order(a.corners[0].y, b.corners[0].y);
        if (ka != 0) return ka < 0;
        return std::strong_order(a.corners[0].x, b.corners[0].x) < 0;
    });
    // Indexes set within a pass lost their meaning in merging; from here on they equal the
    // position in the list.
    for (size_t i = 0; i < found.size(); ++i) found[i].index = i;
    return QrDecodeResult{W, H, std::move(found)};
}

Result<QrCrop, std::string> crop_qr_code_image(std::span<const std::uint8_t> image, const QrCode& code) {
    auto loader = fw::GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    const bool fed = gdk_pixbuf_loader_write(loader.get(), image.data(), image.size(), nullptr);
    // Closed even when the write failed, because a GdkPixbufLoader must be closed before its last
    // reference goes.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    // The pixbuf belongs to the loader, which therefore has to outlive its use here.
    GdkPixbuf* source = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!source) return Err{std::string(kQrImageUnreadable)};
    const double width = gdk_pixbuf_get_width(source), height = gdk_pixbuf_get_height(source);
    const auto q = to_pixels(code, width, height);
    double min_x = q[0].x, max_x = q[0].x, min_y = q[0].y, max_y = q[0].y;
    for (const auto& p : q) {
        min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
    }
    max_x = std::max(max_x, 0.0);
    max_y = std::max(max_y, 0.0);
    // The margin is a fifth of the longer side: a box of 100 by 80 gets 20 pixels all round, less
    // where the image ends.
    const double m = std::ceil(0.2 * std::max(max_x - min_x, max_y - min_y));
    const auto clamp32 = [](double v) { return std::clamp(v, 0.0, 4294967295.0); };
    const double left = clamp32(std::floor(min_x - m)), top = clamp32(std::floor(min_y - m));
    const double right = clamp32(std::min(std::ceil(max_x + m), width));
    const double bottom = clamp32(std::min(std::ceil(max_y + m), height));
    // Nothing of the code lies within this image.
    if (right <= left || bottom <= top) return Err{std::string(kQrImageUnreadable)};
    auto cut = fw::GRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_subpixbuf(source, int(left), int(top), int(right - left), int(bottom - top)));
    gchar* buffer = nullptr;
    gsize length = 0;
    const bool saved = cut && gdk_pixbuf_save_to_buffer(cut.get(), &buffer, &length, "png", nullptr, nullptr);
    QrCrop crop;
    if (saved) crop = {std::vector<std::uint8_t>(buffer, buffer + length), std::uint32_t(right - left),
                       std::uint32_t(bottom - top)};
    // The bytes have been copied into crop by now. g_free accepts null, so the failed case needs
    // no branch.
    g_free(buffer);
    if (!saved) return Err{std::string(kQrSaveFailed)};
    return crop;
}

}  // namespace vexo::recognition
