/*
 * Connects the rest of the program to the portal task. update_portal_shortcuts checks the caller,
 * claims the single request slot, puts a request in the inbox and blocks until the task replies;
 * leaving it by any path then frees the slot. Status changes go through status_step, which edits
 * the record under its lock and sends the event from a copy once the lock is released.
 * cancel_portal_request may run beside a waiting update and reaches it through the setup token
 * kept in the Controller.
 */
#include "vexo/src/shortcuts/portal_controller.h"

#include <sys/random.h>

#include <random>

#include "vexo/src/shortcuts/portal_bus.h"

namespace vexo::portal {

std::string PortalError::display() const {
    switch (kind) {
        case Kind::Call: return "Portal call failed: " + client_text;
        case Kind::InvalidResponse: return "Portal response was invalid";
        case Kind::Cancelled: return "Portal request was cancelled or declined";
        case Kind::Failed: return "Portal request failed";
        case Kind::TimedOut: return "Portal request timed out";
        case Kind::Closed: return "Portal service or session closed";
    }
    // Reached only when kind holds a value outside the enumeration, since each named case returns.
    return {};
}

std::string new_handle_token() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may return fewer bytes than asked for or be interrupted, so the loop continues
        // from `filled`; EINTR simply tries again.
        ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No system random source: the token only has to be unique among this program's own.
            std::random_device device;
            for (; filled < sizeof bytes; ++filled) bytes[filled] = static_cast<unsigned char>(device());
        }
    }
    // The version and variant bits are forced here: a random 0xab in byte 6 becomes 0x4b, and 0xff
    // in byte 8 becomes 0xbf.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token = "vexo_shortcuts_";
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 0x0f];
    }
    return token;
}

// The order matters: portal_shortcut_descriptions pairs these entries with the translated texts by
// position. The ids go to the portal and are matched again when its bindings come back.
std::vector<PortalShortcutSpec> portal_shortcut_specs() {
    return {
        {"capture", "Capture", "vexo --capture", std::nullopt},
        {"pause-resume", "Pause/Resume Recording", "vexo --toggle-recording-pause", std::nullopt},
        {"stop", "Stop Recording", "vexo --stop-recording", std::nullopt},
    };
}

Result<PortalOperation, std::string> parse_portal_operation(std::string_view text) {
    if (text == "setup") return PortalOperation::setup;
    if (text == "configure") return PortalOperation::configure;
    if (text == "refresh") return PortalOperation::refresh;
    if (text == "disconnect") return PortalOperation::disconnect;
    return err(std::string(kInvalidOperation));
}

PortalInbox::~PortalInbox() {
    // Closing must come before the poke; the other way round, the task could wake, find the
    // channel still open and go back to waiting.
    sender.close();
    if (wakeup) wakeup->poke();
}

void init_portal_controller(Controller& controller) {
    std::lock_guard lock(controller.state->mutex);
    controller.state->status = PortalShortcutStatus{0, PortalSessionState::Unsupported, false, false,
                                                    std::string(kPortalAppId), portal_shortcut_specs()};
}

PortalShortcutStatus copy_status(SharedStatus& state) {
    std::lock_guard lock(state.mutex);
    return state.status;
}

void emit_portal_shortcuts_changed(const fw::App& app, const PortalShortcutStatus& status) {
    (void)app.emit_to("library", "portal-shortcuts-changed", records::serialize_portal_shortcuts_status(status));
}

PortalShortcutStatus status_step(const fw::App& app, SharedStatus& state, PortalSessionState status,
                                 std::optional<bool> available) {
    PortalShortcutStatus copy;
    {
        std::lock_guard lock(state.mutex);
        state.status.status = status;
        state.status.can_configure = false;
        if (available) state.status.available = *available;
        for (auto& b : state.status.bindings) b.trigger.reset();
        // Raised under the same lock as the copy, so the revision in an event belongs to exactly
        // the contents sent with it.
        ++state.status.revision;
        copy = state.status;
    }
    emit_portal_shortcuts_changed(app, copy);
    return copy;
}

void cancel_portal_request(const fw::App& app) {
    auto* controller = app.state<Controller>();
    if (!controller) return;
    controller->startup_cancel.cancel();
    std::lock_guard lock(controller->pending_mutex);
    if (controller->pending_setup) controller->pending_setup->cancel();
}

void release_portal_operation(Controller& controller) {
    {
        std::lock_guard lock(controller.pending_mutex);
        // The token is dropped before the flag below is cleared. If the flag went first, a new
        // update could store its own token and have it cancelled here.
        if (auto token = std::exchange(controller.pending_setup, std::nullopt)) token->cancel();
    }
    controller.request_in_progress.store(false);
}

namespace {

// Runs release_portal_operation however the update ends.
struct RequestGuard {
    Controller& controller;
    ~RequestGuard() { release_portal_operation(controller); }
};

bool library_has_focus(const fw::App& app, const std::string& label) {
    auto window = app.window(label);
    // A missing window and a failed focus query both count as not focused.
    if (!window) return false;
    auto focused = window->is_focused();
    return focused.ok() && focused.value();
}

}  // namespace

Result<std::string, std::string> update_portal_shortcuts(const fw::App& app, const std::string& label,
                                                          const std::string& operation_text) {
    if (label != "library") return err(std::string("This command is unavailable from this window."));
    PortalOperation operation = TRY(parse_portal_operation(operation_text));
    if ((operation == PortalOperation::setup || operation == PortalOperation::configure) &&
        !library_has_focus(app, label))
        return err(std::string(kOpenSettingsFirst));
    auto* controller = app.state<Controller>();
    if (!controller || !controller->operations) return err(std::string(kUnavailableHere));
    bool expected = false;
    if (!controller->request_in_progress.compare_exchange_strong(expected, true))
        return err(std::string(kAlreadyInProgress));
    // Created only after the exchange succeeded, so a caller refused with kAlreadyInProgress
    // cannot release the hold of the update that is running.
    RequestGuard guard{*controller};

    fw::CancellationToken cancel;
    if (operation == PortalOperation::setup) {
        std::lock_guard lock(controller->pending_mutex);
        // Only a setup publishes its token, so cancel_portal_request leaves a running configure,
        // refresh or disconnect alone.
        controller->pending_setup = cancel;
    }
    auto [reply_tx, reply_rx] = fw::oneshot<PortalReply>();
    auto& inbox = *controller->operations;
    // A failed send returns at once, as no reply could follow; the guard still frees the slot.
    if (!inbox.sender.try_send(PortalOperationRequest{cancel, std::move(reply_tx), operation}).ok())
        return err(std::string(kCouldNotUpdate));
    inbox.wakeup->poke();
    auto reply = reply_rx.recv();
    if (!reply.ok()) return err(std::string(kCouldNotUpdate));
    if (auto* text = std::get_if<std::string>(&reply.value())) return err(std::move(*text));
    return records::serialize_portal_shortcuts_status(std::get<PortalShortcutStatus>(reply.value()));
}

}  // namespace vexo::portal
