#include "vexo/src/capture/frozen_selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/base/log.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/platform/image_check.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/util/png.h"

namespace vexo::capture {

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
    return util::encode_fast_png(rows->pixels.data() + top * stride + left * 4, a, b, stride, 4)
        .map_error([](util::PngEncodeError) { return std::string("The capture image could not be prepared."); });
}

Result<CutSelection, std::string> cut_prepared_selection(const fw::App& app, std::string_view caller,
                                                         std::optional<std::string_view> token_header) {
    std::optional<records::Uuid> token;
    if (token_header) token = records::Uuid::parse(*token_header);
    if (!token) return err(std::string("The capture annotation snapshot is invalid."));
    platform::FrozenCapture frozen;
    PreparedAnnotation prepared;
    {
        CaptureState& state = capture_state(app);
        std::lock_guard lock(state.capture_mutex);
        const auto& s = state.capture_session;
        if (!s) return err(std::string("No active capture session."));
        if (!s->lists(caller)) return err(std::string("Capture confirmation is only available to its overlay."));
        if (!s->prepared_annotation || s->prepared_annotation->token != *token)
            return err(std::string("The capture annotation snapshot changed before confirmation."));
        frozen = s->frozen;
        prepared = *s->prepared_annotation;
    }
    // Marks are drawn by the page alone: such a capture sends its own picture.
    if (!prepared.document.marks.empty()) return err(std::string("The capture image must use the binary IPC payload."));
    const auto& px = prepared.document.source_pixels;
    auto png = TRY(cut_frozen_pixels(frozen, px.width, px.height, prepared.selection.x, prepared.selection.y));
    return CutSelection{std::move(png), px.width, px.height};
}

}  // namespace vexo::capture
