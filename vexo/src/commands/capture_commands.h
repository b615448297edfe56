// The capture overlay's commands: start_capture (the overlay's own start, answering its capture),
// prepare_capture_annotation and confirm_capture (Done), cancel_capture, copy_capture_color and
// copy_text. The bodies are the capture flow's; this module decodes and answers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vexo/src/capture/capture_session.h"
#include "vexo/src/page/commands.h"

namespace vexo::capture_commands {

std::span<const commands::Command> table();

using capture::read_rect;

// "#" and six hexadecimal digits, upper-cased; none for anything else.
std::optional<std::string> capture_color_text(std::string_view hex);

}  // namespace vexo::capture_commands
