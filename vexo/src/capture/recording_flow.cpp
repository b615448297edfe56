/*
 * Drives a recording session from the open capture to the hand-over to its save. The session lives
 * in RecordingState under recording_mutex and moves through starting, recording, pausing, paused,
 * resuming and finalizing; each pause closes one section file. Launching, awaiting and finishing a
 * section run outside that lock, so the code locks again afterwards and checks the id, phase or
 * attempt before it stores a result, and abandons a section whose session has moved on. Changes
 * are published under the lock, which keeps the pages' views in order. A stop moves the closed
 * files and the active section to a save thread.
 */
#include "vexo/src/capture/recording_flow.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "vexo/records/time_text.h"
#include "vexo/records/uuid.h"
#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/capture/capture_start.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/capture/completion_preview.h"
#include "vexo/src/capture/recording_context.h"
#include "vexo/src/capture/recording_flow_parts.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/media/linux_audio.h"
#include "vexo/src/media/microphone.h"
#include "vexo/src/media/recording_save.h"
#include "vexo/src/page/events.h"
#include "vexo/src/page/shell_port.h"
#include "vexo/src/platform/active_window.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/platform/window_helpers.h"
#include "vexo/src/settings/preferences.h"
#include "vexo/src/shortcuts/shortcut_bindings.h"

namespace vexo::recording_flow {
namespace {

using commands::Call;

constexpr std::string_view kStartDetail = "Check recording options and try again. If it still fails, copy info from Settings → About.";

// Called under the recording lock: switches the recording shortcuts and takes the session's public
// view, which the main thread sends after the lock is released, in the order of the changes.
void publish_locked(const RecordingContext& ctx, const std::optional<RecordingSession>& session) {
    ctx.recording_shortcuts(recording_shortcuts_wanted(session));
    // Finalizing does not count as running: the tray is told so as soon as a stop is taken, while
    // the pages still get the finalizing view.
    const bool running = session.has_value() && session->phase != RecordingPhase::finalizing;
    const records::RecordingState view = session ? recording_state_of(*session) : records::RecordingState{};
    // `view` is a copy made under the lock; the posted step must not read the session, which may
    // have changed or ended by the time it runs.
    ctx.on_main([ctx, running, view] {
        ctx.shell.set_tray_recording_items(running);
        ctx.emit_state(view);
    });
}

// True from the session's creation until its first section records. It also holds while a begin
// attempt is under way, so callers that must exclude one test begin_pending themselves.
bool waiting(const std::optional<RecordingSession>& s, const core::Uuid& id) {
    return s && s->detail && s->id == id && s->phase == RecordingPhase::starting;
}

// Read under the recording lock: the begin attempt is still the session's current one.
bool is_current_start_attempt(const std::optional<RecordingSession>& s, const core::Uuid& id, const core::Uuid& attempt) {
    return s && s->detail && s->id == id && s->detail->begin_pending && s->detail->start_attempt_id == attempt;
}

// Tears down a session already moved out of RecordingState; its callers release recording_mutex
// first. The closed section files are deleted too, so whoever wants to keep them must take
// segment_paths out beforehand, as pause_core and stop_recording do.
void end_recording_session(const RecordingContext& ctx, RecordingSession taken) {
    ctx.windows.close_recording_windows();
    if (!taken.detail) return;
    abandon_section(std::move(taken.detail->prepared_section));
    abandon_section(std::move(taken.detail->active_section));
    for (const auto& path : taken.detail->segment_paths) ::unlink(path.c_str());
}

// Undoes a resume that failed: the session and its closed sections stay, so the user can resume
// again or stop. The section is moved out under the lock but abandoned after it, since abandoning
// may wait.
void return_recording_to_paused(const RecordingContext& ctx) {
    RecordingState& state = ctx.state;
    Lock lock(state.recording_mutex);
    if (!state.recording) return;
    auto& s = *state.recording;
    if (!move_recording_to(s, RecordingPhase::paused)) return;
    s.running_since.reset();
    std::shared_ptr<RecordingSection> section;
    if (s.detail) section = std::move(s.detail->active_section);
    publish_locked(ctx, state.recording);
    lock.unlock();
    abandon_section(std::move(section));
}

// Ends the session over a failed begin and tells the user through the error log and a failed
// preview. Returns false, having done nothing, when the attempt is no longer the current one: the
// session was then ended by something else, and the caller answers without an error.
bool report_recording_start_failure(const RecordingContext& ctx, const core::Uuid& session_id, const core::Uuid& attempt,
                                    const std::string& text) {
    RecordingState& state = ctx.state;
    Lock lock(state.recording_mutex);
    auto& s = state.recording;
    if (!is_current_start_attempt(s, session_id, attempt)) return false;
    RecordingSession taken = std::move(*s);
    s.reset();
    publish_locked(ctx, std::nullopt);
    lock.unlock();
    // Read now, because the next call consumes the session and its detail.
    const auto monitor = taken.detail->toast_monitor;
    end_recording_session(ctx, std::move(taken));
    ctx.record_error(text);
    auto preview = capture::processing_preview(records::random_uuid().to_string(), "video", text, std::string(kStartDetail));
    preview.phase = "failed";
    ctx.shell.show_completion_preview(preview, monitor);
    return true;
}

// Runs `body` on a thread that is never joined, so `body` must own or keep alive what it uses.
// False means that no thread could be made and `body` did not run; std::thread tells this by
// throwing std::system_error.
bool spawn_detached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Looks at the session four times a second until it is gone or another has taken its place, pauses
// included. Each round first lets stop_recording save a session whose section has failed, then
// publishes a fresh view if the session is recording.
void spawn_recording_watch_thread(const RecordingContext& ctx, const core::Uuid& id) {
    const bool started = spawn_detached([ctx, id] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            // The id goes in twice: as the failure check, which stops the session only if its
            // recorder or encoder reports an error, and as the session, which skips one that is
            // starting or finalizing.
            stop_recording(ctx, id, id);
            // Locked only after stop_recording has returned, since that call takes the same mutex.
            Lock lock(ctx.state.recording_mutex);
            const auto& s = ctx.state.recording;
            if (!s || s->id != id || !s->detail) return;
            if (s->phase == RecordingPhase::recording) publish_locked(ctx, s);
        }
    });
    if (!started) {
        // Without its watchdog a failed section would go unnoticed: end the session.
        log::error(kTarget, "recording: could not start the recording watchdog");
        abort_recording_session(ctx);
        ctx.record_error(std::string(kCouldNotStart));
    }
}

// Tells a storage move from other failures by the word "moved" in the core's message, so a new
// wording there changes the answer here.
std::string library_text(std::string_view message) {
    return contains(message, "moved") ? "library storage is being moved" : "library storage is unavailable";
}

// Only a probe: the borrow ends with this function and the library can become unavailable right
// after. start_recording therefore asks again once it holds the operation lock.
Result<void, std::string> check_library(LibraryState& library) {
    std::lock_guard lock(library.mutex);
    auto lib = core::borrow_available_library(library.handle);
    if (!lib.ok()) return err(library_text(lib.error().message()));
    return {};
}

// Drops a session that has not begun to record; for another id or a later phase it does nothing,
// so a late cancel cannot end a running recording. A begin attempt under way finds its session
// gone at its next check and abandons its section. The focus goes back to the source's process
// unless one of our own windows was active before the capture.
void cancel_core(const RecordingContext& ctx, const core::Uuid& id) {
    RecordingState& state = ctx.state;
    Lock lock(state.recording_mutex);
    if (!waiting(state.recording, id)) return;
    RecordingSession taken = std::move(*state.recording);
    state.recording.reset();
    publish_locked(ctx, std::nullopt);
    lock.unlock();
    const auto pid = taken.detail->source_pid;
    const bool own = taken.detail->own_window_was_active;
    end_recording_session(ctx, std::move(taken));
    if (pid && !own) platform::restore_capture_focus(*pid);
}

// Makes a section ready ahead of its start, held until then: the first one while the countdown
// runs, the next one while the recording is paused, so neither the source's warm-up nor the
// encoder's preparation takes the first moments after the countdown or the resume. Through the
// portal the user's choice of the screen comes with the start, so only the X11 grab is prepared.
// A section that cannot be made ready is left to the start, which reports its failure.
void prepare_section(const RecordingContext& ctx, const core::Uuid& id,
                     const std::function<bool(const std::optional<RecordingSession>&)>& wanted) {
    if (platform::is_wayland_session()) return;
    RecordingState& state = ctx.state;
    std::shared_ptr<RecordingDetail> detail;
    {
        std::lock_guard lock(state.recording_mutex);
        // `wanted` must itself vouch for the session and its detail, because the detail is
        // dereferenced right after it.
        if (!wanted(state.recording) || state.recording->detail->prepared_section) return;
        // A copy, so that the launch below can read the options without the lock.
        detail = std::make_shared<RecordingDetail>(*state.recording->detail);
    }
    // Launched held; begin_core or resume_core lets it record through encoder->release().
    auto launched = launch_section(ctx, id, *detail, true);
    if (!launched.ok()) {
        log::warn(kTarget, "recording: a section could not be prepared: {}", launched.error().text);
        return;
    }
    {
        // The launch ran unlocked, so everything is checked anew. A section launched when two
        // files were closed, for example, is refused if a third has been added meanwhile, or if
        // another prepared section got there first.
        std::lock_guard lock(state.recording_mutex);
        auto& s = state.recording;
        // The section's file is numbered by the sections closed so far: it must still be next.
        if (wanted(s) && !s->detail->prepared_section &&
            s->detail->segment_paths.size() == detail->segment_paths.size()) {
            s->detail->prepared_section = std::move(launched).value();
            return;
        }
    }
    // The session moved on during the launch: the section has no owner and is dropped, outside the
    // lock.
    abandon_section(std::move(launched).value());
}

// A prepared section whose encoder failed while it waited (its sound stopped) gives way to a new one.
std::shared_ptr<RecordingSection> usable(std::shared_ptr<RecordingSection> prepared) {
    // Null passes straight through, so for the callers a missing section and a failed one lead to
    // the same fresh start.
    if (!prepared || !prepared->encoder || !prepared->encoder->last_error()) return prepared;
    log::warn(kTarget, "recording: the prepared section failed while it waited: {}", *prepared->encoder->last_error());
    abandon_section(std::move(prepared));
    return nullptr;
}

// Not wanted once a begin attempt is pending: begin_core takes the prepared section when it marks
// the attempt and does not look for one again.
void prepare_first_section(const RecordingContext& ctx, const core::Uuid& id) {
    prepare_section(ctx, id, [&](const std::optional<RecordingSession>& s) { return waiting(s, id) && !s->detail->begin_pending; });
}

// Holds only for a completed pause, not while the session is still pausing or already resuming.
bool paused_session(const std::optional<RecordingSession>& s, const core::Uuid& id) {
    return s && s->detail && s->id == id && s->phase == RecordingPhase::paused;
}

}  // namespace

// Turns the open capture into a session in its starting phase and opens the countdown; begin_core
// records later. The checks that can refuse the request come first and leave the capture open.
// Once the capture is taken it cannot be given back, so a countdown that fails to open ends the
// new session.
Result<void, std::string> start_recording(const RecordingContext& ctx, const records::StartRecordingRequest& request) {
    RecordingState& state = ctx.state;
    CaptureState& captures = ctx.captures;
    if (scroll_capture_active(captures)) return err(std::string("Finish the current scrolling capture first."));
    {
        // The lock is given up between the steps, so the session can vanish after this look; each
        // later step that needs it checks again.
        std::lock_guard lock(captures.capture_mutex);
        if (!captures.capture_session) return err(std::string("No active capture session."));
    }
    TRY(check_library(ctx.library));
    {
        // Refused while the overlay is still open, so another region can be chosen.
        std::lock_guard lock(captures.capture_mutex);
        if (!captures.capture_session) return err(std::string("No active capture session."));
        const double scale = captures.capture_session->frozen.geometry.scale;
        if (!recording_region_fits_encoder(request.region.width, request.region.height, scale))
            return err(std::string(kRegionTooSmall));
    }
    media::microphone_check_generation().fetch_add(1);
    records::RecordingOptions saved = request.options;
    saved.uses_countdown = true;
    // Click highlights depend on the cursor: with shows_cursor off they are saved as off, whatever
    // was asked.
    saved.highlights_clicks = saved.highlights_clicks && saved.shows_cursor;
    // Two sets of options from here on: `saved` is remembered for the next recording,
    // `session_options` rules this one. A GIF asked for with the microphone on records without
    // sound, yet the microphone is saved as on and offered again next time.
    records::RecordingOptions session_options = saved;
    if (session_options.output_format == records::RecordingOutputFormat::Gif)
        session_options.captures_system_audio = session_options.captures_microphone = false;
    session_options.highlights_clicks = false;
    if (session_options.output_format == records::RecordingOutputFormat::Mp4 && session_options.captures_microphone &&
        session_options.microphone_device_id) {
        // Only a microphone chosen by its id is tested. This happens while the capture is still
        // open, so a missing device does not cost the user the selection.
        if (auto missing = media::microphone_unavailable_error(session_options.microphone_device_id); !missing) {
            std::string mapped = user_facing_recording_error(missing.error().message, false);
            ctx.record_error(mapped);
            return err(std::move(mapped));
        }
    }

    std::vector<std::string> labels;
    platform::OverlayGeometry frame;
    core::Uuid id;
    {
        // Held until the recording is stored, so another operation under this lock cannot come
        // between the capture's end and the recording's beginning.
        std::lock_guard operation(captures.capture_operation_mutex);
        TRY(check_library(ctx.library));
        std::optional<capture::CaptureSession> taken;
        {
            std::lock_guard lock(captures.capture_mutex);
            taken = std::move(captures.capture_session);
            // Moving from an optional leaves it engaged, so without the reset the state would
            // still seem to hold a capture.
            captures.capture_session.reset();
        }
        if (!taken) return err(std::string("No active capture session."));
        labels = taken->overlay_labels;
        std::optional<platform::MonitorInfo> monitor;
        // The first overlay with a known monitor decides where the session's toasts appear; if
        // none has one, `monitor` stays empty.
        for (const auto& label : labels)
            if ((monitor = ctx.windows.monitor_of(label))) break;
        frame = taken->frozen.geometry;
        auto detail = std::make_shared<RecordingDetail>();
        detail->options = session_options;
        detail->display = taken->frozen.display;
        detail->frame = frame;
        detail->region = request.region;
        detail->toast_monitor = monitor;
        detail->source_pid = taken->source_pid;
        detail->own_window_was_active = taken->source_is_own;
        RecordingSession session;
        // The id is kept outside the session as well, which is moved into the state below; the
        // later steps find the session by it.
        session.id = id = records::random_uuid();
        session.region_origin_x = frame.x;
        session.region_origin_y = frame.y;
        session.region_offset_x = request.region.x;
        session.region_offset_y = request.region.y;
        session.scale = frame.scale;
        session.detail = std::move(detail);
        // Lock order: capture_operation_mutex, then recording_mutex; releasing the capture session
        // under both takes the OCR request slots' mutex and the protocol store's asset_lock after them.
        Lock lock(state.recording_mutex);
        state.recording = std::move(session);
        publish_locked(ctx, state.recording);
        ctx.release_capture(*taken);
    }

    // The windows are opened on the main thread while this one waits, without recording_mutex. On
    // failure the overlays are closed here as well, because the capture they belonged to is gone.
    if (auto opened = ctx.windows.open_countdown(labels, frame, request.region, id); !opened.ok()) {
        ctx.windows.close(labels);
        bool still = false;
        {
            std::lock_guard lock(state.recording_mutex);
            still = waiting(state.recording, id);
        }
        // Only a session still waiting is cancelled and logged; if it was cancelled while the
        // countdown opened, the error log stays quiet.
        if (still) {
            cancel_core(ctx, id);
            ctx.record_error(std::string(kCouldNotStart));
        }
        return err(opened.error());
    }
    // The countdown is open by now, so the launch uses its time. If nothing gets prepared,
    // begin_core starts a section itself.
    prepare_first_section(ctx, id);
    {
        PreferencesState& prefs = ctx.preferences;
        std::lock_guard lock(prefs.recording_options_mutex);
        // A failed write does not stop the recording. The options in memory change only after a
        // successful write, so they do not run ahead of the stored ones.
        if (auto written = preferences::save_recording_options(saved); !written.ok())
            log::warn(kTarget, "Could not save recording preferences: {}", written.error().message);
        else
            prefs.recording_options = saved;
    }
    return {};
}

namespace {

// Shows and focuses the countdown once its page reports ready. It is refused when the session was
// cancelled or a begin attempt is pending, as the countdown would then come up over a recording
// about to start.
Result<void, std::string> recording_countdown_ready(Call& call) {
    auto id = TRY(call.arg<core::Uuid>("sessionId", records::read_uuid));
    if (call.label() != "countdown") return err(std::string("Only the countdown can present itself."));
    RecordingState& state = recording_state(call.app());
    {
        std::lock_guard lock(state.recording_mutex);
        if (!waiting(state.recording, id) || state.recording->detail->begin_pending)
            return err(std::string("The recording countdown is no longer active."));
    }
    platform::make_capture_window_fullscreen(call.app(), "countdown", platform::CaptureWindowKind::countdown);
    const fw::App& app = call.app();
    auto shown = app.run_on_main([&]() -> Result<void, std::string> {
        auto window = app.window("countdown");
        // Looked up again on the main thread: the window can have closed since the check above.
        if (!window) return err(std::string("The recording countdown is no longer active."));
        (void)window->set_focusable(true);
        // Made ahead, it is mapped already and its ring drawn: shown whole after its next frame.
        if (auto visible = window->is_visible(); visible.ok() && *visible) TRY(window->hold_veil(false));
        TRY(window->show());
        return window->focus();
    });
    // Two results are nested here: the outer one tells whether the step ran on the main thread,
    // the inner one whether the window calls succeeded.
    if (!shown.ok()) return err(shown.error());
    return shown.value();
}

// The overlay is in Record mode: the countdown is made now, so that Start finds it drawn.
Result<void, std::string> prepare_countdown(Call& call) {
    if (call.label() != "overlay") return err(std::string("Only the overlay can prepare the countdown."));
    const fw::App& app = call.app();
    std::optional<platform::OverlayGeometry> frame;
    {
        CaptureState& captures = capture_state(app);
        std::lock_guard lock(captures.capture_mutex);
        // The geometry is copied out so that capture_mutex is free again before the step on the
        // main thread.
        if (captures.capture_session) frame = captures.capture_session->frozen.geometry;
    }
    // A missing capture is no error: there is merely nothing to make ahead.
    if (!frame) return {};
    (void)app.run_on_main([&] { make_countdown_ahead(app, *frame); });
    return {};
}

// The window made by prepare_countdown reports here that its page listens. The news is handled on
// the main thread, where the window was made too.
Result<void, std::string> countdown_ahead_ready(Call& call) {
    if (call.label() != "countdown") return err(std::string("Only the countdown can say it listens."));
    const fw::App& app = call.app();
    (void)app.run_on_main([&] { countdown_ahead_listens(app); });
    return {};
}

Result<void, std::string> cancel_recording_flow(Call& call) {
    auto id = TRY(call.arg<core::Uuid>("sessionId", records::read_uuid));
    cancel_core(recording_context(call.app()), id);
    return {};
}

// Starts the first section of a starting session. With an id, a session that is no longer waiting
// is answered with success, so a late call changes nothing; without one, a missing session is an
// error. The attempt gets an id of its own, and the steps that follow check it before they touch
// the session or report a failure.
Result<void, std::string> begin_core(const RecordingContext& ctx, std::optional<core::Uuid> id) {
    log::info(kTarget, "begin_recording: called");
    RecordingState& state = ctx.state;
    core::Uuid session_id, attempt;
    std::shared_ptr<RecordingDetail> detail;
    std::shared_ptr<RecordingSection> prepared;
    {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (id) {
            if (!waiting(s, *id)) return {};
        } else {
            if (!s || !s->detail) return err(std::string("No recording configuration."));
        }
        // A second call that arrives while the first still waits for its section ends here, so one
        // session is begun once.
        if (s->phase != RecordingPhase::starting || s->detail->begin_pending) return {};
        s->detail->begin_pending = true;
        s->detail->start_attempt_id = attempt = records::random_uuid();
        session_id = s->id;
        // Moved out so that the end of the session cannot abandon it as well; from here each way
        // out must hand it on or abandon it. The copy on the next line comes after the move and so
        // holds no second reference to the section.
        prepared = std::move(s->detail->prepared_section);
        detail = std::make_shared<RecordingDetail>(*s->detail);
        publish_locked(ctx, s);
    }
    auto current = [&] {
        std::lock_guard lock(state.recording_mutex);
        return is_current_start_attempt(state.recording, session_id, attempt);
    };
    if (auto hidden = ctx.windows.clear_for_recording(); !hidden.ok()) {
        abandon_section(std::move(prepared));
        if (report_recording_start_failure(ctx, session_id, attempt, std::string(kCouldNotStart))) return err(hidden.error());
        return {};
    }
    // The countdown is off the screen: the prepared section records from its next frame on.
    prepared = usable(std::move(prepared));
    if (prepared) prepared->encoder->release();
    // One of our windows holds the focus after the countdown: the window the user worked in before
    // the capture gets it back (remembered since then; reading the active window must not forget it).
    if (auto active = platform::active_window_pid(); active && *active == static_cast<std::uint32_t>(::getpid())) {
        std::optional<std::uint32_t> previous;
        {
            std::lock_guard lock(state.recording_mutex);
            const auto& s = state.recording;
            // The focus is moved only for an attempt that still stands, and only if the user was
            // not in one of our own windows before the capture.
            if (is_current_start_attempt(s, session_id, attempt) && !s->detail->own_window_was_active)
                previous = s->detail->source_pid;
        }
        if (previous) platform::restore_capture_focus(*previous);
    }
    // A cancel may have come while the windows and the focus changed; checking here spares the
    // wait for a section nobody wants.
    if (!current()) {
        abandon_section(std::move(prepared));
        return {};
    }

    // A prepared section only has to be awaited, otherwise a new one is started now. Both get
    // `current`, by which they can ask whether the attempt still stands.
    auto started = prepared ? await_section(std::move(prepared), current)
                            : start_section(ctx, session_id, *detail, current);
    if (!started.ok()) {
        const auto& failure = started.error();
        if (failure.from_encoder) log::error(kTarget, "recording: start_encoder failed: {}", failure.text);
        else log::error(kTarget, "recording: start_recorder failed: {}", failure.text);
        // An encoder failure is looked at with the audio sources in mind, a recorder failure is
        // put into the user's words. The mapped text goes to the user, the raw one to the
        // command's answer.
        std::string mapped = failure.from_encoder ? check_audio_sources(failure.text)
                                                  : user_facing_recording_error(failure.text, false);
        if (report_recording_start_failure(ctx, session_id, attempt, mapped)) return err(failure.text);
        return {};
    }
    auto [section, clock_start] = std::move(started).value();
    {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (!is_current_start_attempt(s, session_id, attempt)) {
            // Unlocked first because abandoning a section can wait, and other commands need this
            // lock.
            lock.unlock();
            abandon_section(std::move(section));
            return {};
        }
        // With the flag cleared, is_current_start_attempt no longer holds for this attempt, so a
        // late failure report cannot end the running session.
        s->detail->begin_pending = false;
        s->detail->start_attempt_id = core::Uuid{};
        if (!move_recording_to(*s, RecordingPhase::recording)) {
            lock.unlock();
            abandon_section(std::move(section));
            return {};
        }
        // The clock runs from the start the section reported, not from this line, so the time
        // spent getting here still counts.
        s->running_since = clock_start;
        s->detail->active_section = std::move(section);
        publish_locked(ctx, s);
    }
    ctx.windows.open_controls(*detail, session_id);
    // Started only now that the phase is recording: the watchdog's check skips a session that is
    // still starting.
    spawn_recording_watch_thread(ctx, session_id);
    ctx.shell.show_toast("Recording Started", "record.circle.fill", detail->toast_monitor);
    return {};
}

// Closes the active section into a file and leaves the session paused. A session that is not
// recording, or has another id, is left alone and answered with success. If the section fails to
// close, the session ends and whatever was recorded is saved as a partial recording.
Result<void, std::string> pause_core(const RecordingContext& ctx, std::optional<core::Uuid> id) {
    log::info(kTarget, "pause_recording: called");
    RecordingState& state = ctx.state;
    std::shared_ptr<RecordingSection> section;
    std::optional<platform::MonitorInfo> monitor;
    core::Uuid session_id;
    {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (!s || !s->detail || s->phase != RecordingPhase::recording) return {};
        if (id && s->id != *id) return {};
        // Stores the time so far before the clock is cleared. With 10 seconds stored and 5 more on
        // the clock, 15 are kept; the resume sets a new running_since, so the pause itself does
        // not count.
        s->accumulated_seconds = recording_elapsed(*s);
        s->running_since.reset();
        move_recording_to(*s, RecordingPhase::pausing);
        publish_locked(ctx, s);
        // Taken out under the lock: without an active section the watchdog finds nothing to check,
        // so it does not take a section being closed on purpose for a failed one.
        section = std::move(s->detail->active_section);
        monitor = s->detail->toast_monitor;
        session_id = s->id;
    }
    if (!section) {
        abort_recording_session(ctx);
        return err(std::string("The active recording session is unavailable."));
    }
    SectionEnd finished = finish_section(*section, true);
    if (!finished.failure) {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (s && s->detail && s->id == session_id && move_recording_to(*s, RecordingPhase::paused)) {
            s->detail->segment_paths.push_back(std::move(*finished.file));
            publish_locked(ctx, s);
        } else {
            if (finished.file) ::unlink(finished.file->c_str());  // the session it belonged to has ended
        }
        lock.unlock();
        ctx.shell.show_toast("Recording Paused", "pause.circle.fill", monitor);
        // Made ready on a thread of its own so the pause answers at once; a resume that comes first
        // starts its section itself.
        (void)spawn_detached([ctx, session_id] {
            prepare_section(ctx, session_id,
                            [&](const std::optional<RecordingSession>& now) { return paused_session(now, session_id); });
        });
        return {};
    }
    const std::string failure = *finished.failure;
    log::error(kTarget, "recording: current segment failed while pausing: {}", failure);
    std::vector<fs::path> sections;
    core::Uuid recording_id;
    {
        std::lock_guard lock(state.recording_mutex);
        if (state.recording && state.recording->detail) {
            // Must come before abort_recording_session, which deletes the files still listed in
            // the session.
            sections = std::exchange(state.recording->detail->segment_paths, {});
            recording_id = state.recording->id;
        }
    }
    // What the failed section recorded until it failed is saved with the earlier ones.
    if (finished.file) sections.push_back(std::move(*finished.file));
    abort_recording_session(ctx);
    auto [error, saved] = finalize_recording(ctx, sections, recording_id);
    report_section_failure(ctx, section_failure_notice(failure, error, saved.has_value()), monitor, saved);
    // The answer is an error even when the partial recording was saved, because the pause that was
    // asked for did not happen.
    if (error) return err(fmt::format("{}; partial recording recovery failed: {}", failure, *error));
    return err(failure);
}

// Starts the next section of a paused session. Unlike a failed begin, a failed resume does not end
// the session: it goes back to paused, because the sections already closed are still worth
// keeping.
Result<void, std::string> resume_core(const RecordingContext& ctx, std::optional<core::Uuid> id) {
    log::info(kTarget, "resume_recording: called");
    RecordingState& state = ctx.state;
    std::shared_ptr<RecordingDetail> detail;
    std::shared_ptr<RecordingSection> prepared;
    core::Uuid session_id;
    {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (!s || !s->detail || s->phase != RecordingPhase::paused) return {};
        if (id && s->id != *id) return {};
        // Leaving paused under the lock makes a second resume return at the phase check above.
        if (!move_recording_to(*s, RecordingPhase::resuming)) return {};
        prepared = std::move(s->detail->prepared_section);
        detail = std::make_shared<RecordingDetail>(*s->detail);
        session_id = s->id;
        publish_locked(ctx, s);
    }
    auto resuming = [&] {
        std::lock_guard lock(state.recording_mutex);
        const auto& s = state.recording;
        return s && s->detail && s->id == session_id && s->phase == RecordingPhase::resuming;
    };
    // The section prepared during the pause records from its next frame on.
    prepared = usable(std::move(prepared));
    if (prepared) prepared->encoder->release();
    auto started = prepared ? await_section(std::move(prepared), resuming)
                            : start_section(ctx, session_id, *detail, resuming);
    if (!started.ok()) {
        const auto& failure = started.error();
        if (failure.from_encoder) log::error(kTarget, "recording: start_encoder failed: {}", failure.text);
        else log::error(kTarget, "recording: start_recorder failed: {}", failure.text);
        ctx.record_error(failure.from_encoder ? check_audio_sources(failure.text)
                                              : user_facing_recording_error(failure.text, true));
        return_recording_to_paused(ctx);
        return err(failure.text);
    }
    auto [section, clock_start] = std::move(started).value();
    {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        // The id is compared before the move is tried, so another session's phase is never
        // touched. A refused move ends here too, and the new section is dropped.
        if (!s || !s->detail || s->id != session_id || !move_recording_to(*s, RecordingPhase::recording)) {
            lock.unlock();
            abandon_section(std::move(section));
            return {};
        }
        // accumulated_seconds keeps its value from the pause, and this stretch is added to it: 15
        // seconds stored and 5 since the resume make 20.
        s->running_since = clock_start;
        s->detail->active_section = std::move(section);
        publish_locked(ctx, s);
    }
    ctx.shell.show_toast("Recording Resumed", "play.circle.fill", detail->toast_monitor);
    return {};
}

Result<void, std::string> start_recording_flow(Call& call) {
    auto request = TRY(call.arg<records::StartRecordingRequest>("request", records::read_start_recording_request));
    return start_recording(recording_context(call.app()), request);
}

// Makes a command of a step that takes a context and an optional session id. Without `sessionId`
// the step acts on whichever session there is.
template <auto Core>
Result<void, std::string> run_async(Call& call) {
    auto id = TRY(call.optional_arg<core::Uuid>("sessionId", records::read_uuid));
    call.answer(Core(recording_context(call.app()), std::move(id)));
    return {};
}

// Answers null whatever the stop did; how the save fares reaches the pages through the save jobs
// instead.
void stop_command(Call& call) {
    stop_recording(recording_context(call.app()), std::nullopt, std::nullopt);
    call.resolve_null();
}

// The pages call the commands by these names, so a renamed entry needs its callers changed too.
// table() lends the array as a span, which stays valid because the array is static.
constexpr commands::Command kCommands[] = {
    {"start_recording_flow", commands::CommandKind::async, [](Call& c) { c.answer(start_recording_flow(c)); }},
    {"recording_countdown_ready", commands::CommandKind::async, [](Call& c) { c.answer(recording_countdown_ready(c)); }},
    {"prepare_countdown", commands::CommandKind::async, [](Call& c) { c.answer(prepare_countdown(c)); }},
    {"countdown_ahead_ready", commands::CommandKind::async, [](Call& c) { c.answer(countdown_ahead_ready(c)); }},
    {"cancel_recording_flow", commands::CommandKind::async, [](Call& c) { c.answer(cancel_recording_flow(c)); }},
    {"begin_recording", commands::CommandKind::async, run_async<begin_core>},
    {"pause_recording", commands::CommandKind::async, run_async<pause_core>},
    {"resume_recording", commands::CommandKind::async, run_async<resume_core>},
    {"stop_recording", commands::CommandKind::async, stop_command},
};

}  // namespace

// Ends whatever session there is, in any phase and without saving it. The idle view is published
// even if there was no session.
void abort_recording_session(const RecordingContext& ctx) {
    RecordingState& state = ctx.state;
    Lock lock(state.recording_mutex);
    std::optional<RecordingSession> taken = std::move(state.recording);
    state.recording.reset();
    publish_locked(ctx, std::nullopt);
    lock.unlock();
    if (taken) end_recording_session(ctx, std::move(*taken));
}

std::span<const commands::Command> table() { return kCommands; }

Result<void, std::string> pause_recording(const RecordingContext& ctx, std::optional<core::Uuid> id) {
    return pause_core(ctx, id);
}
Result<void, std::string> resume_recording(const RecordingContext& ctx, std::optional<core::Uuid> id) {
    return resume_core(ctx, id);
}
Result<void, std::string> begin_recording(const RecordingContext& ctx, std::optional<core::Uuid> id) {
    return begin_core(ctx, id);
}

// Ends a session in the way its phase asks for: one still starting is dropped, one with something
// recorded is handed to the save thread. With `failure_check` it acts only if that session's
// active section has failed, which is how the watchdog calls it. `session` limits the call to one
// session; a call that does not apply returns silently.
void stop_recording(const RecordingContext& ctx, std::optional<core::Uuid> failure_check, std::optional<core::Uuid> session) {
    if (!failure_check) log::info(kTarget, "stop_recording: called");
    RecordingState& state = ctx.state;
    auto id_allows = [&](const RecordingSession& s) {
        // Without a `session` every phase passes. With one, starting and finalizing are refused,
        // so a stop meant for a running recording neither drops a countdown nor saves twice.
        return !session || (*session == s.id && s.phase != RecordingPhase::starting &&
                            s.phase != RecordingPhase::finalizing);
    };
    {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (!s || !s->detail || !id_allows(*s)) return;
        // Nothing has been recorded yet, so there is nothing to save; the session ends as in a
        // cancel, though the focus is not handed back.
        if (!failure_check && s->phase == RecordingPhase::starting) {
            RecordingSession taken = std::move(*s);
            s.reset();
            publish_locked(ctx, std::nullopt);
            lock.unlock();
            end_recording_session(ctx, std::move(taken));
            return;
        }
    }
    SaveRequest request;
    records::RecordingSaveJob job;
    std::shared_ptr<RecordingSection> unused;  // prepared for a resume that will not come
    {
        // The lock was given up in between, so the session is checked from the beginning.
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (!s || !s->detail || !id_allows(*s)) return;
        auto& d = *s->detail;
        if (failure_check) {
            // Without an active section, as during a pause, there is nothing that could have
            // failed.
            if (*failure_check != s->id || !d.active_section) return;
            const auto& section = *d.active_section;
            // A text from either side counts as a failure; the encoder is asked only if the
            // recorder reports none.
            std::optional<std::string> failed = section.recorder ? section.recorder->status() : std::nullopt;
            if (!failed && section.encoder) failed = section.encoder->last_error();
            if (!failed) return;
        }
        // Between settled phases the call does nothing and is not remembered: it has to be made
        // again, as the watchdog does on its next round.
        if (!recording_settled(*s)) return;
        // The phase and the elapsed time are read before the move to finalizing changes the one
        // and clears the clock the other needs.
        request.was_recording = s->phase == RecordingPhase::recording;
        const double elapsed = recording_elapsed(*s);
        job.id = records::random_uuid().to_string();
        job.is_gif = d.options.output_format == records::RecordingOutputFormat::Gif;
        job.created_at = records::rfc3339_now_local();
        // The duration stays unset, rather than zero, when no time was recorded.
        if (elapsed > 0) job.duration = elapsed;
        job.pixel_width = recording_pixel_size(d.region.width, d.frame.scale);
        job.pixel_height = recording_pixel_size(d.region.height, d.frame.scale);
        move_recording_to(*s, RecordingPhase::finalizing);
        s->accumulated_seconds = elapsed;
        s->running_since.reset();
        publish_locked(ctx, s);
        request.job_id = job.id;
        request.recording_id = s->id;
        // Files and sections now belong to the save. The exchange leaves an empty list behind, so
        // a later end of the session has no files to delete.
        request.completed = std::exchange(d.segment_paths, {});
        request.active = std::move(d.active_section);
        unused = std::move(d.prepared_section);
        request.toast_monitor = std::exchange(d.toast_monitor, std::nullopt);
        request.source_pid = d.source_pid;
        request.own_window = d.own_window_was_active;
        request.gif = job.is_gif;
    }
    ctx.windows.close_recording_windows();
    {
        // The job is listed before the thread starts, so the save finds its entry from the
        // beginning.
        std::lock_guard lock(state.save_jobs_mutex);
        state.recording_save_jobs[job.id] = job;
        publish_save_jobs_locked(ctx, false);
    }
    // Shared by pointer, so the request is still at hand here if the thread cannot be made and its
    // section must be abandoned.
    auto shared = std::make_shared<SaveRequest>(std::move(request));
    if (!spawn_detached([ctx, shared] { recording_save_thread(ctx, std::move(*shared)); })) {
        // A session left finalizing would refuse every later capture: end it and keep the files.
        log::error(kTarget, "recording: could not start the save thread");
        abandon_section(std::move(shared->active));
        abort_recording_session(ctx);
        ctx.record_error("Could not save the recording.");
        publish_save_jobs(ctx, shared->job_id);
    }
    abandon_section(std::move(unused));  // after the save has started: its wait is not the user's
}

}  // namespace vexo::recording_flow

namespace vexo::capture_start {

// Carries out an action on the recording `session_id`. `is_paused` is the caller's view and may be
// out of date: if it says paused while the session records, resume_core finds the wrong phase and
// answers with success, changing nothing.
Result<void, std::string> handle_recording_action(const fw::App& app, const records::Uuid& session_id,
                                                  bool is_paused, RecordingAction action) {
    const RecordingContext ctx = recording_context(app);
    if (action == RecordingAction::stop) {
        recording_flow::stop_recording(ctx, std::nullopt, session_id);
        return {};
    }
    return is_paused ? recording_flow::resume_recording(ctx, session_id) : recording_flow::pause_recording(ctx, session_id);
}

}  // namespace vexo::capture_start
