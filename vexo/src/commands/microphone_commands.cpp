/*
 * Ties the overlay's microphone meter and device list to the active capture session. A request is
 * matched against the windows that session lists, then its slow part runs as a job on the blocking
 * pool while the command waits for the outcome. Two shared atomics coordinate the checks: a
 * running flag that admits one at a time, and a generation counter that a stop request raises to
 * end the current one.
 */
#include "vexo/src/commands/microphone_commands.h"

#include <algorithm>

#include "vexo/src/capture/capture_state.h"
#include "vexo/records/json/writer.h"
#include "vexo/src/util/app_handles.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/media/linux_audio.h"

namespace vexo::microphone_commands {
namespace {

bool lists_window(const ActiveCapture& session, std::string_view label) {
    return std::find(session.window_labels.begin(), session.window_labels.end(), label) !=
           session.window_labels.end();
}

Result<void, std::string> microphone_check_command(commands::Call& call) {
    const std::uint64_t id = TRY(call.arg<std::uint64_t>(
        "onLevel", [](const json::Reader& r, const json::Node& n) { return r.integer<std::uint64_t>(n); }));
    std::optional<std::string> device_id = TRY(call.optional_arg<std::string>(
        "deviceId", [](const json::Reader& r, const json::Node& n) { return r.string(n); }));
    const fw::App app = call.app();
    const std::string label = call.label();
    // The sender holds its own copies of the app handle, label and channel id, so the measuring
    // job does not reach back into `call`. This returns only once the check has ended, so the null
    // answer also tells the page that metering is over.
    TRY(run_microphone_check(capture_state(app), app::runtime(app), label, std::move(device_id),
                             [app, label, id](std::string message) { app.send_to_channel(label, id, std::move(message)); }));
    call.resolve_null();
    return {};
}

void list_microphone_devices_command(commands::Call& call) {
    call.answer(list_microphone_devices(capture_state(call.app()), app::runtime(call.app()), call.label()));
}

// The overlay's explicit stop: any running check ends within one pass.
Result<void, std::string> stop_microphone_check_command(commands::Call& call) {
    if (!caller_window::has_prefix(call.label(), caller_window::kOverlayPrefix))
        return err(std::string(kChecksOnlyInCapture));
    // The running check keeps the number it read at its start, say 4; raising the counter to 5
    // makes that number out of date.
    media::microphone_check_generation().fetch_add(1);
    call.resolve_null();
    return {};
}

constexpr commands::Command kCommands[] = {
    {"stop_microphone_check", commands::CommandKind::sync, stop_microphone_check_command},
    {"microphone_check", commands::CommandKind::async, microphone_check_command},
    {"list_microphone_devices", commands::CommandKind::async, list_microphone_devices_command},
};

}  // namespace

std::span<const commands::Command> table() { return kCommands; }

std::string level_message_json(const media::LevelMessage& message) {
    std::string out;
    json::Writer w(out);
    w.begin_object().key("device").string(message.device).key("level").real(message.level).end_object();
    return out;
}

Result<void, std::string> run_microphone_check(CaptureState& state, fw::Runtime& runtime, std::string_view label,
                                               std::optional<std::string> device_id,
                                               std::function<void(std::string)> send) {
    std::optional<ActiveCapture> session = active_capture(state);
    if (!session) return err(std::string(kNoCaptureSession));
    if (!lists_window(*session, label)) return err(std::string(kChecksOnlyInCapture));
    bool idle = false;
    // The exchange tests and sets the flag in one step, so of two simultaneous callers only one
    // gets through. It comes after the window checks because a refusal past this point would have
    // to clear the flag again.
    if (!media::microphone_check_running().compare_exchange_strong(idle, true))
        return err(std::string(kCheckAlreadyRunning));

    media::MicrophoneCheck check;
    check.device_id = std::move(device_id);
    // Read after the flag is won, so a stop that came earlier is already counted and does not end
    // this check.
    check.generation = media::microphone_check_generation().load();
    // The label is copied because `label` is only a view. The capture id ties the check to this
    // session, so a later session that reuses the label does not keep it going.
    check.still_current = [&state, window = std::string(label), id = session->capture_id] {
        return capture_window_is_active(state, window, id);
    };
    check.send = [send = std::move(send)](const media::LevelMessage& m) -> media::MediaResult<void> {
        send(level_message_json(m));
        return {};
    };
    auto outcome = runtime.spawn_blocking([check = std::move(check)] { return media::run_audio_level_task(check); }).wait();
    // After a panic the flag may already belong to a newer check, and clearing it here would let
    // another one in beside it.
    if (!outcome.ok()) {
        // A task that never ran did not clear the flag; one that ran cleared it on its way out.
        if (outcome.error().kind != fw::TaskError::Kind::panicked) media::microphone_check_running().store(false);
        return err(outcome.error().text());
    }
    if (!outcome.value()) return err(outcome.value().error().message);
    return {};
}

Result<std::string, std::string> list_microphone_devices(CaptureState& state, fw::Runtime& runtime,
                                                         std::string_view label) {
    std::optional<ActiveCapture> session = active_capture(state);
    if (!session || !lists_window(*session, label)) return err(std::string(kDevicesOnlyInCapture));
    auto listed = runtime.spawn_blocking([] { return media::list_audio_devices(); }).wait();
    // The outer result tells whether the job completed, the inner one whether the listing worked.
    // A listing without devices is a success and gives `[]`.
    if (!listed.ok()) return err(listed.error().text());
    if (!listed.value()) return err(listed.value().error().message);
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& device : listed.value().value())
        w.begin_object().key("id").string(device.id).key("name").string(device.name).end_object();
    w.end_array();
    return out;
}

}  // namespace vexo::microphone_commands
