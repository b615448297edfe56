// The error log: the one way to report a failure the user should see outside its window. Each
// report appends a line to errors.log in the data folder's "vexo/logs" and announces it with the
// event "error", once per distinct message for the life of the process (an error that offers to
// authorise screenshots is announced every time).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace vexo::error_log {

enum class RecoveryAction : std::uint8_t {
    open_settings = 0,
    quit_vexo = 1,
    open_input_monitoring_settings = 2,
    open_microphone_settings = 3,
    authorize_screenshot = 4,
};
std::string_view recovery_action_name(RecoveryAction action);  // "openSettings", …

// Every message recorded in this process run: managed state, which setup registers; before it
// every report is new.
struct SeenErrors {
    std::mutex mutex;
    std::set<std::string> messages;  // guarded by mutex
};

// "<UTC time with milliseconds> <message>[ [<action>]]\n". Every control character but tab is
// written as \u and four lower-case hex digits, so a message can never forge a line.
std::string log_line(std::string_view time, std::string_view message, std::optional<RecoveryAction> recovery);

// Appends the line and announces the error; never fails towards the caller.
void record_error(const fw::App& app, std::string message, std::optional<RecoveryAction> recovery);

}  // namespace vexo::error_log
