/*
 * Writes a reported failure to errors.log and decides whether to announce it as well. record_error
 * has log_line build the text and append_line put it on disk, then consults SeenErrors before
 * emitting the event. The outcome of the file work is not passed back, so a full disk does not
 * hold back the announcement. Trouble with the file goes to the process log, since record_error
 * would lead straight back here.
 */
#include "vexo/src/settings/error_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "vexo/records/time_text.h"
#include "vexo/src/page/events.h"
#include "vexo/src/settings/preferences.h"
#include "vexo/src/util/atomic_write.h"

namespace vexo::error_log {
namespace {

constexpr std::string_view kTarget = "vexo_lib::state";

bool is_log_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

void append_line(const std::string& line) {
    auto base = preferences::data_base();
    if (!base) return;
    auto folder = *base / "vexo" / "logs";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        log::warn(kTarget, "[error] could not create log directory {}: {}", folder.string(), ec.message());
        return;
    }
    auto file = folder / "errors.log";
    // Owner-only like every other file of the program: the lines may carry paths and texts.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // O_NOFOLLOW brings a symbolic link named errors.log here as well, with nothing written
    // through it.
    if (fd < 0) {
        log::warn(kTarget, "[error] could not write {}: {}", file.string(), std::strerror(errno));
        return;
    }
    struct stat st{};
    // The 0600 given to open counts only when the file is created; an existing file with 0644 is
    // cut down here (0644 & 0700 = 0600).
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
    if (const int e = core::write_all(fd, line); e != 0)
        log::warn(kTarget, "[error] could not append to {}: {}", file.string(),
                  e > 0 ? std::strerror(e) : "failed to write whole buffer");
    ::close(fd);
}

}  // namespace

std::string_view recovery_action_name(RecoveryAction action) {
    switch (action) {
        case RecoveryAction::open_settings: return "openSettings";
        case RecoveryAction::quit_vexo: return "quitVexo";
        case RecoveryAction::open_input_monitoring_settings: return "openInputMonitoringSettings";
        case RecoveryAction::open_microphone_settings: return "openMicrophoneSettings";
        case RecoveryAction::authorize_screenshot: return "authorizeScreenshot";
    }
    return "openSettings";
}

std::string log_line(std::string_view time, std::string_view message, std::optional<RecoveryAction> recovery) {
    std::string line(time);
    line += ' ';
    for (std::size_t i = 0; i < message.size(); ++i) {
        auto byte = static_cast<unsigned char>(message[i]);
        // C1 controls U+0080..U+009F are the two-byte sequences C2 80..C2 9F.
        auto next = i + 1 < message.size() ? static_cast<unsigned char>(message[i + 1]) : 0;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            line += fmt::format("\\u{:04x}", next);
            ++i;
        } else if (is_log_control(byte)) {
            line += fmt::format("\\u{:04x}", byte);
        } else {
            line += message[i];
        }
    }
    if (recovery) line += fmt::format(" [{}]", recovery_action_name(*recovery));
    line += '\n';
    return line;
}

void record_error(const fw::App& app, std::string message, std::optional<RecoveryAction> recovery) {
    append_line(log_line(records::rfc3339_now_utc_millis(), message, recovery));
    bool is_new = true;
    if (auto* seen = app.state<SeenErrors>()) {
        std::lock_guard lock(seen->mutex);
        // Lookup and insertion share one lock, so of two threads with the same message just one
        // sees it as new.
        is_new = seen->messages.insert(message).second;
    }
    // The action is not part of the key: a known message with a different action stays quiet
    // unless that action is authorize_screenshot.
    if (is_new || recovery == RecoveryAction::authorize_screenshot) {
        std::optional<std::string_view> name;
        if (recovery) name = recovery_action_name(*recovery);
        events::emit_error(app, message, name);
    } else {
        log::info(kTarget, "[error] suppressed duplicate banner: {}", message);
    }
}

}  // namespace vexo::error_log
