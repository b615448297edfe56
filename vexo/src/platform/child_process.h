// Outside helper programs (grim, hyprctl): run with no standard input, both outputs collected, and
// killed once their time limit passes, so a hung helper never holds up a capture.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "framework/base/result.h"

namespace vexo::platform {

struct ChildOutput {
    bool success = false;   // exited normally with status 0
    std::string status;     // "exit status: 1", "signal: 9 (SIGKILL)"
    std::string out, err;
};

// Starts `argv` (looked up on PATH) and waits at most `limit` for it. Errors: the program could not
// be started (the operating system's text), or the limit passed (the child is killed first).
Result<ChildOutput, std::string> run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

inline constexpr std::string_view kChildTimedOut = "timed out";

}  // namespace vexo::platform
