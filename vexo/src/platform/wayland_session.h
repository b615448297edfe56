// Whether the desktop session is Wayland: WAYLAND_DISPLAY or WAYLAND_SOCKET set and not empty, or
// XDG_SESSION_TYPE "wayland" in any letter case.
#pragma once

namespace vexo::platform {

bool is_wayland_session();

}  // namespace vexo::platform
