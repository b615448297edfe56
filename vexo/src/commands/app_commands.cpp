/*
 * Answers application-level commands of the page: error reports for the log, facts about the build
 * and platform, opening pages and the library, and quitting. The table ties each command name to a
 * handler and a kind. A handler that can fail either resolves the call itself or returns a text as
 * the error, and the restricted ones compare the caller's label before they act. Error reports
 * pass through frontend_log_text, which cleans and shortens them before they are logged.
 */
#include "vexo/src/commands/app_commands.h"

#include "framework/base/log.h"
#include "vexo/config/deployment.h"
#include "vexo/src/page/shell_port.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/media/linux_media.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/settings/preferences.h"

namespace vexo::app_commands {
namespace {

constexpr std::size_t kFrontendLogBytes = 4096;

// Takes the length from the lead byte alone: 0xE2 masked with 0xF0 gives 0xE0, so 3. The following
// bytes are not looked at, and a byte that fits no shorter pattern counts as 4, so the caller must
// still cap the result at the bytes it has.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

Result<void, std::string> log_frontend_error(commands::Call& call) {
    const std::string message = TRY(call.string_arg("message"));
    namespace cw = caller_window;
    const std::string& label = call.label();
    // Accepts the listed labels and those that begin with the viewer or editor prefix. Another
    // caller is refused before its text reaches the log.
    bool accepted = cw::is_one_of(label, {"toast", "ripple", "library", "overlay", "confirm", "countdown",
                                          "control-panel", "recording-region"}) ||
                    cw::has_prefix(label, cw::kViewerPrefix) || cw::has_prefix(label, cw::kEditorPrefix);
    if (!accepted) return err(std::string(cw::kUnavailable));
    // When logging is off altogether the text is not even prepared, and the page still gets its
    // null answer.
    if (!log::disabled_entirely()) log::error("vexo_lib::commands", "[frontend] {}", frontend_log_text(message));
    call.resolve_null();
    return {};
}

void is_portable_build(commands::Call& call) { call.resolve_json("false"); }

void platform_capabilities(commands::Call& call) {
    bool wayland = platform::is_wayland_session();
    bool video_editing = media::check_export_plugins();
    // Both audio answers rest on the same GStreamer element check; video editing has a check of
    // its own for the export plugins.
    bool system_audio = media::check_gstreamer_elements();
    bool microphone = media::check_gstreamer_elements();
    call.resolve_with([&](json::Writer& w) {
        w.begin_object();
        // Scrolling capture is the reverse of the session test: a Wayland session reports false.
        // The values written as literals do not depend on the machine.
        w.key("scrollingCapture").boolean(!wayland).key("recording").boolean(true).key("localOcr").boolean(true);
        w.key("systemAudio").boolean(system_audio).key("microphone").boolean(microphone);
        w.key("clickHighlights").boolean(false).key("videoEditing").boolean(video_editing);
        w.key("videoSpeedEditing").boolean(false).key("videoEffectsEditing").boolean(false);
        w.key("videoAnnotationsEditing").boolean(false).key("videoExportPresets").boolean(true);
        w.key("manualUpdates").boolean(true).end_object();
    });
}

// Which of the project's two pages this build was given an address for: About shows a button
// only for those.
void get_about_pages(commands::Call& call) {
    // The addresses stay on this side; the page learns only whether each one is set.
    call.resolve_with([&](json::Writer& w) {
        w.begin_object().key("releasePage").boolean(!config::deployment::release_page_url.empty());
        w.key("projectPage").boolean(!config::deployment::project_page_url.empty()).end_object();
    });
}

// Opens a page whose address the build was given; a build without one refuses like a failed start.
Result<void, std::string> open_page(std::string_view address) {
    if (address.empty()) return err(std::string("no address is configured for this build"));
    return preferences::open_with_system(address);
}

Result<void, std::string> open_release_page(commands::Call& call) {
    // The cause goes to the log, while the page gets a fixed sentence. An address that is not
    // configured takes this same path.
    if (auto opened = open_page(config::deployment::release_page_url); !opened) {
        log::warn("vexo_lib::updates", "[updates] could not open release page: {}", opened.error());
        return err(std::string("Couldn't open the update page."));
    }
    call.resolve_null();
    return {};
}

Result<void, std::string> open_project_page(commands::Call& call) {
    if (call.label() != caller_window::kLibrary) return err(std::string(caller_window::kUnavailable));
    if (auto opened = open_page(config::deployment::project_page_url); !opened) {
        log::warn("vexo_lib::updates", "Could not open project page: {}", opened.error());
        return err(std::string("Couldn't open the project page."));
    }
    call.resolve_null();
    return {};
}

Result<void, std::string> open_library(commands::Call& call) {
    if (!caller_window::is_one_of(call.label(), {caller_window::kLibrary, caller_window::kToast}))
        return err(std::string(caller_window::kUnavailable));
    // A failure to show the window leaves through TRY as the command's error, so null is answered
    // only after the call succeeded.
    TRY(shell_port(call.app()).show_library_window("recording-error-recovery"));
    call.resolve_null();
    return {};
}

Result<void, std::string> open_settings(commands::Call& call) {
    // The recovery action is read and not acted on: this platform has no settings to open.
    TRY(call.string_arg("action"));
    call.resolve_null();
    return {};
}

void quit_app(commands::Call& call) {
    call.app().exit(0);
    call.resolve_null();
}

constexpr commands::Command kTable[] = {
    {"log_frontend_error", commands::CommandKind::sync, log_frontend_error},
    {"quit_app", commands::CommandKind::inline_, quit_app},
    {"is_portable_build", commands::CommandKind::sync, is_portable_build},
    {"platform_capabilities", commands::CommandKind::sync, platform_capabilities},
    {"get_about_pages", commands::CommandKind::sync, get_about_pages},
    {"open_release_page", commands::CommandKind::sync, open_release_page},
    {"open_project_page", commands::CommandKind::sync, open_project_page},
    {"open_library", commands::CommandKind::sync, open_library},
    {"open_settings", commands::CommandKind::sync, open_settings},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

// Walks the message one character at a time, copying whole characters and writing a single space
// in place of each control character.
std::string frontend_log_text(std::string_view message) {
    std::string out;
    out.reserve(std::min(message.size(), kFrontendLogBytes));
    for (std::size_t i = 0; i < message.size();) {
        auto lead = static_cast<unsigned char>(message[i]);
        // Capped at the bytes left, so a sequence cut off at the end is not read past it. A lone
        // C2 as the last byte gives min(2, 1) = 1, and the C1 test below then skips message[i +
        // 1].
        std::size_t n = std::min(utf8_length(lead), message.size() - i);
        // Tested before writing, which keeps characters whole: with 4094 bytes written, a
        // three-byte character would make 4097, so the loop ends and the text stays at 4094 bytes.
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
