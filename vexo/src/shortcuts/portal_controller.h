// The program-facing side of the desktop-portal shortcuts (Wayland): the managed Controller, the
// published status record with its revision counter and "portal-shortcuts-changed" event, the
// status step every portal flow publishes through, and the bodies of the three portal commands.
// The portal work itself is the portal task's (portal_task.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "framework/runtime.h"
#include "vexo/records/settings.h"

namespace vexo::portal {

class Wakeup;

inline constexpr std::string_view kPortalAppId = "io.quorin.vexo";
inline constexpr std::string_view kPortalLogTarget = "vexo_lib::portal_shortcuts::linux";

inline constexpr std::string_view kUnavailableHere = "Desktop shortcuts are unavailable in this session.";
inline constexpr std::string_view kInvalidOperation = "Invalid desktop shortcut operation.";
inline constexpr std::string_view kOpenSettingsFirst = "Open Settings to set up desktop shortcuts.";
inline constexpr std::string_view kAlreadyInProgress = "A desktop shortcut request is already in progress.";
inline constexpr std::string_view kCouldNotUpdate = "Could not update desktop shortcuts.";
inline constexpr std::string_view kCouldNotConfigure = "Could not open desktop shortcut settings.";
inline constexpr std::string_view kCouldNotSave = "Could not save desktop shortcut settings.";

// The error of every portal operation.
struct PortalError {
    enum class Kind { Call, InvalidResponse, Cancelled, Failed, TimedOut, Closed } kind;
    std::string client_text;  // Call only: the D-Bus client's own text
    std::string display() const;
    static PortalError call(std::string text) { return {Kind::Call, std::move(text)}; }
    static PortalError of(Kind kind) { return {kind, {}}; }
};

// "vexo_shortcuts_" and a random version-4 UUID as 32 lowercase hexadecimal digits.
std::string new_handle_token();

// The status record and its JSON form are the records layer's: the three shortcuts with their
// triggers, the app id, the revision, the two flags and the session state.
using PortalShortcutSpec = records::PortalBinding;
using PortalSessionState = records::PortalSessionStatus;
using PortalShortcutStatus = records::PortalShortcutStatus;

// The three shortcuts as the program declares them, without triggers.
std::vector<PortalShortcutSpec> portal_shortcut_specs();

enum class PortalOperation : std::uint8_t { setup, configure, refresh, disconnect };
Result<PortalOperation, std::string> parse_portal_operation(std::string_view text);

// A reply of the portal task: the status after the operation, or an error text.
using PortalReply = std::variant<PortalShortcutStatus, std::string>;

struct PortalOperationRequest {
    fw::CancellationToken cancel;
    fw::OneshotSender<PortalReply> reply;
    PortalOperation operation;
};

// The shared status record; the portal task holds the same one.
struct SharedStatus {
    std::mutex mutex;
    PortalShortcutStatus status;  // guarded by mutex
};

// The task's inbox: a bounded channel whose every send also wakes the task, as does its closing.
struct PortalInbox {
    PortalInbox(fw::Sender<PortalOperationRequest> s, std::shared_ptr<Wakeup> w)
        : sender(std::move(s)), wakeup(std::move(w)) {}
    ~PortalInbox();
    PortalInbox(const PortalInbox&) = delete;
    PortalInbox& operator=(const PortalInbox&) = delete;
    fw::Sender<PortalOperationRequest> sender;
    std::shared_ptr<Wakeup> wakeup;
};

// Managed state. The status lock and the pending-setup lock are never held together.
struct Controller {
    std::shared_ptr<SharedStatus> state = std::make_shared<SharedStatus>();
    std::mutex pending_mutex;
    std::optional<fw::CancellationToken> pending_setup;  // guarded by pending_mutex
    fw::CancellationToken startup_cancel;
    std::optional<PortalInbox> operations;  // none outside a Wayland session
    std::atomic<bool> request_in_progress{false};
};

// Fills a Controller's record with the initial values (status "unsupported").
void init_portal_controller(Controller& controller);

// A status step: sets status, canConfigure and (when given) available, clears every trigger,
// raises the revision, then emits the copy.
PortalShortcutStatus status_step(const fw::App& app, SharedStatus& state, PortalSessionState status,
                                 std::optional<bool> available);
PortalShortcutStatus copy_status(SharedStatus& state);
// "portal-shortcuts-changed" to the library window only; a failed delivery is ignored.
void emit_portal_shortcuts_changed(const fw::App& app, const PortalShortcutStatus& status);

// Cancels the automatic setup at start and the setup an update is running, if any.
void cancel_portal_request(const fw::App& app);
// Ends an update's hold: cancels and drops its setup token, then admits the next update.
void release_portal_operation(Controller& controller);

// The body of update_portal_shortcuts after the argument is read: the status JSON or the error.
// Blocks until the portal task answers.
Result<std::string, std::string> update_portal_shortcuts(const fw::App& app, const std::string& label,
                                                          const std::string& operation);

}  // namespace vexo::portal
