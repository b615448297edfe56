// Opening a QR code's link with the desktop's opener: "xdg-open" with the link as its one
// argument (never through a shell), output discarded, and a time limit after which the opener is
// stopped only if it is still the opener (the browser it may have become is left alone, and
// reaped when it ends).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "framework/base/result.h"

namespace vexo::recognition {

inline constexpr std::string_view kQrOpenFailed = "Could not open this link.";
inline constexpr std::chrono::milliseconds kLinkOpenerLimit{10000};

// Runs argv (looked up on PATH) and waits for it, polling every 25 ms, for at most `limit`.
Result<void, std::string> open_qr_link(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Kills the child only while its command line still names the opener; true once it is reaped.
bool stop_link_opener(pid_t pid);
// Waits for the child on a thread of its own, so a program the opener became is reaped when it
// ends instead of staying a zombie.
void reap_later(pid_t pid);

Result<void, std::string> open_link_with_xdg_open(const std::string& link);

}  // namespace vexo::recognition
