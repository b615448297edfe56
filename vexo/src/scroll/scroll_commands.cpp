/*
 * Each command here parses its arguments first, then finds its session, and only then acts; TRY
 * leaves on the first error, so a bad argument changes nothing. A start hands the overlay's
 * selection to start_scroll_session, while the status, cancel, finish and move calls pass through
 * scroll_session_for_window, which ties the caller to one running session. Results go back through
 * the call, either as a finished answer or as JSON written in place. The table at the end joins
 * the command names to their handlers.
 */
#include "vexo/src/scroll/scroll_commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "framework/screen.h"
#include "vexo/records/recording.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/scroll/scroll_capture.h"
#include "vexo/src/scroll/scroll_context.h"
#include "vexo/src/scroll/scroll_panel.h"
#include "vexo/src/scroll/scroll_session.h"

namespace vexo::scroll_commands {
namespace {

using capture::read_rect;

// These two give the reader's member functions the plain function shape that the argument calls
// take.
Result<double, json::Error> read_real(const json::Reader& r, const json::Node& n) { return r.real(n); }
Result<std::uint64_t, json::Error> read_u64(const json::Reader& r, const json::Node& n) { return r.integer<std::uint64_t>(n); }

Result<records::Uuid, std::string> uuid_arg(commands::Call& call, std::string_view key) {
    auto text = TRY(call.string_arg(key));
    auto id = records::Uuid::parse(text);
    // The message names both the key and the command, so a caller sending several arguments learns
    // which one was bad.
    if (!id) return err(fmt::format("invalid args `{}` for command `{}`: not a UUID", key, call.command()));
    return *id;
}

// The stitcher's preview as the record the page reads; none when the panel already holds it.
std::optional<records::ScrollDetailPreview> preview_record(const core::ScrollCaptureStatus& s,
                                                           std::optional<std::uint64_t> held) {
    const auto& p = s.detail_preview;
    // The test is for equality, not order: with the session at generation 4, a held 4 sends
    // nothing, while 3, 5 or no held value sends the preview.
    if (!p || (held && *held == s.preview_generation)) return std::nullopt;
    return records::ScrollDetailPreview{p->image, p->revision, p->left, p->top, p->width, p->height, p->display_scale};
}

// Percent-decoding with "+" as a space, for the panel's own address.
std::string form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A percent sign is an escape only with two hex digits behind it. In "%41" i + 2 is 2,
        // below the size 3, and the result is "A"; "%4" and "%zz" are copied as they stand.
        // Testing the digits first also keeps std::stoi from throwing.
        if (s[i] == '+') out += ' ';
        else if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else out += s[i];
    }
    return out;
}

// The caller must be the control panel of this very session, by its label and by its address.
Result<std::shared_ptr<ScrollCaptureSession>, std::string> scroll_session_for_window(const ScrollContext& ctx,
                                                                                    commands::Call& call,
                                                                                    const records::Uuid& id) {
    if (call.label() != "scroll-capture") return err(std::string("This command is unavailable from this window."));
    const std::string wanted = id.to_string();
    const auto url = ctx.windows.panel_url();
    if (!url) return err(std::string(scroll::kNoLongerActive));
    // The views below point into the string held by url, which therefore has to live until the
    // loop ends.
    std::string_view query(*url);
    if (auto q = query.find('?'); q != std::string_view::npos) query.remove_prefix(q + 1);
    else query = {};
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // A piece without an equals sign is a key with an empty value: substr up to npos takes the
        // whole piece.
        auto eq = piece.find('=');
        if (form_decode(piece.substr(0, eq)) != "sessionId") continue;
        // The comparison is with the text to_string gives, so the address must carry the id in
        // that same form. A sessionId with another value is passed over, and a later one may still
        // match.
        if (form_decode(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1)) != wanted) continue;
        // A matching address is not enough, since the panel can outlast its session; the state
        // must still know the id.
        if (auto session = scroll::scroll_session_by_id(ctx.state, id)) return session;
        break;
    }
    return err(std::string(scroll::kNoLongerActive));
}

Result<void, std::string> start_scroll_capture(commands::Call& call) {
    auto id = TRY(uuid_arg(call, "captureId"));
    auto selection = TRY(call.arg<capture::SelectionRect>("selection", read_rect));
    // A failed start travels through the answer too, so the empty result below only says that the
    // arguments were good.
    call.answer(scroll::start_scroll_session(scroll_context(call.app()), call.label(), id, selection));
    return {};
}

Result<void, std::string> scroll_capture_status(commands::Call& call) {
    auto id = TRY(uuid_arg(call, "sessionId"));
    // The generation of the preview the panel shows: the data URL is sent only when it is newer.
    auto held = TRY(call.optional_arg<std::uint64_t>("previewGeneration", read_u64));
    auto session = TRY(scroll_session_for_window(scroll_context(call.app()), call, id));
    // Every field is written from this one snapshot, so the previewGeneration sent is the one
    // preview_record compared with the held value.
    const core::ScrollCaptureStatus s = session->status->snapshot();
    call.resolve_with([&](json::Writer& w) {
        w.begin_object();
        w.key("sessionId").string(id.to_string());
        w.key("phase").string(core::scroll_phase_name(s.phase));
        w.key("width").u64(s.width);
        w.key("height").u64(s.height);
        w.key("revision").u64(s.revision);
        w.key("frames").u64(s.frames);
        records::serialize_scroll_detail_preview(w, preview_record(s, held));
        w.key("previewGeneration").u64(s.preview_generation);
        w.key("viewportTop").u64(s.viewport_top);
        w.key("viewportHeight").u64(s.viewport_height);
        w.key("contentOrigin").i64(s.content_origin);
        w.key("canSavePartial").boolean(s.can_save_partial);
        w.key("leftOut").u64(s.left_out);
        records::serialize_message_field(w, s.message);
        w.end_object();
    });
    return {};
}

Result<void, std::string> cancel_scroll_capture(commands::Call& call) {
    auto id = TRY(uuid_arg(call, "sessionId"));
    auto session = TRY(scroll_session_for_window(scroll_context(call.app()), call, id));
    // Held across the whole cancel; it is the same mutex under which the move command reads
    // cancelled and saving.
    std::lock_guard lock(session->mutex);
    call.answer(scroll::cancel_scroll_session(*session));
    return {};
}

Result<void, std::string> finish_scroll_capture(commands::Call& call) {
    auto id = TRY(uuid_arg(call, "sessionId"));
    auto partial = TRY(call.bool_arg("allowPartial"));
    auto pin = TRY(call.bool_arg("pinOnTop"));
    auto session = TRY(scroll_session_for_window(scroll_context(call.app()), call, id));
    // The shared pointer itself is passed on, and this handler holds no session lock here, in
    // contrast to cancel.
    call.answer(scroll::finish_scroll_session(session, partial, pin));
    return {};
}

// Moves the panel to the allowed place nearest to the requested one: on its display, clear of the
// selection.
Result<void, std::string> move_scroll_capture_panel(commands::Call& call) {
    auto id = TRY(uuid_arg(call, "sessionId"));
    auto x = TRY(call.arg<double>("x", read_real));
    auto y = TRY(call.arg<double>("y", read_real));
    const ScrollContext ctx = scroll_context(call.app());
    auto found = TRY(scroll_session_for_window(ctx, call, id));
    ScrollCaptureSession& s = *found;
    {
        // The lock covers only the two flags and is let go before the window moves.
        std::lock_guard lock(s.mutex);
        if (s.cancelled || s.saving) return err(std::string(scroll::kNoLongerActive));
    }
    const scroll::ScrollPanelBounds bounds{s.display_x,     s.display_y,       s.display_width,    s.display_height,
                                           s.selection_x,   s.selection_y,     s.selection_width,  s.selection_height,
                                           s.panel_width,   s.panel_height,    s.display_scale};
    auto place = scroll::scroll_panel_move(bounds, x, y);
    if (!place) return err(std::string(scroll::kPanelCannotMove));
    // The answer is in physical pixels.
    TRY(ctx.windows.move_panel(place->first, place->second, s.display_scale));
    // The page gets the place the panel was given, which can differ from the x and y it asked for.
    call.resolve_with([&](json::Writer& w) {
        w.begin_object().key("x").i64(place->first).key("y").i64(place->second).end_object();
    });
    return {};
}

// start_scroll_session blocks, so its command is async, as is finish; the other three are sync.
constexpr commands::Command kTable[] = {
    {"start_scroll_capture", commands::CommandKind::async, start_scroll_capture},
    {"scroll_capture_status", commands::CommandKind::sync, scroll_capture_status},
    {"finish_scroll_capture", commands::CommandKind::async, finish_scroll_capture},
    {"cancel_scroll_capture", commands::CommandKind::sync, cancel_scroll_capture},
    {"move_scroll_capture_panel", commands::CommandKind::sync, move_scroll_capture_panel},
};

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole run.
std::span<const commands::Command> table() { return kTable; }

}  // namespace vexo::scroll_commands
