// The overlay's microphone commands: list_microphone_devices (the sound server's inputs) and
// microphone_check (a live level meter sent to the page's channel). Both serve only a window of the
// active capture session; the measuring and the listing run on the blocking pool.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "framework/runtime.h"
#include "vexo/src/commands/command_errors.h"
#include "vexo/src/page/commands.h"
#include "vexo/src/media/microphone.h"
#include "vexo/src/capture/capture_state.h"

namespace vexo::microphone_commands {

inline constexpr std::string_view kNoCaptureSession = command_errors::kNoCaptureSession;
inline constexpr std::string_view kChecksOnlyInCapture = "Microphone checks are only available in capture.";
inline constexpr std::string_view kDevicesOnlyInCapture = "Microphones are only available in capture.";
inline constexpr std::string_view kCheckAlreadyRunning = "A microphone check is already running.";

std::span<const commands::Command> table();

// {"device":…,"level":…}, compact.
std::string level_message_json(const media::LevelMessage& message);

// The body of microphone_check once its arguments are read: checks the calling window against the
// active capture session, admits one check at a time, and measures on the blocking pool until the
// check ends. `send` delivers one level message (JSON) to the page.
Result<void, std::string> run_microphone_check(CaptureState& state, fw::Runtime& runtime, std::string_view label,
                                               std::optional<std::string> device_id,
                                               std::function<void(std::string)> send);

// The body of list_microphone_devices: the input devices as a compact JSON array of {id, name}.
Result<std::string, std::string> list_microphone_devices(CaptureState& state, fw::Runtime& runtime,
                                                         std::string_view label);

}  // namespace vexo::microphone_commands
