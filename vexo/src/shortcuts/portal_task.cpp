/*
 * Runs the portal shortcuts as a single long-lived task on Wayland sessions. Startup marks the
 * shared status as checking, hands the controller the sending end of a request channel, and spawns
 * the task, which looks for the portal and restores a session if the stored switch is on. It then
 * loops, taking one request or one portal signal per round and finishing it before looking again,
 * so the connection slot and the set of held ids need no lock. The status is shared with other
 * code and is read and written under its mutex. Once the request channel is closed, the task
 * closes the connection and ends.
 */
#include "vexo/src/shortcuts/portal_task.h"

#include <random>
#include <set>

#include "framework/base/log.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/util/app_handles.h"
#include "vexo/src/shortcuts/portal_session.h"

namespace vexo::portal {
namespace {

using namespace std::chrono_literals;
using Event = PortalShortcutEvent;

struct TaskState {
    PortalActionRunner run;
    PortalContext ctx;
    fw::Receiver<PortalOperationRequest> inbox;
    ConnectionSlot slot;
    // Ids whose activation was accepted and whose release has not arrived yet. Cleared whenever
    // bindings or session may change, since a leftover id would swallow the next press.
    std::set<std::string> held_shortcuts;
};

// An id other than these three is logged and otherwise ignored.
void run_action(const TaskState& t, const std::string& id) {
    log::info(kPortalLogTarget, "[portal-shortcuts] pressed id={}", id);
    using records::ShortcutAction;
    if (id == "capture") t.run(t.ctx.app, ShortcutAction::Capture);
    else if (id == "pause-resume") t.run(t.ctx.app, ShortcutAction::RecordingPauseResume);
    else if (id == "stop") t.run(t.ctx.app, ShortcutAction::RecordingStop);
}

// An activation counts only while the shortcuts are active and its binding has a trigger.
bool activation_counts(SharedStatus& state, const std::string& id) {
    std::lock_guard lock(state.mutex);
    if (state.status.status != PortalSessionState::Active) return false;
    for (const auto& b : state.status.bindings)
        if (b.id == id) return b.trigger.has_value();
    // An id with no binding in the status is refused too.
    return false;
}

fw::Task<void> handle_event(TaskState& t, Result<Event, PortalError> outcome) {
    // A failed signal read is handled like a closed session.
    Event event = outcome.ok() ? outcome.value() : Event{Event::Kind::Closed, {}};
    switch (event.kind) {
        case Event::Kind::Activated:
            if (!activation_counts(*t.ctx.state, event.id)) co_return;
            // Insertion succeeds only for an id not yet held, so two activations of "stop" without
            // a release between them run the action once.
            if (t.held_shortcuts.insert(event.id).second) run_action(t, event.id);
            co_return;
        case Event::Kind::Deactivated: t.held_shortcuts.erase(event.id); co_return;
        case Event::Kind::ShortcutsChanged:
            t.held_shortcuts.clear();
            co_await refresh_portal_shortcuts(t.ctx, t.slot);
            co_return;
        case Event::Kind::Closed:
            t.held_shortcuts.clear();
            // This also stores the switch as off, so the next start does not recreate the session
            // by itself.
            co_await close_disabled(t.ctx, PortalSessionState::Closed, t.slot);
            co_return;
        case Event::Kind::Other: co_return;
    }
}

// Opens the desktop's own shortcut settings for the session (version 2 and later).
fw::Task<Result<void, PortalError>> configure_attempt(TaskState& t) {
    // The caller must have checked that the slot holds a connection.
    PortalConnection& portal = *t.slot;
    if (portal.version < 2) co_return err(PortalError::of(PortalError::Kind::InvalidResponse));
    if (!portal.session) co_return err(PortalError::of(PortalError::Kind::Closed));
    // g_variant_new consumes the builder through its a{sv} format, so it needs no separate
    // clearing.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    auto call = portal.connection->call(portal.portal_owner, portal.shortcuts.path, portal.shortcuts.interface,
                                        "ConfigureShortcuts",
                                        g_variant_new("(osa{sv})", portal.session->handle.c_str(), "", &options),
                                        nullptr);
    // Two layers come back: an empty optional means five seconds passed, while an inner error
    // means the call itself failed.
    auto outcome = co_await await_call(*t.ctx.wakeup, *call, Clock::now() + 5s);
    if (!outcome) co_return err(PortalError::of(PortalError::Kind::TimedOut));
    if (!outcome->ok()) co_return err(PortalError::call(outcome->error()));
    co_return Result<void, PortalError>{};
}

// Carries out one request and answers it once, with either an error text or a status copy taken
// after the operation. Setup and refresh set no error here, so their outcome shows only in that
// status.
fw::Task<void> handle_request(TaskState& t, PortalOperationRequest request) {
    std::optional<std::string> error;
    switch (request.operation) {
        case PortalOperation::setup:
            t.held_shortcuts.clear();
            co_await create_portal_session(t.ctx, t.slot, request.cancel);
            break;
        case PortalOperation::configure: {
            if (!t.slot) {
                error = std::string(kUnavailableHere);
                break;
            }
            auto attempt = co_await configure_attempt(t);
            if (attempt.ok()) break;
            log::warn(kPortalLogTarget, "[portal-shortcuts] configuration UI unavailable: {}", attempt.error().display());
            // The status is brought up to date even though the reply will be the error.
            co_await refresh_portal_shortcuts(t.ctx, t.slot);
            error = std::string(kCouldNotConfigure);
            break;
        }
        case PortalOperation::refresh: co_await refresh_portal_shortcuts(t.ctx, t.slot); break;
        case PortalOperation::disconnect:
            // The switch is stored first: if that fails, the session and held ids stay as they
            // were and only the error goes back.
            if (!write_portal_shortcuts_file(portal_config_folder(), false).ok()) {
                error = std::string(kCouldNotSave);
                break;
            }
            t.held_shortcuts.clear();
            co_await close_portal_with_status(t.ctx, PortalSessionState::Ready, t.slot);
            break;
    }
    if (error) (void)request.reply.send(std::move(*error));
    else (void)request.reply.send(copy_status(*t.ctx.state));
}

fw::Task<void> portal_shortcuts_task(PortalActionRunner run, fw::App app, std::shared_ptr<SharedStatus> state,
                                     fw::Receiver<PortalOperationRequest> inbox, fw::CancellationToken startup_cancel,
                                     std::shared_ptr<Wakeup> wakeup) {
    TaskState t{run, PortalContext{app, std::move(state), std::move(wakeup)}, std::move(inbox), std::nullopt, {}};
    bool enabled = read_portal_shortcuts_file(portal_config_folder());
    t.slot = co_await check_portal_availability(t.ctx);
    // Requests sent during this startup wait in the channel until the loop begins.
    if (enabled && t.slot) co_await create_portal_session(t.ctx, t.slot, startup_cancel);

    std::minstd_rand rng{std::random_device{}()};
    for (;;) {
        std::optional<PortalOperationRequest> request;
        std::optional<Result<Event, PortalError>> event;
        bool closed = false;
        auto look_at_inbox = [&] {
            auto next = t.inbox.try_recv();
            // An empty inbox also yields an error, but only the closed one ends the task.
            if (next.ok()) request = std::move(next).value();
            else closed = next.error() == fw::ChannelError::closed;
        };
        // Neither source is preferred: the first one looked at is drawn anew on every wake-up.
        if (rng() & 1) {
            look_at_inbox();
            if (!request && !closed) event = poll_portal_signals(t.slot);
        } else {
            // The inbox is left untouched when a signal was found, so no request is taken out and
            // then dropped.
            event = poll_portal_signals(t.slot);
            if (!event) look_at_inbox();
        }
        if (request) {
            co_await handle_request(t, std::move(*request));
        } else if (event) {
            co_await handle_event(t, std::move(*event));
        } else if (closed) {
            // The exchange empties the slot before the connection is moved into the close.
            if (auto connection = std::exchange(t.slot, std::nullopt))
                co_await close_portal_session(*t.ctx.wakeup, std::move(*connection));
            co_return;
        } else {
            // Reached only when both sources had nothing; there is no deadline, so the task sleeps
            // until the wakeup is signalled.
            co_await t.ctx.wakeup->wait_until(std::nullopt);
        }
    }
}

}  // namespace

void start_portal_shortcuts(const fw::App& app, PortalActionRunner run) {
    Controller& controller = *app.state<Controller>();
    init_portal_controller(controller);
    // Without Wayland the controller is initialised but gets no request channel, and no task is
    // started.
    if (!platform::is_wayland_session()) return;
    {
        // Set before the task is spawned, so it cannot overwrite a status the task has already
        // reported.
        std::lock_guard lock(controller.state->mutex);
        controller.state->status.status = PortalSessionState::Checking;
    }
    auto wakeup = std::make_shared<Wakeup>();
    auto [sender, receiver] = fw::channel<PortalOperationRequest>(8);
    controller.operations.emplace(std::move(sender), wakeup);
    (void)app::runtime(app).spawn(
        portal_shortcuts_task(run, app, controller.state, std::move(receiver), controller.startup_cancel, wakeup));
}

}  // namespace vexo::portal
