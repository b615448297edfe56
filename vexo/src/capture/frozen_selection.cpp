#include "vexo/src/capture/frozen_selection.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include "framework/base/log.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/platform/image_check.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/util/png_strips.h"

namespace vexo::capture {
namespace {

constexpr std::string_view kTarget = "vexo_lib::commands";

struct Prepared {
    platform::FrozenCapture frozen;
    PreparedAnnotation annotation;
};

// The session's frozen capture and the preparation the token header names, for its overlay `caller`.
Result<Prepared, std::string> prepared_for(const fw::App& app, std::string_view caller,
                                           std::optional<std::string_view> token_header) {
    std::optional<records::Uuid> token;
    if (token_header) token = records::Uuid::parse(*token_header);
    if (!token) return err(std::string("The capture annotation snapshot is invalid."));
    CaptureState& state = capture_state(app);
    std::lock_guard lock(state.capture_mutex);
    const auto& s = state.capture_session;
    if (!s) return err(std::string("No active capture session."));
    if (!s->lists(caller)) return err(std::string("Capture confirmation is only available to its overlay."));
    if (!s->prepared_annotation || s->prepared_annotation->token != *token)
        return err(std::string("The capture annotation snapshot changed before confirmation."));
    return Prepared{s->frozen, *s->prepared_annotation};
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> cut_frozen_pixels(const platform::FrozenCapture& frozen, std::uint32_t a,
                                                                 std::uint32_t b, double sx, double sy) {
    const auto rows = platform::frozen_rows(frozen);
    if (!rows) return err(std::string("The frozen capture image is invalid."));
    const std::uint32_t W = rows->width, H = rows->height;
    if (a == 0 || b == 0 || a > W || b > H || rows->pixels.size() != std::size_t{W} * H * 4 ||
        !(frozen.geometry.width > 0) || !(frozen.geometry.height > 0))
        return err(std::string("The capture dimensions are invalid."));
    // The page's own flattening places an unmarked selection the same way: round, then clamp.
    auto origin = [](double v, double scale, std::uint32_t room) -> std::size_t {
        const double at = std::round(v * scale);
        return std::isnan(at) ? 0 : static_cast<std::size_t>(std::clamp(at, 0.0, double(room)));
    };
    const std::size_t left = origin(sx, W / frozen.geometry.width, W - a);
    const std::size_t top = origin(sy, H / frozen.geometry.height, H - b);
    const std::size_t stride = std::size_t{W} * 4;
    return util::encode_png_in_strips(rows->pixels.data() + top * stride + left * 4, a, b, stride, 4,
                                      util::png_strip_threads(a, b))
        .map_error([](util::PngEncodeError) { return std::string("The capture image could not be prepared."); });
}

Result<CutSelection, std::string> cut_prepared_selection(const fw::App& app, std::string_view caller,
                                                         std::optional<std::string_view> token_header) {
    Prepared p = TRY(prepared_for(app, caller, token_header));
    // Marks are drawn by the page: such a capture sends the rows it drew.
    if (!p.annotation.document.marks.empty())
        return err(std::string("The capture image must use the binary IPC payload."));
    const auto& px = p.annotation.document.source_pixels;
    log::info(kTarget, "confirm_capture: cutting the selection pixels={}x{}", px.width, px.height);
    auto png = TRY(cut_frozen_pixels(p.frozen, px.width, px.height, p.annotation.selection.x, p.annotation.selection.y));
    return CutSelection{std::move(png), px.width, px.height, std::nullopt};
}

Result<CutSelection, std::string> encode_drawn_selection(const fw::App& app, std::string_view caller,
                                                         std::optional<std::string_view> token_header,
                                                         std::span<const std::uint8_t> rows) {
    Prepared p = TRY(prepared_for(app, caller, token_header));
    if (rows.empty()) return err(std::string("The capture image is empty."));
    const auto& px = p.annotation.document.source_pixels;
    if (px.width > p.frozen.pixel_width || px.height > p.frozen.pixel_height)
        return err(std::string("The capture dimensions are invalid."));
    if (rows.size() != std::size_t{px.width} * px.height * 4) return err(std::string("The capture image is invalid."));
    log::info(kTarget, "confirm_capture: encoding the drawn selection pixels={}x{} marks={}", px.width, px.height,
              p.annotation.document.marks.size());
    // The unmarked source of a marked selection is encoded beside the drawn picture, not after it.
    std::future<Result<std::vector<std::uint8_t>, std::string>> source;
    if (!p.annotation.document.marks.empty())
        source = std::async(std::launch::async | std::launch::deferred, [&] {
            return cut_frozen_pixels(p.frozen, px.width, px.height, p.annotation.selection.x, p.annotation.selection.y);
        });
    auto png = util::encode_png_in_strips(rows.data(), px.width, px.height, std::size_t{px.width} * 4, 4,
                                          util::png_strip_threads(px.width, px.height));
    CutSelection cut{{}, px.width, px.height, std::nullopt};
    if (source.valid()) {
        auto cut_source = TRY(source.get());
        cut.annotation_source = std::string(cut_source.begin(), cut_source.end());
    }
    if (!png.ok()) return err(std::string("The capture image could not be prepared."));
    cut.png = std::move(png).value();
    return cut;
}

}  // namespace vexo::capture
