// The two small feedback windows outside the library window: "toast" (passive notices and
// completion cards, one window reused for both, placed at the top centre of a monitor) and
// "confirm" (a full-monitor question whose page runs the confirmed action). Window work happens on
// the main thread; the toast calls move themselves there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/page/shell_port.h"
#include "vexo/src/platform/monitors.h"
#include "vexo/src/page/events.h"

namespace vexo::toast {

// The text as a URL query value: letters, digits, "-", "." and "_" kept, a blank "%20", every
// other byte "%XX".
std::string encode_query_value(std::string_view text);

// The toast's top-left corner in physical pixels on `monitor` for a window `width` page pixels
// wide (`monitor.scale` device pixels each): centred, 20 page pixels below the top, at the left
// edge when it does not fit.
struct PhysicalPoint {
    long long x = 0, y = 0;
    bool operator==(const PhysicalPoint&) const = default;
};
// A monitor in physical (device) pixels, as the toast is placed.
struct DeviceMonitor {
    std::string name;
    double x = 0, y = 0, width = 0, height = 0;
    double scale = 1;  // the toolkit's scale factor; the toast's own placement makes it per page pixel
    bool operator==(const DeviceMonitor&) const = default;
};
DeviceMonitor device_monitor(const platform::MonitorInfo& monitor);
PhysicalPoint toast_origin(const DeviceMonitor& monitor, double width);

// Inner height of the toast window for a completion card.
double completion_height(const events::CompletionPreview& preview);

// A new toast id, then the toast shown on `placement`, or where the shell picks without one
// (nothing while a recording runs).
void show_toast(const fw::App& app, std::string_view title, std::string_view symbol,
                const std::optional<platform::MonitorInfo>& placement = std::nullopt);
// `answer`: the reply to what the user just asked for, shown while a recording runs too (the
// recording's own notices and cards wait for its end).
void present_toast(const fw::App& app, std::string id, std::string title, std::string symbol,
                   std::optional<platform::MonitorInfo> placement, bool answer = false);
// A refusal of what the user just asked for: shown while a recording runs too.
void show_refusal(const fw::App& app, std::string_view title, std::string_view symbol);
void show_completion_preview(const fw::App& app, const events::CompletionPreview& preview,
                             const std::optional<platform::MonitorInfo>& placement);

// The confirm window's page address for a request.
std::string confirm_url(const ConfirmWindowRequest& request);
// Opens the confirm window, or points the open one at the new request; main thread.
Result<void, std::string> open_confirm_window(const fw::App& app, const ConfirmWindowRequest& request);
// Lets the screen drawn beneath the confirm dialog go, once its window is hidden or gone.
void release_confirm_backdrop(const fw::App& app);
// Hides the toast window for the capture windows to come, when there is one; main thread.
Result<void, std::string> hide_toast(const fw::App& app);

}  // namespace vexo::toast
