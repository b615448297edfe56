#include "vexo/src/commands/app_commands.h"

#include "framework/base/log.h"
#include "vexo/src/commands/caller_window.h"

namespace vexo::app_commands {
namespace {

constexpr std::size_t kFrontendLogBytes = 4096;

std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

void log_frontend_error(commands::Call& call) {
    auto message = call.string_arg("message");
    if (!message.ok()) return call.reject(message.error());
    namespace cw = caller_window;
    const std::string& label = call.label();
    bool accepted = cw::is_one_of(label, {"toast", "ripple", "library", "overlay", "confirm", "countdown",
                                          "control-panel", "recording-region"}) ||
                    cw::has_prefix(label, cw::kViewerPrefix) || cw::has_prefix(label, cw::kEditorPrefix);
    if (!accepted) return call.reject(std::string(cw::kUnavailable));
    if (!log::disabled_entirely())
        log::error("vexo_lib::commands", "[frontend] {}", frontend_log_text(message.value()));
    call.resolve_null();
}

void quit_app(commands::Call& call) {
    call.app().exit(0);
    call.resolve_null();
}

constexpr commands::Command kTable[] = {
    {"log_frontend_error", commands::CommandKind::sync, log_frontend_error},
    {"quit_app", commands::CommandKind::inline_, quit_app},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

std::string frontend_log_text(std::string_view message) {
    std::string out;
    out.reserve(std::min(message.size(), kFrontendLogBytes));
    for (std::size_t i = 0; i < message.size();) {
        auto lead = static_cast<unsigned char>(message[i]);
        std::size_t n = std::min(utf8_length(lead), message.size() - i);
        if (out.size() + n > kFrontendLogBytes) break;
        // C1 controls U+0080..U+009F are the two-byte sequences C2 80..C2 9F.
        bool control = lead < 0x20 || lead == 0x7F ||
                       (n == 2 && lead == 0xC2 && static_cast<unsigned char>(message[i + 1]) <= 0x9F);
        if (control) out.push_back(' ');
        else out.append(message.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace vexo::app_commands
