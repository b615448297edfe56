/*
 * Gives the commands helpers for error sentences, monitor lookup, checking stored annotation
 * documents and copying image bytes. The helpers share no state and do not call one another. A
 * monitor lookup that finds nothing returns an empty optional, while the document check passes on
 * the error of the step that failed.
 */
#include "vexo/src/commands/command_errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "vexo/records/json/writer.h"
#include "vexo/src/library/annotation_document.h"
#include "vexo/src/util/utf8.h"

namespace vexo::command_errors {
std::string preview_not_opened(std::string_view error) { return fmt::format("The preview could not be opened: {}", error); }

std::string editor_not_opened(std::string_view error) {
    return fmt::format("The screenshot editor could not be opened: {}", error);
}

std::optional<Monitor> recording_controls_geometry(std::vector<Monitor> monitors, double x, double y, double width,
                                                   double height, double scale) {
    // With x 900, width 200 and scale 2 the centre is (900 + 100) × 2 = 2000. A monitor from 0
    // with width 2000 does not hold it; its neighbour starting at 2000 does.
    double cx = scale * (x + width / 2), cy = scale * (y + height / 2);
    for (auto& m : monitors) {
        // Summed as doubles because a signed place plus an unsigned length would wrap: -1920 +
        // 1280 must give -640.
        bool inside_x = m.x <= cx && cx < double(m.x) + double(m.width);
        bool inside_y = m.y <= cy && cy < double(m.y) + double(m.height);
        if (inside_x && inside_y) return std::move(m);
    }
    return std::nullopt;
}

std::optional<Monitor> window_monitor(const fw::App& app, std::string_view label) {
    auto window = app.window(label);
    if (!window) return std::nullopt;
    auto found = window->monitor();
    if (!found.ok()) return std::nullopt;
    const fw::Monitor& m = found.value();
    double s = m.scale_factor;
    // Negative lengths become 0 since the result is unsigned, whereas places keep their sign for
    // monitors left of or above the origin. At scale 1.5 a length of 1280 becomes 1920.
    auto length = [s](double v) { return static_cast<std::uint32_t>(std::lround(std::max(v, 0.0) * s)); };
    auto place = [s](double v) { return static_cast<std::int32_t>(std::lround(v * s)); };
    Monitor out;
    if (!m.name.empty()) out.name = m.name;
    out.width = length(m.geometry.width);
    out.height = length(m.geometry.height);
    out.x = place(m.geometry.x);
    out.y = place(m.geometry.y);
    out.work_x = place(m.work_area.x);
    out.work_y = place(m.work_area.y);
    out.work_width = length(m.work_area.width);
    out.work_height = length(m.work_area.height);
    out.scale_factor = s;
    return out;
}

Result<std::string, std::string> decode_annotation_project(std::uint32_t width, std::uint32_t height,
                                                           const json::Node& stored) {
    // The stored tree is written out because the parser takes text.
    std::string text;
    json::Writer writer(text);
    writer.value(stored);
    auto document = TRY(core::parse_annotation_document(text));
    TRY(core::validate_annotation_canvas(document, width, height));
    std::string canonical = TRY(core::encode_annotation_document(document));
    if (!core::is_valid_utf8(canonical)) return err(std::string(kAnnotationNotDecoded));
    return canonical;
}

std::vector<std::uint8_t> clone_bytes(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes, std::size_t length) {
    if (length == 0 || !bytes) return {};
    // A length beyond the buffer is cut to its size: 10 asked of 4 bytes copies 4.
    return std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + std::min(length, bytes->size()));
}

}  // namespace vexo::command_errors
