// The preference and status commands of the shell: the annotation tools' appearance, the
// recording options, the recorder's state and save jobs, the recording control panel's placement,
// the microphone support check, the interface language and the dock setting.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "vexo/src/page/commands.h"

namespace vexo::preference_commands {

inline constexpr std::string_view kAppearanceNotSaved = "The annotation preferences could not be saved.";
inline constexpr std::string_view kRecordingOptionsNotSaved = "The recording preferences could not be saved.";
inline constexpr std::string_view kInvalidLanguage = "Invalid language.";
inline constexpr std::string_view kLanguageNotSaved = "Could not save the language preference.";

std::span<const commands::Command> table();

}  // namespace vexo::preference_commands
