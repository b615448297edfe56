// The one way an area asks the shell for its windows and its tray: the library window, the toast
// and its completion card, the confirm window, a capture start's failure and the tray's items.
// The shell sits above every area; setup builds the port once, every member set, and registers it.
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "framework/window.h"
#include "vexo/src/page/events.h"

namespace vexo {

// What the confirm window asks and the ids its confirmed action applies to.
struct ConfirmWindowRequest {
    std::string kind, title, message, confirm_label;
    std::vector<std::string> ids;
    bool localize = false;
};

// One member of the port: a call that has no default, so a port built without it does not compile.
template <typename Signature>
class ShellCall;

template <typename R, typename... Args>
class ShellCall<R(Args...)> {
public:
    template <typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, ShellCall> && std::is_invocable_r_v<R, F&, Args...>)
    ShellCall(F f) : call_(std::move(f)) {}
    R operator()(Args... args) const { return call_(std::forward<Args>(args)...); }

private:
    std::function<R(Args...)> call_;
};

struct ShellPort {
    // Shows, restores and focuses the library window, re-creating it when it is gone; `reason`
    // names who asked. Main thread.
    ShellCall<Result<void, std::string>(std::string_view reason)> show_library_window;
    // Whether the library window is there and holds the keyboard focus. Main thread.
    ShellCall<bool()> library_window_focused;
    // A passive notice in the toast window, on `placement` or on a monitor the shell picks; from
    // any thread, and dropped while a recording runs.
    ShellCall<void(std::string_view title, std::string_view symbol, const std::optional<fw::Monitor>& placement)>
        show_toast;
    // The completion card of a capture, recording or GIF result, the same way.
    ShellCall<void(const events::CompletionPreview& preview, const std::optional<fw::Monitor>& placement)>
        show_completion_preview;
    // Hides the toast window, when there is one, before a recording's picture starts. Main thread.
    ShellCall<Result<void, std::string>()> hide_toast;
    // Opens the confirm window, or points the open one at the new request. Main thread.
    ShellCall<Result<void, std::string>(const ConfirmWindowRequest& request)> open_confirm_window;
    // A capture start failed before its overlay opened (main thread): unless a recording runs, the
    // library window comes up, the error is recorded and a toast shows it.
    ShellCall<void(std::string message)> report_capture_failure;
    // Greys or enables the tray's pause and stop items as a recording starts or ends (any thread).
    ShellCall<void(bool recording)> set_tray_recording_items;
    // Labels the tray menu in a new interface language.
    ShellCall<Result<void, std::string>(std::string_view language)> relabel_tray;
};

// The registered port (present after setup).
const ShellPort& shell_port(const fw::App& app);

}  // namespace vexo
