/*
 * Resolves the program's folders, loads the library and settings, and hands them to the app as
 * managed states. The load_app_state that takes only paths gathers everything in AppStateParts
 * without needing an app; the other one adds stored preferences, moves the parts into the states
 * and connects them with callbacks. The order of the manage calls matters, since a state must
 * exist before another is linked to it. The shell port built here lets its users call window,
 * toast and tray functions without holding an app themselves.
 */
#include "vexo/src/shell/state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "framework/base/log.h"
#include "framework/base/panic.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/capture/gif_conversion_job.h"
#include "vexo/src/capture/recognition_link.h"
#include "vexo/src/capture/recording_state.h"
#include "vexo/src/commands/location_commands.h"
#include "vexo/records/json/reader.h"
#include "vexo/src/library/library_location.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/library/recording_recovery.h"
#include "vexo/src/media/linux_media.h"
#include "vexo/src/page/shell_port.h"
#include "vexo/src/scroll/scroll_session.h"
#include "vexo/src/serving/protocol_store.h"
#include "vexo/src/settings/error_log.h"
#include "vexo/src/settings/preferences.h"
#include "vexo/src/shell/capture_control.h"
#include "vexo/src/shell/library_window.h"
#include "vexo/src/shell/toast.h"
#include "vexo/src/shell/tray_menu.h"
#include "vexo/src/shortcuts/portal_controller.h"
#include "vexo/src/util/read_file.h"

namespace vexo {
namespace fs = std::filesystem;

Result<AppPaths, std::string> resolve_app_paths() {
    auto config = preferences::config_dir();
    if (!config) return err(std::string("the configuration folder is unavailable"));
    auto data = preferences::data_base();
    if (!data) return err(std::string("the default Vexo library path is unavailable"));
    return AppPaths{*config, *data};
}

// screenshot-ocr.json: one JSON boolean with white space around it at most; off otherwise.
static bool read_screenshot_ocr_switch(const fs::path& path) {
    auto text = util::read_whole_file(path);
    if (!text.ok()) return false;
    auto value = json::read_text(text.value(), [](const json::Reader& r, const json::Node& n) { return r.boolean(n); });
    return value.ok() && value.value();
}

namespace {

// A port member over one of the shell's functions. The port lives in the app it serves, so it
// reaches the app weakly; once the app is gone a call does nothing (or says so).
template <typename F>
auto over_app(std::weak_ptr<fw::detail::AppImpl> weak, F f) {
    // A strong pointer here would make the app own a port that owns the app, and neither would
    // ever be freed. The pointer from lock keeps the app alive for the length of one call.
    return [weak = std::move(weak), f]<typename... Args>(Args&&... args) {
        using R = std::invoke_result_t<F&, const fw::App&, Args&&...>;
        auto impl = weak.lock();
        if (!impl) {
            // The return type picks the answer once the app is gone: show_toast returns nothing,
            // library_window_focused says false, and show_library_window returns an error. A
            // function with another return type fits only if that type can be built from err.
            if constexpr (std::is_void_v<R>) return;
            else if constexpr (std::is_same_v<R, bool>) return false;
            else return R(err(std::string("the application has ended")));
        }
        return f(fw::App(impl), std::forward<Args>(args)...);
    };
}

ShellPort shell_port_of(const fw::App& app) {
    const std::weak_ptr<fw::detail::AppImpl> weak = app.impl();
    // Designated initializers must follow the order in which ShellPort declares its members, so a
    // new entry goes in at its declared place.
    return ShellPort{
        .show_library_window = over_app(weak, library_window::show_library_window),
        .library_window_focused = over_app(weak, library_window::library_window_focused),
        .show_toast = over_app(weak, [](const fw::App& a, std::string_view title, std::string_view symbol,
                                        const std::optional<platform::MonitorInfo>& placement) {
            toast::show_toast(a, title, symbol, placement);
        }),
        .show_completion_preview = over_app(weak, toast::show_completion_preview),
        .hide_toast = over_app(weak, toast::hide_toast),
        .open_confirm_window = over_app(weak, toast::open_confirm_window),
        .report_capture_failure = over_app(weak, capture_control::report_capture_failure),
        .set_tray_recording_items = over_app(weak, tray_menu::set_recording_items),
        .relabel_tray = over_app(weak, tray_menu::relabel_tray),
    };
}

}  // namespace

Result<AppStateParts, std::string> load_app_state(const AppPaths& paths) {
    std::error_code ec;
    // A folder that already exists is no error. The error_code form reports a failure through ec,
    // so it can be returned as text instead of thrown.
    fs::create_directories(paths.config_folder, ec);
    if (ec) return err(records::IoError::from_errno(ec.value()).message);
    auto handle = core::load_library_handle(paths.config_folder, paths.data_base / "vexo");
    if (!handle.ok()) return err(handle.error().message());
    AppStateParts parts;
    parts.library = std::move(handle).value();
    // Placed under the data base and not inside the library, so the folder stays the same when the
    // location record names a library elsewhere.
    parts.recording_recovery_folder = paths.data_base / kAppIdentifier / "Recording Recovery";
    parts.ocr_settings = recognition::load_ocr_provider_settings(paths.config_folder);
    parts.screenshot_ocr.path = paths.config_folder / "screenshot-ocr.json";
    parts.screenshot_ocr.enabled = read_screenshot_ocr_switch(parts.screenshot_ocr.path);
    parts.screenshot_ocr.epoch = parts.screenshot_ocr.enabled ? 1 : 0;
    // Defaults stand here; the overload that takes an app replaces them with the stored options.
    parts.recording_options = preferences::default_recording_options();
    return parts;
}

Result<void, std::string> load_app_state(const fw::App& app, const AppPaths& paths) {
    // A failed load returns before the first manage call, so the app is not left with only some of
    // these states.
    AppStateParts parts = TRY(load_app_state(paths));
    parts.annotation_appearance = preferences::load_annotation_appearance();
    parts.recording_options = preferences::load_recording_options();
    app.manage<LibraryState>(std::move(parts.library), std::move(parts.recording_recovery_folder));
    // Gives the library state a way to probe videos through the media code; a file that cannot be
    // probed yields no value.
    library_state(app).probe_video = [](const std::filesystem::path& path) -> std::optional<ProbedVideo> {
        auto info = media::probe_media_info(path);
        if (!info) return std::nullopt;
        return ProbedVideo{info->width, info->height, info->duration_seconds};
    };
    app.manage<gif_job::GifState>();
    app.manage<CaptureState>();
    app.manage<ShellPort>(shell_port_of(app));
    app.manage<RecognitionState>(std::move(parts.ocr_settings), std::move(parts.screenshot_ocr));
    // Needs both states in place: the link is made from the CaptureState managed above and stored
    // in the RecognitionState.
    recognition_state(app).captures = capture::recognition_link(capture_state(app));
    app.manage<ScrollState>();
    // The callback keeps a reference to the ScrollState, so that state is managed first and must
    // stay at its address for as long as the CaptureState may ask.
    capture_state(app).scroll_capture_active = [&scroll = scroll_state(app)] {
        return scroll::scroll_capture_active(scroll) != nullptr;
    };
    app.manage<RecordingState>();
    app.manage<PreferencesState>(parts.annotation_appearance, std::move(parts.recording_options));
    app.manage<core::RecordingRecoveryLocks>();
    app.manage<location_commands::LibraryLocationLock>();
    app.manage<error_log::SeenErrors>();
    app.manage<portal::Controller>();
    // The program's builder made it already; a test's app gets its own here.
    app.manage<protocol::ProtocolStore>();
    return {};
}

}  // namespace vexo
