/*
 * Drives the desktop portal's ScreenCast handshake and then the capture; outside Wayland the
 * portal is skipped and the X11 capture runs instead. Control enters at connect_screencast, which
 * opens a session, hands it to select_screencast_source and closes it afterwards. The portal calls
 * have a fixed order: CreateSession yields the session path that SelectSources, Start and
 * OpenPipeWireRemote then take, and the last one yields the descriptor the capture reads from.
 * Blocking D-Bus work and the PipeWire capture run on the runtime's blocking pool while the
 * coroutines wait. The handshake steps share one deadline and the caller's stop flag, and that
 * same flag is passed on to the capture.
 */
#include "vexo/src/media/linux_media_screencast.h"

#include <gio/gunixfdlist.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/gobject_ref.h"
#include "vexo/src/platform/portal_screenshot.h"
#include "vexo/src/platform/session.h"

namespace vexo::media {
namespace {

using platform::PortalClient;
using platform::PortalFailure;
using platform::PortalLimits;
using platform::PortalStepError;
using platform::VariantRef;

constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// Close gets limits of its own: when a capture ends, the handshake's deadline may be long past and
// the stop flag may be set, and either would cut the call short.
constexpr auto kCloseLimit = std::chrono::seconds(2);

// Copied into each blocking job. The shared client keeps the connection alive until the last copy
// is gone, so Close can still go out on the connection that created the session.
struct ScreenCastSession {
    std::shared_ptr<PortalClient> client;
    std::string path;
};

// Turns a portal error into a MediaError so that TRY can pass it up; the label names the step for
// the message.
template <class T>
MediaResult<T> step(std::string_view label, Result<T, PortalStepError> r) {
    if (!r) return err(portal_step_error(label, r.error()));
    return std::move(r).value();
}

// True when the portal itself turned the request down. A time-out, a stop or a client-side failure
// is not a refusal and keeps its own text through portal_step_error.
bool refused(const PortalStepError& e) {
    return e.kind == PortalStepError::Kind::failed &&
           (e.failure.kind == PortalFailure::Kind::cancelled || e.failure.kind == PortalFailure::Kind::other);
}

// Returns a floating reference that the enclosing g_variant_new takes over, so callers must not
// unref it. One pair {"handle_token", "t1"} gives {'handle_token': <'t1'>}.
GVariant* token_options(std::initializer_list<std::pair<const char*, std::string>> tokens) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, token] : tokens) g_variant_builder_add(&b, "{sv}", key, g_variant_new_string(token.c_str()));
    return g_variant_builder_end(&b);
}

// Runs a blocking part of the portal path on the runtime's blocking pool and waits for it.
template <class F>
fw::Task<std::invoke_result_t<F&>> on_blocking_pool(fw::Runtime& runtime, F fn) {
    // fn moves into the job, so whatever it captured by value lives as long as the job does;
    // things captured by reference are the caller's to keep alive.
    auto job = runtime.spawn_blocking(std::move(fn));
    auto ended = co_await job.join();
    // Two layers of failure: this one means that the job itself did not end normally, while an
    // error returned by fn sits inside the value and passes through below. fn must therefore
    // return a result type that can hold a MediaError.
    if (!ended.ok()) co_return err(media_error(std::string(kRecorderWorkerPanicked), media_error(ended.error().text())));
    co_return std::move(ended).value();
}

// Connects to the ScreenCast interface (reading its version) and creates a session.
MediaResult<ScreenCastSession> open_screencast_session(const PortalLimits& limits) {
    constexpr std::string_view kConnect = "connect to ScreenCast", kCreate = "create ScreenCast session";
    auto client = TRY(step(kConnect, PortalClient::connect(limits)));
    // The version value is not looked at. The call has to succeed, though, so a portal without a
    // readable ScreenCast interface fails here under the connect label, before a session is
    // created.
    TRY(step(kConnect, client->call(kObject, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", kScreenCast, "version"), G_VARIANT_TYPE("(v)"), limits)));
    // The handle token goes both into the options and to request, and the two must match: the
    // portal builds the path of the request object, where its response arrives, from that token.
    // The session token shapes the session's path in the same way.
    const std::string token = PortalClient::fresh_token(), session_token = PortalClient::fresh_token();
    VariantRef results = TRY(step(
        kCreate, client->request(kScreenCast, "CreateSession",
                                 g_variant_new("(@a{sv})", token_options({{"handle_token", token},
                                                                          {"session_handle_token", session_token}})),
                                 token, limits)));
    // The path is worked out from our own token, then compared with the portal's answer.
    const std::string path = client->session_path(session_token);
    // Looked up without a type because both a string and an object path are accepted; the checks
    // that follow must come before g_variant_get_string, which is only valid on string-like
    // values.
    VariantRef handle(g_variant_lookup_value(results.get(), "session_handle", nullptr));
    if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                     g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)))
        return err(screencast_step_error(kCreate, {PortalFailure::Kind::client, "The portal's answer has no session handle."}));
    // Only the session this program asked for is used: the portal cannot hand it another one.
    if (path != g_variant_get_string(handle.get(), nullptr))
        return err(screencast_step_error(kCreate, {PortalFailure::Kind::client, "The portal answered with another session than the one requested."}));
    return ScreenCastSession{std::move(client), path};
}

// What the capture needs from the handshake: the descriptor of the PipeWire remote, owned here,
// and the node to read on that remote.
struct ChosenStream {
    core::UniqueFd remote;
    std::uint32_t node = 0;
};

// SelectSources, Start, the display check and OpenPipeWireRemote.
MediaResult<ChosenStream> choose_stream(const ScreenCastSession& session, const LinuxCaptureParameters& p,
                                        const PortalLimits& limits) {
    const char* path = session.path.c_str();
    const std::string select_token = PortalClient::fresh_token();
    auto selected = session.client->request(kScreenCast, "SelectSources",
                                            g_variant_new("(o@a{sv})", path, select_sources_options(select_token, p.show_pointer)),
                                            select_token, limits);
    // step() is not used here because a refusal gets a message of its own, with the portal's text
    // as its cause; other failures take the common wording.
    if (!selected) {
        if (refused(selected.error()))
            return err(media_error("ScreenCast source selection was cancelled or denied", media_error(selected.error().failure.text)));
        return err(portal_step_error("select ScreenCast sources", selected.error()));
    }
    // A fresh token again, as each request is answered on an object of its own.
    const std::string start_token = PortalClient::fresh_token();
    auto started = session.client->request(kScreenCast, "Start",
                                           g_variant_new("(os@a{sv})", path, "", token_options({{"handle_token", start_token}})),
                                           start_token, limits);
    if (!started) {
        if (refused(started.error()))
            return err(media_error("ScreenCast was cancelled or denied", media_error(started.error().failure.text)));
        return err(portal_step_error("authorize ScreenCast", started.error()));
    }
    // A missing list and a wrong count are told apart: no "streams" entry reads as cancelled or
    // denied, while a list of zero or of two streams asks for exactly one display.
    auto streams = screencast_streams(started->get());
    if (!streams) return err(media_error("ScreenCast was cancelled or denied", media_error("The portal's answer has no stream list.")));
    if (streams->size() != 1) return err(media_error("Select exactly one display for Linux recording."));
    // Refers into streams, which must stay alive and unchanged until the node is read at the end.
    const ScreenCastStream& stream = streams->front();
    // Checked before any PipeWire connection is opened for a monitor that is not the screenshot's.
    TRY(check_screencast_display({p.display.scale, p.display.x, p.display.y, p.display.width, p.display.height},
                                 stream.position, stream.size));

    constexpr std::string_view kOpen = "open the PipeWire stream";
    GUnixFDList* received = nullptr;
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    VariantRef reply = TRY(step(kOpen, session.client->call(kObject, kScreenCast, "OpenPipeWireRemote",
                                                            g_variant_new("(oa{sv})", path, &none),
                                                            G_VARIANT_TYPE("(h)"), limits, &received)));
    // Takes ownership of the list the call handed out; it is empty when the reply carried no
    // descriptors.
    const auto fds = fw::GRef<GUnixFDList>::adopt(received);
    // The "h" in the reply is an index into the descriptor list, not a descriptor. An answer of 0
    // means the first entry of the list.
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    GError* error = nullptr;
    // g_unix_fd_list_get returns a duplicate that the caller owns, so the descriptor stays open
    // after the list is released and has to end up in a UniqueFd.
    const int fd = fds ? g_unix_fd_list_get(fds.get(), index, &error) : -1;
    if (fd < 0) {
        PortalFailure f{PortalFailure::Kind::client, error ? error->message : "The portal's answer has no file descriptor."};
        if (error) g_error_free(error);
        return err(screencast_step_error(kOpen, f));
    }
    return ChosenStream{core::UniqueFd(fd), stream.node};
}

// Runs the handshake's steps on the session, then the capture task until the section ends.
fw::Task<MediaResult<void>> select_screencast_source(fw::Runtime& runtime, ScreenCastSession session,
                                                     LinuxCaptureParameters p, FrameSender sender,
                                                     const std::atomic<bool>& stop, PortalLimits limits) {
    // The job works on its own copies of the session and parameters; limits still points at the
    // caller's stop flag.
    auto choosing = on_blocking_pool(runtime, [session, p, limits] { return choose_stream(session, p, limits); });
    auto chosen = co_await std::move(choosing);
    if (!chosen) co_return err(std::move(chosen).error());
    PipeWireCaptureInput input{std::move(sender), p.selection, p.display.scale, std::move(chosen->remote), chosen->node,
                               p.display.width, p.display.height};
    // The capture has no time limit: the deadline and the stop watcher were the handshake's.
    auto capture = runtime.spawn_blocking([input = std::move(input), &stop]() mutable {
        return run_pipewire_capture(std::move(input), stop);
    });
    // stop is captured by reference, so it must outlive the job. Waiting for the join here keeps
    // this coroutine from finishing while the capture still runs.
    auto ended = co_await capture.join();
    if (!ended.ok()) co_return err(media_error("The PipeWire capture worker panicked", media_error(ended.error().text())));
    co_return std::move(ended).value();
}

}  // namespace

// For example, the label "open the PipeWire stream" and the text "no access" give "Could not open
// the PipeWire stream: no access".
MediaError screencast_step_error(std::string_view label, const PortalFailure& failure) {
    return media_error("Could not " + std::string(label) + ": " + failure.text);
}

// A time-out and a stop have fixed texts in which neither the label nor the failure text appears,
// whichever step they hit; only a failed step names itself.
MediaError portal_step_error(std::string_view label, const PortalStepError& error) {
    switch (error.kind) {
        case PortalStepError::Kind::timed_out: return media_error("Linux ScreenCast authorization timed out.");
        case PortalStepError::Kind::stopped: return media_error("Linux ScreenCast was cancelled.");
        case PortalStepError::Kind::failed: break;
    }
    return screencast_step_error(label, error.failure);
}

// Returns a floating reference, as token_options does.
GVariant* select_sources_options(std::string_view token, bool show_pointer) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(std::string(token).c_str()));
    // In the portal's source type bits 1 is a monitor, so windows are not offered.
    g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(1));
    g_variant_builder_add(&b, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    // 2 has the pointer drawn into the frames, 1 leaves it out.
    g_variant_builder_add(&b, "{sv}", "cursor_mode", g_variant_new_uint32(show_pointer ? 2 : 1));
    // 0 asks the portal not to remember the permission beyond this session.
    g_variant_builder_add(&b, "{sv}", "persist_mode", g_variant_new_uint32(0));
    return g_variant_builder_end(&b);
}

// Returns nothing when the entry is missing or has another type, but an empty vector when the list
// is there with no streams; choose_stream relies on the difference.
std::optional<std::vector<ScreenCastStream>> screencast_streams(GVariant* results) {
    if (!results) return std::nullopt;
    VariantRef streams(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
    if (!streams) return std::nullopt;
    std::vector<ScreenCastStream> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, streams.get());
    guint32 node = 0;
    GVariant* properties = nullptr;
    // The "@" format hands out a new reference to the properties on each turn, so the loop body
    // must reach the unref.
    while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties)) {
        ScreenCastStream s{node, std::nullopt, std::nullopt};
        gint32 a = 0, b = 0;
        // A lookup fails when the key is absent or is not a pair of integers; the field then stays
        // unset instead of becoming 0,0, and the display check sees that the portal did not say.
        if (g_variant_lookup(properties, "position", "(ii)", &a, &b)) s.position = IntPair{a, b};
        if (g_variant_lookup(properties, "size", "(ii)", &a, &b)) s.size = IntPair{a, b};
        g_variant_unref(properties);
        out.push_back(s);
    }
    return out;
}

MediaResult<void> run_pipewire_capture(PipeWireCaptureInput input, const std::atomic<bool>& stop) {
    // The pipeline is set to NULL and released inside; the descriptor closes after it.
    core::UniqueFd remote = std::move(input.remote);
    return run_pipewire_frames(remote.get(), input.node, input.display_width, input.display_height, input.scale,
                               input.selection, std::move(input.sender), stop);
}

// The runtime and stop are held by reference across the awaits, so both must outlive the returned
// task.
fw::Task<MediaResult<void>> connect_screencast(fw::Runtime& runtime, LinuxCaptureParameters p, FrameSender sender,
                                               const std::atomic<bool>& stop) {
    // Tasks are made in statements of their own and then awaited: g++ 12 destroys the by-value
    // arguments of a call inside a co_await expression twice.
    if (!platform::is_wayland_session()) {
        auto grab = run_x11_capture(runtime, p.display, p.selection, p.show_pointer, std::move(sender), stop);
        co_return co_await std::move(grab);
    }
    // One deadline for every step of the handshake; the capture after it has none.
    const PortalLimits limits{std::chrono::steady_clock::now() + platform::portal_time_limit(), &stop};
    auto opening = on_blocking_pool(runtime, [limits] { return open_screencast_session(limits); });
    auto opened = co_await std::move(opening);
    if (!opened) co_return err(std::move(opened).error());
    ScreenCastSession session = std::move(opened).value();
    // The session is passed as a copy because this coroutine still needs it for Close.
    auto selecting = select_screencast_source(runtime, session, p, std::move(sender), stop, limits);
    MediaResult<void> result = co_await std::move(selecting);
    // Closed whatever the outcome; a portal that does not answer holds the section 2 s at most.
    auto closing = on_blocking_pool(runtime, [session]() -> MediaResult<void> {
        (void)session.client->call(session.path.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                   PortalLimits{std::chrono::steady_clock::now() + kCloseLimit, nullptr});
        // The outcome of Close is dropped, so a failed close does not hide the result of the
        // capture.
        return {};
    });
    (void)co_await std::move(closing);
    // A requested stop counts as a normal end: a handshake step cut short by the flag comes back
    // as "Linux ScreenCast was cancelled.", and that is turned into success here.
    if (stop.load()) co_return MediaResult<void>{};
    co_return result;
}

}  // namespace vexo::media
