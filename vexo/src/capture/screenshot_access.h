// Screenshot access on desktops that guard screenshots: the library asks the Screenshot portal
// once, while it has the focus, so the desktop can record the user's grant; the picture the
// portal takes for it is not used. Excludes itself and a capture start through the capture
// start's phase.
#pragma once

#include <span>

#include "framework/base/result.h"
#include "vexo/src/capture/capture_context.h"
#include "vexo/src/page/commands.h"

namespace vexo::screenshot_access {

// Not on the main thread: waits for the portal's answer (up to its time limit).
Result<void, std::string> authorize_screenshot(const CaptureContext& ctx, std::string_view caller);

std::span<const commands::Command> table();

}  // namespace vexo::screenshot_access
