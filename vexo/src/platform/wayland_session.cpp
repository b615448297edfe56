/*
 * Reads only environment variables and contacts no display server; an empty WAYLAND_DISPLAY counts
 * as unset, so WAYLAND_SOCKET and then XDG_SESSION_TYPE decide.
 */
#include "vexo/src/platform/wayland_session.h"

#include <strings.h>

#include <cstdlib>
#include <initializer_list>

namespace vexo::platform {

bool is_wayland_session() {
    for (const char* name : {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type && strcasecmp(type, "wayland") == 0;
}

}  // namespace vexo::platform
