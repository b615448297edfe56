// The desktop portal's Screenshot request: one non-interactive request on the session bus, its
// Response taken only from the bus name that owns the portal, under a time limit.
#pragma once

#include <chrono>
#include <string>

#include "framework/base/result.h"
#include "vexo/src/platform/portal_client.h"

namespace vexo::platform {

// The time limit of a portal request, and of the whole ScreenCast handshake (120 s; a test build
// may shorten it with VEXO_TEST_PORTAL_TIMEOUT_MS).
std::chrono::milliseconds portal_time_limit();

inline constexpr std::string_view kPortalTimedOut =
    "Screen capture authorization timed out. Cancel the desktop dialog and try again.";

// The URI of the file the portal wrote, a portal failure, or none when `limit` passed first.
// Blocks the calling thread, which must not be the GUI main thread.
Result<std::string, PortalFailure> request_portal_screenshot(std::chrono::milliseconds limit, bool* timed_out);

}  // namespace vexo::platform
