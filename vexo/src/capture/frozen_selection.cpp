/*
 * Turns a prepared selection into PNG bytes from the session's frozen rows, with or without marks
 * drawn by the page. Both selection entry points first go through prepared_for, which checks token
 * and caller under capture_mutex and returns copies, so the slow work runs without the lock.
 * frozen_part then places the selection in the rows. The unmarked path encodes straight from
 * there, while the drawn path copies the part, lays the patches on the copy and encodes that.
 */
#include "vexo/src/capture/frozen_selection.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <cstring>
#include <limits>
#include <memory>

#include "framework/base/log.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/platform/image_check.h"
#include "vexo/src/capture/capture_completion.h"
#include "vexo/src/capture/capture_context.h"
#include "vexo/src/util/png_strips.h"

namespace vexo::capture {
namespace {

constexpr std::string_view kTarget = "vexo_lib::commands";

struct Prepared {
    platform::FrozenCapture frozen;
    PreparedAnnotation annotation;
};

// The session's frozen capture and the preparation the token header names, for its overlay `caller`.
Result<Prepared, std::string> prepared_for(const CaptureContext& ctx, std::string_view caller,
                                           std::optional<std::string_view> token_header) {
    std::optional<records::Uuid> token;
    if (token_header) token = records::Uuid::parse(*token_header);
    // A missing header and one that is not a UUID end here alike, before the lock is taken.
    if (!token) return refused(CaptureRefusal::snapshot_invalid);
    CaptureState& state = ctx.state;
    std::lock_guard lock(state.capture_mutex);
    const auto& s = state.capture_session;
    if (!s) return refused(CaptureRefusal::no_session);
    if (!s->lists(caller)) return refused(CaptureRefusal::confirmation_overlay_only);
    if (!s->prepared_annotation || s->prepared_annotation->token != *token)
        return refused(CaptureRefusal::snapshot_changed);
    // Copied while the mutex is held: the session may change or end once this returns, and the
    // callers encode from these copies.
    return Prepared{s->frozen, *s->prepared_annotation};
}

}  // namespace

namespace {

// The a × b pixels of the frozen rows at the selection's origin (sx, sy, logical pixels).
struct FrozenPart {
    // Keeps the pixels alive: `first` points into them, and `stride` is the byte length of a whole
    // frozen row, not of the part.
    std::shared_ptr<const platform::RgbaImage> rows;
    const std::uint8_t* first = nullptr;
    std::size_t stride = 0;
};

Result<FrozenPart, std::string> frozen_part(const platform::FrozenCapture& frozen, std::uint32_t a, std::uint32_t b,
                                            double sx, double sy) {
    auto rows = platform::frozen_rows(frozen);
    if (!rows) return refused(CaptureRefusal::frozen_image_invalid);
    const std::uint32_t W = rows->width, H = rows->height;
    // The arithmetic below rests on these checks: a ≤ W and b ≤ H keep W - a and H - b from
    // wrapping, the size check keeps `first` inside the buffer, and !(x > 0) also turns away a NaN
    // geometry.
    if (a == 0 || b == 0 || a > W || b > H || rows->pixels.size() != std::size_t{W} * H * 4 ||
        !(frozen.geometry.width > 0) || !(frozen.geometry.height > 0))
        return refused(CaptureRefusal::dimensions_invalid);
    // The page's own flattening places an unmarked selection the same way: round, then clamp.
    auto origin = [](double v, double scale, std::uint32_t room) -> std::size_t {
        // With 2880 pixels over a logical width of 1920 the scale is 1.5, so sx = 100.3 gives
        // 150.45 and rounds to 150; a part 2800 wide leaves room for 80 and starts there instead.
        // NaN would pass through clamp and has no integer value, hence the 0.
        const double at = std::round(v * scale);
        return std::isnan(at) ? 0 : static_cast<std::size_t>(std::clamp(at, 0.0, double(room)));
    };
    const std::size_t left = origin(sx, W / frozen.geometry.width, W - a);
    const std::size_t top = origin(sy, H / frozen.geometry.height, H - b);
    const std::size_t stride = std::size_t{W} * 4;
    const std::uint8_t* first = rows->pixels.data() + top * stride + left * 4;
    return FrozenPart{std::move(rows), first, stride};
}

// Put together byte by byte, so neither the alignment of p nor the machine's byte order matters.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> cut_frozen_pixels(const platform::FrozenCapture& frozen, std::uint32_t a,
                                                                 std::uint32_t b, double sx, double sy) {
    const FrozenPart part = TRY(frozen_part(frozen, a, b, sx, sy));
    return util::encode_png_in_strips(part.first, a, b, part.stride, 4, util::png_strip_threads(a, b))
        .map_error([](util::PngEncodeError) { return std::string("The capture image could not be prepared."); });
}

Result<void, std::string> lay_drawn_patches(std::span<std::uint8_t> picture, std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> body) {
    auto invalid = [] { return refused(CaptureRefusal::image_invalid); };
    if (picture.size() != std::size_t{width} * height * 4 || body.size() < 4) return invalid();
    const std::uint64_t count = le32(body.data());
    // Dividing the bytes that are there bounds the count before it is multiplied: a body of 40
    // bytes has room for (40 - 4) / 16 = 2 heads at most.
    if (count == 0 || count > (body.size() - 4) / 16) return invalid();
    const std::uint8_t* heads = body.data() + 4;
    // Every patch is checked, and the sizes added up, before a pixel is laid.
    std::uint64_t pixels = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* h = heads + i * 16;
        // Held in 64 bits so the sums cannot wrap: x = 4294967295 with w = 1 would be 0 in 32 bits
        // and pass the width check.
        const std::uint64_t x = le32(h), y = le32(h + 4), w = le32(h + 8), rows = le32(h + 12);
        if (w == 0 || rows == 0 || x + w > width || y + rows > height) return invalid();
        pixels += w * rows;
    }
    const std::size_t start = 4 + count * 16;
    // The sizes must use up the body exactly. One patch of 2 × 3 pixels makes 4 + 16 + 24 = 44
    // bytes.
    if (pixels * 4 != body.size() - start) return invalid();
    const std::uint8_t* from = body.data() + start;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* h = heads + i * 16;
        const std::size_t x = le32(h), y = le32(h + 4), w = le32(h + 8), rows = le32(h + 12);
        // `from` runs on through the body across patches, since their rows follow each other
        // without gaps; where patches overlap, the later one stays.
        for (std::size_t row = 0; row < rows; ++row, from += w * 4)
            std::memcpy(picture.data() + ((y + row) * width + x) * 4, from, w * 4);
    }
    return {};
}

Result<CutSelection, std::string> cut_prepared_selection(const CaptureContext& ctx, std::string_view caller,
                                                         std::optional<std::string_view> token_header) {
    Prepared p = TRY(prepared_for(ctx, caller, token_header));
    // Marks are drawn by the page: such a capture sends the rows it drew.
    if (!p.annotation.document.marks.empty())
        return refused(CaptureRefusal::binary_payload_required);
    const auto& px = p.annotation.document.source_pixels;
    log::info(kTarget, "confirm_capture: cutting the selection pixels={}x{}", px.width, px.height);
    auto png = TRY(cut_frozen_pixels(p.frozen, px.width, px.height, p.annotation.selection.x, p.annotation.selection.y));
    return CutSelection{std::move(png), px.width, px.height, std::nullopt};
}

Result<CutSelection, std::string> encode_drawn_selection(const CaptureContext& ctx, std::string_view caller,
                                                         std::optional<std::string_view> token_header,
                                                         std::span<const std::uint8_t> patches) {
    Prepared p = TRY(prepared_for(ctx, caller, token_header));
    if (patches.empty()) return refused(CaptureRefusal::image_empty);
    const auto& px = p.annotation.document.source_pixels;
    if (px.width > p.frozen.pixel_width || px.height > p.frozen.pixel_height)
        return refused(CaptureRefusal::dimensions_invalid);
    const FrozenPart part = TRY(frozen_part(p.frozen, px.width, px.height, p.annotation.selection.x, p.annotation.selection.y));
    log::info(kTarget, "confirm_capture: laying the drawn marks over the selection pixels={}x{} marks={} bytes={}",
              px.width, px.height, p.annotation.document.marks.size(), patches.size());
    // The unmarked source of a marked selection is encoded beside the drawn picture, not after it.
    const unsigned threads = util::png_strip_threads(px.width, px.height);
    // Declared after p, part and threads, which the task reads by reference: it is destroyed
    // first, and the future of a started std::async task waits there until the task ends.
    std::future<Result<std::vector<std::uint8_t>, util::PngEncodeError>> source;
    if (!p.annotation.document.marks.empty())
        source = std::async(std::launch::async | std::launch::deferred, [&] {
            return util::encode_png_in_strips(part.first, px.width, px.height, part.stride, 4, threads);
        });
    const std::size_t row_bytes = std::size_t{px.width} * 4;
    // A copy of its own without row gaps: the patches must not reach the shared frozen rows, which
    // the source's encoder may be reading at this moment.
    std::vector<std::uint8_t> picture(row_bytes * px.height);
    for (std::uint32_t row = 0; row < px.height; ++row)
        std::memcpy(picture.data() + row * row_bytes, part.first + row * part.stride, row_bytes);
    // A refused body returns at once; the source's encoder, if it started, finishes unseen.
    TRY(lay_drawn_patches(picture, px.width, px.height, patches));
    auto png = util::encode_png_in_strips(picture.data(), px.width, px.height, row_bytes, 4, threads);
    CutSelection cut{{}, px.width, px.height, std::nullopt};
    if (source.valid()) {
        // Waits for the encoder, or runs it here if the library deferred it. This comes before the
        // check of the drawn PNG, so when both failed the source's refusal is the one returned.
        auto cut_source = source.get();
        if (!cut_source.ok()) return refused(CaptureRefusal::source_not_prepared);
        cut.annotation_source = std::string(cut_source->begin(), cut_source->end());
    }
    if (!png.ok()) return err(std::string("The capture image could not be prepared."));
    cut.png = std::move(png).value();
    return cut;
}

}  // namespace vexo::capture
