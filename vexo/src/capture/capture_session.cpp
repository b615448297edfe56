/*
 * Turns selection rectangles from JSON into numbers, turns a session into the record and JSON text
 * its overlay page reads, and works out and stores where a pinned screenshot opens. The functions
 * share no state: each works on its arguments alone, and the placement list belongs to the caller.
 */
#include "vexo/src/capture/capture_session.h"

#include <algorithm>
#include <cmath>

#include "vexo/records/recording.h"

namespace vexo::capture {
namespace {

// The position in this table is the field number read_rect chooses a member by, so reordering the
// entries alone would put values in the wrong members.
constexpr json::Field kRectFields[] = {{"x"}, {"y"}, {"width"}, {"height"}};
constexpr json::Shape kRectShape{"struct RectDto", kRectFields, true};

}  // namespace

Result<SelectionRect, json::Error> read_rect(const json::Reader& r, const json::Node& n) {
    SelectionRect rect;
    TRY(r.record(n, kRectShape, [&](std::size_t field, const json::Node& v) -> json::Status {
        double value = TRY(r.real(v));
        (field == 0 ? rect.x : field == 1 ? rect.y : field == 2 ? rect.width : rect.height) = value;
        return {};
    }));
    return rect;
}

bool CaptureSession::lists(std::string_view label) const {
    return std::find(overlay_labels.begin(), overlay_labels.end(), label) != overlay_labels.end();
}

CaptureInfo capture_info_of(const CaptureSession& s) {
    // Filled by position: the order must follow CaptureInfo's members, and swapped neighbours of
    // the same type would still compile.
    return {s.capture_id,
            s.mode,
            s.frozen.geometry.width,
            s.frozen.geometry.height,
            s.frozen.geometry.scale,
            static_cast<std::int64_t>(s.frozen.pixel_width),
            static_cast<std::int64_t>(s.frozen.pixel_height),
            s.frozen.window_rects,
            s.source_application};
}

std::string capture_info_json(const CaptureInfo& info) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("captureId").string(info.capture_id.to_string());
    w.key("initialMode").string(capture_start::capture_mode_name(info.initial_mode));
    w.key("displayWidth").real(info.display_width);
    w.key("displayHeight").real(info.display_height);
    w.key("scale").real(info.scale);
    w.key("pixelWidth").i64(info.pixel_width);
    w.key("pixelHeight").i64(info.pixel_height);
    records::serialize_window_rects(w, info.window_rects);
    records::write_string_or_null(w, "sourceApplication", info.source_application);
    w.end_object();
    return out;
}

CapturePlacement capture_placement(const records::Uuid& item, const SelectionRect& s, double dx, double dy, double dw,
                                   double dh, std::uint64_t pixel_width, std::uint64_t pixel_height, double scale) {
    // A NaN bound leaves the other operand standing.
    auto cap = [](double v, double bound) { return std::isnan(bound) ? v : std::min(v, bound); };
    // The display's size is applied after the minimum, so it wins on a display narrower than 80.
    const double width = cap(std::max(s.width, 80.0), dw);
    const double height = cap(std::max(s.height, 60.0), dh);
    // Uses the enlarged width, to keep the right edge on the display: with dx 0, dw 1920, s.x 1900
    // and s.width 30, width becomes 80 and x 1840.
    const double x = cap(dx + s.x, dx + dw - width);
    const double y = cap(dy + s.y, dy + dh - height);
    return {item, x, y, width, height, pixel_width, pixel_height, scale};
}

void remember_capture_placement(std::vector<CapturePlacement>& placements, CapturePlacement placement) {
    // Erasing first makes a repeated item the newest entry, and lets the list grow by at most one,
    // so dropping one entry below is enough.
    std::erase_if(placements, [&](const CapturePlacement& p) { return p.item_id == placement.item_id; });
    placements.push_back(std::move(placement));
    if (placements.size() > kMaxPinPlacements) placements.erase(placements.begin());
}

}  // namespace vexo::capture
