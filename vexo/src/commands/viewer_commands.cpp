/*
 * Opens a library item in its viewer window, or brings forward the one already open. The command
 * copies the item out of the library under the lock, looks for a window with the item's label, and
 * otherwise works out a size from the picture and the primary monitor. A detached thread then
 * opens the window, so the command answers without waiting for it.
 */
#include "vexo/src/commands/viewer_commands.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "framework/base/thread_name.h"
#include "framework/screen.h"
#include "vexo/src/capture/viewer_window.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/commands/command_errors.h"
#include "vexo/src/library/library.h"
#include "vexo/src/library/library_state.h"

namespace vexo::viewer_commands {

ViewerSize viewer_stage_padding(records::AssetKind kind) {
    return kind == records::AssetKind::Video ? kVideoStagePadding : kViewerStagePadding;
}

ViewerSize viewer_window_size(std::int64_t pixel_width, std::int64_t pixel_height, std::optional<ViewerSize> work_area,
                              records::AssetKind kind, ViewerScale scale) {
    // Worked out in page (CSS) pixels, where the page's padding is measured; the window takes the
    // page zoom times as many of the toolkit's units.
    const double zoom = scale.zoom > 0 ? scale.zoom : 1;
    const double device = std::max(scale.toolkit, 1.0) * zoom;
    double width = 960, height = 640;
    // 1920 x 1080 gives 640 * 1.78, about 1138; a very wide picture gives 640 * 2.6 = 1664 and is
    // cut to 1200 in the next step, a very tall one gives 256 and is raised to 360.
    if (pixel_width >= 1 && pixel_height >= 1)
        width = 640 * std::min(2.6, std::max(0.4, double(pixel_width) / double(pixel_height)));
    width = std::min(1200.0, std::max(kViewerMinSize, width));
    // A picture the window shows at 100 % (one device pixel each) gets a window of its own size:
    // no wide black field.
    const ViewerSize padding = viewer_stage_padding(kind);
    // An 800 x 400 image at scale 1 needs 848 x 496, which fits 1200 x 640 and becomes the size;
    // at toolkit scale 2 it needs 448 x 296, and the height is raised to 360.
    const double fit_width = double(pixel_width) / device + padding.width;
    const double fit_height = double(pixel_height) / device + padding.height;
    if (pixel_width >= 1 && pixel_height >= 1 && fit_width <= width && fit_height <= height) {
        width = std::max(kViewerMinSize, fit_width);
        height = std::max(kViewerMinSize, fit_height);
    }
    width *= zoom;
    height *= zoom;
    if (work_area) {
        // The inner minimum keeps the result inside a work area smaller than 360: with 300 the
        // width is 300, not 360.
        width = std::max(std::min(width, work_area->width), std::min(kViewerMinSize, work_area->width));
        height = std::max(std::min(height, work_area->height), std::min(kViewerMinSize, work_area->height));
    }
    return {width, height};
}

std::string viewer_window_title(const records::CaptureAsset& item) {
    return (item.title ? *item.title : item.filename) + " — Vexo";
}

namespace {

Result<void, std::string> open_asset(commands::Call& call) {
    const std::string text = TRY(call.string_arg("id"));
    const records::Uuid id = TRY(records::parse_uuid_text(text));
    LibraryState& state = library_state(call.app());
    records::CaptureAsset item;
    {
        std::lock_guard lock(state.mutex);
        auto library = core::borrow_available_library(state.handle);
        if (!library.ok()) return err(library.error().message());
        const records::CaptureAsset* found = library.value()->find(id);
        if (!found) return err(std::string("The capture could not be found."));
        // Copied because found points into the library, which may change once the lock is
        // released.
        item = *found;
    }
    capture::ViewerWindowRequest request;
    request.label = caller_window::viewer_label(item.id);
    request.item_id = item.id;
    if (auto existing = call.app().window(request.label)) {
        (void)existing->show();
        (void)existing->focus();
        call.resolve_null();
        return {};
    }
    std::optional<ViewerSize> work_area;
    ViewerScale scale{1, fw::page_zoom(call.app()).value_or(1.0)};
    // Without a primary monitor the size is not limited to a work area and the toolkit scale stays
    // 1.
    if (auto primary = fw::primary_monitor(call.app()); primary.ok()) {
        work_area = ViewerSize{double(primary.value().work_area.width), double(primary.value().work_area.height)};
        scale.toolkit = primary.value().scale_factor;
    }
    const ViewerSize size = viewer_window_size(item.pixel_width, item.pixel_height, work_area, item.kind, scale);
    request.width = size.width;
    request.height = size.height;
    request.title = viewer_window_title(item);
    try {
        // The thread can outlive this call, so it owns its copy of the app and the request.
        std::thread([app = call.app(), request = std::move(request)] {
            set_current_thread_name("vexo-open-viewer");
            capture::open_viewer_window_thread(app, request);
        }).detach();
    } catch (const std::system_error& e) {
        return err(command_errors::preview_not_opened(e.code().message()));
    }
    call.resolve_null();
    return {};
}

constexpr commands::Command kTable[] = {
    {"open_asset", commands::CommandKind::sync, open_asset},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

}  // namespace vexo::viewer_commands
