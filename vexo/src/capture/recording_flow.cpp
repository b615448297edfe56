#include "vexo/src/capture/recording_flow.h"

#include "framework/screen.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "vexo/records/time_text.h"
#include "vexo/records/uuid.h"
#include "vexo/src/capture/capture_feedback.h"
#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/capture/completion_preview.h"
#include "vexo/src/capture/gif_conversion.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/media/linux_audio.h"
#include "vexo/src/media/linux_media_screencast.h"
#include "vexo/src/media/microphone.h"
#include "vexo/src/media/recording_save.h"
#include "vexo/src/platform/active_window.h"
#include "vexo/src/platform/portal_screenshot.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/platform/window_helpers.h"
#include "vexo/src/util/app_handles.h"
#include "vexo/src/capture/capture_start.h"
#include "vexo/src/shell/error_log.h"
#include "vexo/src/page/events.h"
#include "vexo/src/shell/preferences.h"
#include "vexo/src/shell/toast.h"
#include "vexo/src/shell/tray_menu.h"
#include "vexo/src/shortcuts/shortcut_bindings.h"

namespace vexo::recording_flow {
namespace {

namespace fs = std::filesystem;
using Lock = std::unique_lock<std::mutex>;
using commands::Call;

constexpr std::string_view kTarget = "vexo_lib::commands";
constexpr std::string_view kGone = "This recording is no longer active.";
constexpr std::string_view kCouldNotStart = "Could not start screen recording.";
constexpr std::string_view kStartDetail = "Check recording options and try again. If it still fails, copy info from Settings → About.";
constexpr std::string_view kRecordingWindows[] = {"countdown", "control-panel", "recording-region", "ripple"};
// A section whose clock has not started this long after its pipelines has failed.
constexpr auto kSectionStartTimeout = std::chrono::seconds(20);

// ---- session helpers (Part of the record's life) ----

// Called under the recording lock: switches the recording shortcuts and takes the session's public
// view, which the main thread sends after the lock is released, in the order of the changes.
void publish_locked(const fw::App& app, const std::optional<RecordingSession>& session) {
    shortcuts::set_recording_shortcuts_active(app, recording_shortcuts_wanted(session));
    const bool running = session.has_value() && session->phase != RecordingPhase::finalizing;
    const records::RecordingState view = session ? recording_state_of(*session) : records::RecordingState{};
    app.post_to_main([app, running, view] {
        tray_menu::set_recording_items(app, running);
        events::emit_recording_state(app, view);
    });
}

// Called under the save-jobs lock, so that two changes cannot send their lists out of order: the
// main thread sends the list as it stands, then (`library_changed`) "library-changed".
void publish_save_jobs_locked(const fw::App& app, RecordingState& state, bool library_changed) {
    std::vector<records::RecordingSaveJob> jobs;
    for (const auto& [id, job] : state.recording_save_jobs) jobs.push_back(job);
    app.post_to_main([app, jobs = events::ordered_save_jobs(std::move(jobs)), library_changed] {
        events::emit_recording_save_jobs(app, jobs);
        if (library_changed) events::emit_library_changed(app);
    });
}

// A save job ended: drops it and sends the remaining jobs, then "library-changed".
void publish_save_jobs(const fw::App& app, RecordingState& state, std::string_view job_id) {
    std::lock_guard lock(state.save_jobs_mutex);
    state.recording_save_jobs.erase(std::string(job_id));
    publish_save_jobs_locked(app, state, true);
}

bool waiting(const std::optional<RecordingSession>& s, const core::Uuid& id) {
    return s && s->detail && s->id == id && s->phase == RecordingPhase::starting;
}

// Read under the recording lock: the begin attempt is still the session's current one.
bool is_current_start_attempt(const std::optional<RecordingSession>& s, const core::Uuid& id, const core::Uuid& attempt) {
    return s && s->detail && s->id == id && s->detail->begin_pending && s->detail->start_attempt_id == attempt;
}

void close_recording_windows(const fw::App& app) {
    for (auto label : kRecordingWindows)
        if (auto window = app.window(label)) (void)window->close();
}

void abandon_section(std::shared_ptr<RecordingSection> section) {
    if (!section) return;
    if (section->recorder) (void)section->recorder->stop();
    section->recorder.reset();
    section->encoder.reset();  // an unjoined handle cancels its worker and deletes its file
}

void end_recording_session(const fw::App& app, RecordingSession taken) {
    close_recording_windows(app);
    if (!taken.detail) return;
    abandon_section(std::move(taken.detail->prepared_section));
    abandon_section(std::move(taken.detail->active_section));
    for (const auto& path : taken.detail->segment_paths) ::unlink(path.c_str());
}

void abort_recording_session(const fw::App& app) {
    RecordingState& state = recording_state(app);
    Lock lock(state.recording_mutex);
    std::optional<RecordingSession> taken = std::move(state.recording);
    state.recording.reset();
    publish_locked(app, std::nullopt);
    lock.unlock();
    if (taken) end_recording_session(app, std::move(*taken));
}

void return_recording_to_paused(const fw::App& app) {
    RecordingState& state = recording_state(app);
    Lock lock(state.recording_mutex);
    if (!state.recording) return;
    auto& s = *state.recording;
    move_recording_to(s, RecordingPhase::paused);
    s.running_since.reset();
    std::shared_ptr<RecordingSection> section;
    if (s.detail) section = std::move(s.detail->active_section);
    publish_locked(app, state.recording);
    lock.unlock();
    abandon_section(std::move(section));
}

// ---- error mapping ----

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// The microphone sentence is recognised inside a longer text; the device and display sentences only
// as the whole text, so a wrapped one is reported as the start failure it became.
std::string user_facing_recording_error(std::string_view text, bool paused) {
    static constexpr std::string_view kMicrophone =
        "The selected microphone is unavailable. Choose another microphone and try again.";
    if (contains(text, kMicrophone)) return std::string(kMicrophone);
    for (std::string_view whole : {"No microphone input device is available.", "No system-audio output device is available."})
        if (text == whole) return std::string(whole);
    static constexpr std::string_view display[] = {
        "The selected display is ambiguous. Select it again.", "The selected display is no longer available. Select it again.",
        "The selected display identity is unavailable. Select it again.",
        "The selected display changed or is no longer uniquely available. Select it again."};
    for (auto d : display)
        if (text == d)
            return paused ? "The selected display changed or is no longer available. Stop and save the paused recording, then start a new capture."
                          : "The selected display is no longer available. Start a new capture.";
    return std::string(kCouldNotStart);
}

std::string check_audio_sources(std::string_view text) {
    static constexpr std::string_view kept[] = {
        "The selected microphone is unavailable. Choose another microphone and try again.",
        "Linux audio is unavailable. Check the PulseAudio or PipeWire audio service and the selected sound devices.",
        "No microphone input is available. Select an unmuted input device in your sound settings.",
        "Audio recording stopped. Check the sound devices and audio service, then start a new recording."};
    for (auto k : kept)
        if (contains(text, k)) return std::string(k);
    return "Could not start the video encoder.";
}

namespace {

// ---- sections ----

struct SectionFailure {
    std::string text;
    bool from_encoder = false;
};

// Starts the encoder and the source of a section of the session's region into a new temporary
// file; a held section records nothing until its encoder is released.
Result<std::shared_ptr<RecordingSection>, SectionFailure> launch_section(const fw::App& app, const core::Uuid& recording,
                                                                         const RecordingDetail& d, bool held) {
    const double scale = d.display ? d.display->scale : d.frame.scale;
    media::X11DisplayGeometry display;
    if (d.display) {
        display = {d.display->x, d.display->y, d.display->width, d.display->height, d.display->scale};
    } else {
        display = {static_cast<std::int32_t>(std::lround(d.frame.x * scale)),
                   static_cast<std::int32_t>(std::lround(d.frame.y * scale)),
                   static_cast<std::uint32_t>(std::lround(d.frame.width * scale)),
                   static_cast<std::uint32_t>(std::lround(d.frame.height * scale)), scale};
    }
    const media::SelectionRect selection{d.region.x, d.region.y, d.region.width, d.region.height};
    auto pixels = media::validate_recording_region(selection, display.width, display.height, scale);
    if (!pixels) return err(SectionFailure{pixels.error().message, false});

    media::EncoderConfig config;
    config.width = pixels.value().width;
    config.height = pixels.value().height;
    config.bitrate = std::clamp<std::int64_t>(config.width * config.height * 8, 4'000'000, 40'000'000);
    config.system_audio = d.options.captures_system_audio;
    config.microphone = d.options.captures_microphone;
    config.microphone_device_id = d.options.microphone_device_id;
    config.fps = 30;
    config.held = held;
    // Written into the recovery store under the recording's id, where a start after a crash finds it.
    const fs::path& store = library_state(app).recovery_folder;
    const fs::path output = core::recording_section_path(store, recording, d.segment_paths.size());
    if (std::error_code ec; !fs::create_directories(output.parent_path(), ec) && ec)
        return err(SectionFailure{"Could not create the recording folder: " + ec.message(), true});

    auto [sender, receiver] = media::make_frame_queue();
    auto encoder = media::start_linux_encoder(std::move(config), output, std::move(receiver));
    if (!encoder) return err(SectionFailure{encoder.error().message, true});
    auto* handle = app.state<app::RuntimeHandle>();
    if (!handle) return err(SectionFailure{"The recording runtime is unavailable.", false});
    fw::Runtime& rt = *handle->runtime;
    const media::LinuxCaptureParameters parameters{display, selection, d.options.shows_cursor};
    auto recorder = media::start_linux_recorder(
        rt,
        [&rt, parameters](media::FrameSender frames, const std::atomic<bool>& stop) {
            return media::connect_screencast(rt, parameters, std::move(frames), stop);
        },
        std::move(sender));
    if (!recorder) return err(SectionFailure{recorder.error().message, false});
    auto section = std::make_shared<RecordingSection>();
    section->recorder = std::move(recorder).value();
    section->encoder = std::move(encoder).value();
    return section;
}

// Waits until the section's clock really runs; answers the section and that instant.
Result<std::pair<std::shared_ptr<RecordingSection>, media::Instant>, SectionFailure> await_section(
    std::shared_ptr<RecordingSection> section, const std::function<bool()>& still_wanted) {
    // Through the portal the user's choice of the screen comes first, within its own time limit.
    const auto limit = platform::is_wayland_session() ? kSectionStartTimeout + platform::portal_time_limit()
                                                      : std::chrono::milliseconds(kSectionStartTimeout);
    // Waited for in slices: a stop or cancel meanwhile ends the section's source at once (the
    // portal's dialog gives way to the stop flag) instead of at the time limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    std::optional<media::Instant> started;
    while (!started && !section->encoder->last_error() && still_wanted() && std::chrono::steady_clock::now() < until)
        started = section->encoder->wait_recording_started(std::chrono::milliseconds(100));
    if (!started) {
        // A source that ends before its first frame closes the queue, and the encoder gives up
        // at once; the source's own failure, the one to report, is recorded a moment later (a
        // portal session is closed first, within 2 s). A stop before then would hide it.
        if (section->encoder->last_error() == std::string(media::kNoVideoFrames))
            for (int i = 0; i < 30 && !section->recorder->status() && still_wanted(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto source = section->recorder->stop();
        section->recorder.reset();
        std::string why = !source.ok() ? source.error().message
                                       : section->encoder->last_error().value_or("The recording did not start.");
        abandon_section(std::move(section));
        return err(SectionFailure{std::move(why), false});
    }
    return std::pair{std::move(section), *started};
}

Result<std::pair<std::shared_ptr<RecordingSection>, media::Instant>, SectionFailure> start_section(
    const fw::App& app, const core::Uuid& recording, const RecordingDetail& d, const std::function<bool()>& still_wanted) {
    auto section = TRY(launch_section(app, recording, d, false));
    return await_section(std::move(section), still_wanted);
}

// How a section was closed: its file, its failure, or both when it failed midway and kept the
// frames recorded until then.
struct SectionEnd {
    std::optional<fs::path> file;
    std::optional<std::string> failure;
};

// Closes a section: the source first, then the encoder, which keeps what reached it even when the
// source or the encoder failed.
SectionEnd finish_section(RecordingSection& section, bool was_recording) {
    SectionEnd end;
    if (section.encoder) end.failure = section.encoder->last_error();
    if (section.recorder) {
        auto stopped = section.recorder->stop();
        if (!stopped && !end.failure) end.failure = stopped.error().message;
        section.recorder.reset();
    } else if (was_recording) {
        end.failure = "The native recorder is unavailable.";
    }
    if (section.encoder) {
        media::SectionOutcome outcome = media::finish_encoder_worker(std::move(*section.encoder));
        section.encoder.reset();
        end.file = std::move(outcome.file);
        if (outcome.failure && !end.failure) end.failure = outcome.failure->message;
    } else if (was_recording) {
        end.failure = "The video encoder is unavailable.";
    }
    return end;
}

// ---- start failure ----

bool report_recording_start_failure(const fw::App& app, const core::Uuid& session_id, const core::Uuid& attempt,
                                    const std::string& text) {
    RecordingState& state = recording_state(app);
    Lock lock(state.recording_mutex);
    auto& s = state.recording;
    if (!is_current_start_attempt(s, session_id, attempt)) return false;
    RecordingSession taken = std::move(*s);
    s.reset();
    publish_locked(app, std::nullopt);
    lock.unlock();
    const auto monitor = taken.detail->toast_monitor;
    end_recording_session(app, std::move(taken));
    error_log::record_error(app, text, std::nullopt);
    auto preview = capture::processing_preview(records::random_uuid().to_string(), "video", text, std::string(kStartDetail));
    preview.phase = "failed";
    capture::show_completion_preview(app, preview, monitor);
    return true;
}

// ---- threads ----

bool spawn_detached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void spawn_recording_watch_thread(const fw::App& app, const core::Uuid& id) {
    const bool started = spawn_detached([app, id] {
        RecordingState& state = recording_state(app);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            stop_recording(app, id, id);
            Lock lock(state.recording_mutex);
            const auto& s = state.recording;
            if (!s || s->id != id || !s->detail) return;
            if (s->phase == RecordingPhase::recording) publish_locked(app, s);
        }
    });
    if (!started) {
        // Without its watchdog a failed section would go unnoticed: end the session.
        log::error(kTarget, "recording: could not start the recording watchdog");
        abort_recording_session(app);
        error_log::record_error(app, std::string(kCouldNotStart), std::nullopt);
    }
}

struct SaveRequest {
    std::string job_id;
    core::Uuid recording_id;  // the session's: its sections carry it, and so does the item
    std::vector<fs::path> completed;
    std::shared_ptr<RecordingSection> active;
    std::optional<platform::MonitorInfo> toast_monitor;
    std::optional<std::uint32_t> source_pid;
    bool own_window = false;
    bool was_recording = false;
    bool gif = false;
};

// Saves the completed sections alone: (error, saved).
std::pair<std::optional<std::string>, bool> finalize_recording(const fw::App& app, const std::vector<fs::path>& sections,
                                                               const core::Uuid& recording) {
    if (sections.empty()) return {std::nullopt, false};
    auto imported = recording_save::import_finished_recording(app, sections, false, {}, recording);
    if (!imported.ok()) return {imported.error().message, false};
    return {std::nullopt, true};
}

// The save's GIF step: no progress of its own (the card shows "Creating GIF") and no cancel.
Result<recording_save::ConvertedGif, std::string> recording_to_gif(const fs::path& video, const std::atomic<bool>&,
                                                                    const std::function<void(double)>&) {
    auto made = gif::convert_video_to_gif(video, nullptr, {});
    if (!made.ok()) return err(made.error());
    auto& result = made.value();
    return recording_save::ConvertedGif{result.file.release(), result.width, result.height, result.duration_seconds};
}

void recording_save_thread(const fw::App& app, SaveRequest request) {
    std::optional<std::string> failure;
    if (!request.active) {
        if (request.was_recording) failure = "The active recording session is unavailable.";
    } else {
        // A section that failed midway keeps the frames recorded until it failed.
        SectionEnd end = finish_section(*request.active, request.was_recording);
        if (end.file) request.completed.push_back(std::move(*end.file));
        failure = std::move(end.failure);
    }
    abort_recording_session(app);
    if (!request.own_window && request.source_pid) platform::restore_capture_focus(*request.source_pid);

    RecordingState& state = recording_state(app);
    if (failure) {
        log::error(kTarget, "recording: active segment failed while stopping: {}", *failure);
        auto [error, saved] = finalize_recording(app, request.completed, request.recording_id);
        std::string message;
        if (recording_save::is_disk_full(*failure) || (error && *error == recording_save::kDiskFull)) {
            if (error) log::error(kTarget, "recording: partial recording recovery failed: {}", *error);
            message = std::string(recording_save::kDiskFull);
        } else if (error) {
            log::error(kTarget, "recording: partial recording recovery failed: {}", *error);
            message = "Could not save the recording. Vexo kept the completed sections so they are not lost.";
        } else if (saved) {
            message = "Screen recording stopped unexpectedly. Earlier completed sections were saved as a partial recording.";
        } else {
            message = "Could not save the recording.";
            for (std::string_view audio :
                 {"Linux audio is unavailable. Check the PulseAudio or PipeWire audio service and the selected sound devices.",
                  "No microphone input is available. Select an unmuted input device in your sound settings.",
                  "Audio recording stopped. Check the sound devices and audio service, then start a new recording."})
                if (contains(*failure, audio)) {
                    message = std::string(audio);
                    break;
                }
        }
        capture::show_toast_variant(app, message, "exclamationmark.triangle.fill", request.toast_monitor);
        error_log::record_error(app, message, std::nullopt);
    } else {
        capture::show_completion_preview(
            app,
            request.gif ? capture::processing_preview(request.job_id, "gif", "Creating GIF", "12 fps · 720 px long edge")
                        : capture::processing_preview(request.job_id, "video", "Saving Recording", "MP4"),
            request.toast_monitor);
        auto imported = recording_save::import_finished_recording(app, request.completed, request.gif, recording_to_gif,
                                                                  request.recording_id);
        if (imported.ok()) {
            const auto& saved = imported.value();
            const char* title = saved.gif_fell_back_to_mp4                   ? "GIF Failed — Recording Saved as MP4"
                                : saved.item.kind == core::AssetKind::Gif ? "GIF Created"
                                                                            : "Recording Saved";
            capture::show_completion_preview(
                app, capture::ready_preview(request.job_id, saved.item, title, capture::join_detail_parts(saved.item), false),
                request.toast_monitor);
        } else if (imported.error().kind == recording_save::ImportFailure::queued_for_retry) {
            capture::show_toast_variant(app, "A recording is waiting to save", "arrow.clockwise", request.toast_monitor);
        } else if (imported.error().message == recording_save::kDiskFull) {
            capture::show_toast_variant(app, std::string(recording_save::kDiskFull), "exclamationmark.triangle.fill",
                                        request.toast_monitor);
            error_log::record_error(app, std::string(recording_save::kDiskFull), std::nullopt);
        } else {
            capture::show_toast_variant(app, "Could not save the recording", "exclamationmark.triangle.fill",
                                        request.toast_monitor);
            error_log::record_error(app, "Could not save the recording.", std::nullopt);
        }
    }
    publish_save_jobs(app, state, request.job_id);
}

// ---- command cores ----

std::string library_text(std::string_view message) {
    return contains(message, "moved") ? "library storage is being moved" : "library storage is unavailable";
}

Result<void, std::string> check_library(LibraryState& library) {
    std::lock_guard lock(library.mutex);
    auto lib = core::borrow_available_library(library.handle);
    if (!lib.ok()) return err(library_text(lib.error().message()));
    return {};
}

void cancel_core(const fw::App& app, const core::Uuid& id) {
    RecordingState& state = recording_state(app);
    Lock lock(state.recording_mutex);
    if (!waiting(state.recording, id)) return;
    RecordingSession taken = std::move(*state.recording);
    state.recording.reset();
    publish_locked(app, std::nullopt);
    lock.unlock();
    const auto pid = taken.detail->source_pid;
    const bool own = taken.detail->own_window_was_active;
    end_recording_session(app, std::move(taken));
    if (pid && !own) platform::restore_capture_focus(*pid);
}

Result<void, std::string> open_countdown(const fw::App& app, const std::vector<std::string>& labels,
                                         const platform::OverlayGeometry& frame, const records::RectDto& region,
                                         const core::Uuid& id) {
    auto answer = app.run_on_main([&]() -> Result<void, std::string> {
        for (const auto& label : labels) {
            if (!app.window(label)) continue;
            TRY(platform::hide_capture_windows(app, label));
            if (auto window = app.window(label)) (void)window->close();
        }
        log::info(kTarget, "create countdown window: screen_frame=({},{}) region=({},{}) → window at ({},{} {}x{})", frame.x,
                  frame.y, region.x, region.y, frame.x + region.x, frame.y + region.y, region.width, region.height);
        fw::WindowOptions options =
            platform::floating_window_options("countdown", "index.html?window=countdown&session=" + id.to_string());
        // The frame is in page pixels; the window in the toolkit's units, the page zoom times as many.
        const double z = fw::page_zoom(app).value_or(1.0);
        options.x = frame.x * z;
        options.y = frame.y * z;
        options.width = frame.width * z;
        options.height = frame.height * z;
        auto window = app.create_window(std::move(options));
        if (!window.ok()) return err(window.error());
        return {};
    });
    if (!answer.ok()) return err(answer.error());
    return answer.value();
}

// Makes the first section ready while the countdown runs: its source's warm-up and the encoder's
// preparation then take none of the recording's first moments. Through the portal the user's
// choice of the screen comes after the countdown, as before, so only the X11 grab is prepared. A
// section that cannot be made ready is left to the begin, which reports its failure.
void prepare_first_section(const fw::App& app, const core::Uuid& id) {
    if (platform::is_wayland_session()) return;
    RecordingState& state = recording_state(app);
    std::shared_ptr<RecordingDetail> detail;
    {
        std::lock_guard lock(state.recording_mutex);
        if (!waiting(state.recording, id) || state.recording->detail->begin_pending) return;
        detail = std::make_shared<RecordingDetail>(*state.recording->detail);
    }
    auto launched = launch_section(app, id, *detail, true);
    if (!launched.ok()) {
        log::warn(kTarget, "recording: the first section could not be prepared: {}", launched.error().text);
        return;
    }
    {
        std::lock_guard lock(state.recording_mutex);
        auto& s = state.recording;
        if (waiting(s, id) && !s->detail->begin_pending && !s->detail->prepared_section) {
            s->detail->prepared_section = std::move(launched).value();
            return;
        }
    }
    abandon_section(std::move(launched).value());
}

Result<void, std::string> start_recording_flow(Call& call) {
    auto request = TRY(call.arg<records::StartRecordingRequest>("request", records::read_start_recording_request));
    const fw::App& app = call.app();
    RecordingState& state = recording_state(app);
    CaptureState& captures = capture_state(app);
    if (scroll_capture_active(capture_state(app))) return err(std::string("Finish the current scrolling capture first."));
    {
        std::lock_guard lock(captures.capture_mutex);
        if (!captures.capture_session) return err(std::string("No active capture session."));
    }
    TRY(check_library(library_state(app)));
    media::microphone_check_generation().fetch_add(1);
    records::RecordingOptions saved = request.options;
    saved.uses_countdown = true;
    saved.highlights_clicks = saved.highlights_clicks && saved.shows_cursor;
    records::RecordingOptions session_options = saved;
    if (session_options.output_format == records::RecordingOutputFormat::Gif)
        session_options.captures_system_audio = session_options.captures_microphone = false;
    session_options.highlights_clicks = false;
    if (session_options.output_format == records::RecordingOutputFormat::Mp4 && session_options.captures_microphone &&
        session_options.microphone_device_id) {
        if (auto missing = media::microphone_unavailable_error(session_options.microphone_device_id); !missing) {
            std::string mapped = user_facing_recording_error(missing.error().message, false);
            error_log::record_error(app, mapped, std::nullopt);
            return err(std::move(mapped));
        }
    }

    std::vector<std::string> labels;
    platform::OverlayGeometry frame;
    core::Uuid id;
    {
        std::lock_guard operation(captures.capture_operation_mutex);
        TRY(check_library(library_state(app)));
        std::optional<capture::CaptureSession> taken;
        {
            std::lock_guard lock(captures.capture_mutex);
            taken = std::move(captures.capture_session);
            captures.capture_session.reset();
        }
        if (!taken) return err(std::string("No active capture session."));
        labels = taken->overlay_labels;
        std::optional<platform::MonitorInfo> monitor;
        for (const auto& label : labels)
            if ((monitor = platform::window_monitor(app, label))) break;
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
        session.id = id = records::random_uuid();
        session.region_origin_x = frame.x;
        session.region_origin_y = frame.y;
        session.region_offset_x = request.region.x;
        session.region_offset_y = request.region.y;
        session.scale = frame.scale;
        session.detail = std::move(detail);
        Lock lock(state.recording_mutex);
        state.recording = std::move(session);
        publish_locked(app, state.recording);
        capture::release_capture_session(app, *taken);
    }

    if (auto opened = open_countdown(app, labels, frame, request.region, id); !opened.ok()) {
        for (const auto& label : labels)
            if (auto window = app.window(label)) (void)window->close();
        bool still = false;
        {
            std::lock_guard lock(state.recording_mutex);
            still = waiting(state.recording, id);
        }
        if (still) {
            cancel_core(app, id);
            error_log::record_error(app, std::string(kCouldNotStart), std::nullopt);
        }
        return err(opened.error());
    }
    prepare_first_section(app, id);
    {
        PreferencesState& prefs = preferences_state(app);
        std::lock_guard lock(prefs.recording_options_mutex);
        if (auto written = preferences::save_recording_options(saved); !written.ok())
            log::warn(kTarget, "Could not save recording preferences: {}", written.error().message);
        else
            prefs.recording_options = saved;
    }
    return {};
}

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
        if (!window) return err(std::string("The recording countdown is no longer active."));
        (void)window->set_focusable(true);
        TRY(window->show());
        return window->focus();
    });
    if (!shown.ok()) return err(shown.error());
    return shown.value();
}

Result<void, std::string> cancel_recording_flow(Call& call) {
    auto id = TRY(call.arg<core::Uuid>("sessionId", records::read_uuid));
    cancel_core(call.app(), id);
    return {};
}

// Opens the panel and the region frame hidden, unfocusable and on top; the frame lets clicks through.
void open_recording_controls(const fw::App& app, const RecordingDetail& d, const core::Uuid& id) {
    (void)app.run_on_main([&] {
        fw::WindowOptions panel = platform::floating_window_options(
            "control-panel", "index.html?window=control-panel&session=" + id.to_string());
        panel.width = 320;
        panel.height = 56;
        panel.focused = panel.focusable = false;
        if (auto made = app.create_window(std::move(panel)); !made.ok())
            log::warn(kTarget, "recording: control panel could not open: {}", made.error());
        fw::WindowOptions frame =
            platform::floating_window_options("recording-region", "index.html?window=recording-region");
        // The page draws a frame 2 page pixels wide: the window holds it just outside the region, in
        // window units (page pixels times the page zoom).
        const double z = fw::page_zoom(app).value_or(1.0);
        frame.x = (d.frame.x + d.region.x - 2) * z;
        frame.y = (d.frame.y + d.region.y - 2) * z;
        frame.width = (d.region.width + 4) * z;
        frame.height = (d.region.height + 4) * z;
        frame.focused = frame.focusable = false;
        frame.ignore_cursor_events = true;
        auto made = app.create_window(std::move(frame));
        if (!made.ok()) log::warn(kTarget, "recording: region frame could not open: {}", made.error());
        else (void)made.value().show_inactive();
    });
}

Result<void, std::string> begin_core(const fw::App& app, std::optional<core::Uuid> id) {
    log::info(kTarget, "begin_recording: called");
    RecordingState& state = recording_state(app);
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
        if (s->phase != RecordingPhase::starting || s->detail->begin_pending) return {};
        s->detail->begin_pending = true;
        s->detail->start_attempt_id = attempt = records::random_uuid();
        session_id = s->id;
        prepared = std::move(s->detail->prepared_section);
        detail = std::make_shared<RecordingDetail>(*s->detail);
        publish_locked(app, s);
    }
    auto current = [&] {
        std::lock_guard lock(state.recording_mutex);
        return is_current_start_attempt(state.recording, session_id, attempt);
    };
    auto hidden = app.run_on_main([&]() -> Result<void, std::string> {
        if (app.window("countdown")) {
            TRY(platform::hide_capture_windows(app, "countdown"));
            if (auto window = app.window("countdown")) (void)window->close();
        }
        if (app.window("toast")) TRY(platform::hide_capture_windows(app, "toast"));
        return {};
    });
    if (hidden.ok() && !hidden.value().ok()) hidden = err(hidden.value().error());
    if (!hidden.ok()) {
        abandon_section(std::move(prepared));
        if (report_recording_start_failure(app, session_id, attempt, std::string(kCouldNotStart))) return err(hidden.error());
        return {};
    }
    // The countdown is off the screen: the prepared section records from its next frame on.
    if (prepared) prepared->encoder->release();
    // One of our windows holds the focus after the countdown: the window the user worked in before
    // the capture gets it back (remembered since then; reading the active window must not forget it).
    if (auto active = platform::active_window_pid(); active && *active == static_cast<std::uint32_t>(::getpid())) {
        std::optional<std::uint32_t> previous;
        {
            std::lock_guard lock(state.recording_mutex);
            const auto& s = state.recording;
            if (is_current_start_attempt(s, session_id, attempt) && !s->detail->own_window_was_active)
                previous = s->detail->source_pid;
        }
        if (previous) platform::restore_capture_focus(*previous);
    }
    if (!current()) {
        abandon_section(std::move(prepared));
        return {};
    }

    auto started = prepared ? await_section(std::move(prepared), current)
                            : start_section(app, session_id, *detail, current);
    if (!started.ok()) {
        const auto& failure = started.error();
        if (failure.from_encoder) log::error(kTarget, "recording: start_encoder failed: {}", failure.text);
        else log::error(kTarget, "recording: start_recorder failed: {}", failure.text);
        std::string mapped = failure.from_encoder ? check_audio_sources(failure.text)
                                                  : user_facing_recording_error(failure.text, false);
        if (report_recording_start_failure(app, session_id, attempt, mapped)) return err(failure.text);
        return {};
    }
    auto [section, clock_start] = std::move(started).value();
    {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (!is_current_start_attempt(s, session_id, attempt)) {
            lock.unlock();
            abandon_section(std::move(section));
            return {};
        }
        s->detail->begin_pending = false;
        s->detail->start_attempt_id = core::Uuid{};
        move_recording_to(*s, RecordingPhase::recording);
        s->running_since = clock_start;
        s->detail->active_section = std::move(section);
        publish_locked(app, s);
    }
    open_recording_controls(app, *detail, session_id);
    spawn_recording_watch_thread(app, session_id);
    capture::show_toast_variant(app, "Recording Started", "record.circle.fill", detail->toast_monitor);
    return {};
}

Result<void, std::string> pause_core(const fw::App& app, std::optional<core::Uuid> id) {
    log::info(kTarget, "pause_recording: called");
    RecordingState& state = recording_state(app);
    std::shared_ptr<RecordingSection> section;
    std::optional<platform::MonitorInfo> monitor;
    {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (!s || !s->detail || s->phase != RecordingPhase::recording) return {};
        if (id && s->id != *id) return {};
        s->accumulated_seconds = recording_elapsed(*s);
        s->running_since.reset();
        move_recording_to(*s, RecordingPhase::pausing);
        publish_locked(app, s);
        section = std::move(s->detail->active_section);
        monitor = s->detail->toast_monitor;
    }
    if (!section) {
        abort_recording_session(app);
        return err(std::string("The active recording session is unavailable."));
    }
    SectionEnd finished = finish_section(*section, true);
    if (!finished.failure) {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (s && s->detail) {
            s->detail->segment_paths.push_back(std::move(*finished.file));
            move_recording_to(*s, RecordingPhase::paused);
            publish_locked(app, s);
        }
        lock.unlock();
        capture::show_toast_variant(app, "Recording Paused", "pause.circle.fill", monitor);
        return {};
    }
    const std::string failure = *finished.failure;
    log::error(kTarget, "recording: current segment failed while pausing: {}", failure);
    std::vector<fs::path> sections;
    core::Uuid recording_id;
    {
        std::lock_guard lock(state.recording_mutex);
        if (state.recording && state.recording->detail) {
            sections = std::exchange(state.recording->detail->segment_paths, {});
            recording_id = state.recording->id;
        }
    }
    // What the failed section recorded until it failed is saved with the earlier ones.
    if (finished.file) sections.push_back(std::move(*finished.file));
    abort_recording_session(app);
    auto [error, saved] = finalize_recording(app, sections, recording_id);
    std::string message = recording_save::is_disk_full(failure) || (error && *error == recording_save::kDiskFull)
                              ? std::string(recording_save::kDiskFull)
                          : error ? "Could not pause screen recording. Vexo kept the completed sections so they are not lost."
                          : saved ? "The current recording section failed. Earlier completed sections were saved as a partial recording."
                                  : "Could not pause screen recording.";
    error_log::record_error(app, message, std::nullopt);
    if (error) return err(fmt::format("{}; partial recording recovery failed: {}", failure, *error));
    return err(failure);
}

Result<void, std::string> resume_core(const fw::App& app, std::optional<core::Uuid> id) {
    log::info(kTarget, "resume_recording: called");
    RecordingState& state = recording_state(app);
    std::shared_ptr<RecordingDetail> detail;
    core::Uuid session_id;
    {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (!s || !s->detail || s->phase != RecordingPhase::paused) return {};
        if (id && s->id != *id) return {};
        move_recording_to(*s, RecordingPhase::resuming);
        detail = std::make_shared<RecordingDetail>(*s->detail);
        session_id = s->id;
        publish_locked(app, s);
    }
    auto started = start_section(app, session_id, *detail, [&] {
        std::lock_guard lock(state.recording_mutex);
        const auto& s = state.recording;
        return s && s->detail && s->id == session_id && s->phase == RecordingPhase::resuming;
    });
    if (!started.ok()) {
        const auto& failure = started.error();
        if (failure.from_encoder) log::error(kTarget, "recording: start_encoder failed: {}", failure.text);
        else log::error(kTarget, "recording: start_recorder failed: {}", failure.text);
        error_log::record_error(app,
                                failure.from_encoder ? check_audio_sources(failure.text)
                                                     : user_facing_recording_error(failure.text, true),
                                std::nullopt);
        return_recording_to_paused(app);
        return err(failure.text);
    }
    auto [section, clock_start] = std::move(started).value();
    {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (!s || !s->detail) {
            lock.unlock();
            abandon_section(std::move(section));
            return {};
        }
        move_recording_to(*s, RecordingPhase::recording);
        s->running_since = clock_start;
        s->detail->active_section = std::move(section);
        publish_locked(app, s);
    }
    capture::show_toast_variant(app, "Recording Resumed", "play.circle.fill", detail->toast_monitor);
    return {};
}

template <auto Core>
void run_async(Call& call) {
    auto id = call.optional_arg<core::Uuid>("sessionId", records::read_uuid);
    if (!id.ok()) return call.reject(id.error());
    call.answer(Core(call.app(), id.value()));
}

void stop_command(Call& call) {
    stop_recording(call.app(), std::nullopt, std::nullopt);
    call.resolve_null();
}

constexpr commands::Command kCommands[] = {
    {"start_recording_flow", commands::CommandKind::async, [](Call& c) { c.answer(start_recording_flow(c)); }},
    {"recording_countdown_ready", commands::CommandKind::async, [](Call& c) { c.answer(recording_countdown_ready(c)); }},
    {"cancel_recording_flow", commands::CommandKind::async, [](Call& c) { c.answer(cancel_recording_flow(c)); }},
    {"begin_recording", commands::CommandKind::async, run_async<begin_core>},
    {"pause_recording", commands::CommandKind::async, run_async<pause_core>},
    {"resume_recording", commands::CommandKind::async, run_async<resume_core>},
    {"stop_recording", commands::CommandKind::async, stop_command},
};

}  // namespace

std::span<const commands::Command> table() { return kCommands; }

ControlsPixels controls_window_pixels(const ControlsRect& rect, double scale) {
    auto clamped = [](double v, double lo, double hi) { return std::isnan(v) ? 0.0 : std::clamp(v, lo, hi); };
    constexpr double kMinI32 = std::numeric_limits<std::int32_t>::min(), kMaxI32 = std::numeric_limits<std::int32_t>::max();
    constexpr double kMaxU32 = std::numeric_limits<std::uint32_t>::max();
    return {clamped(std::round(rect.x * scale), kMinI32, kMaxI32), clamped(std::round(rect.y * scale), kMinI32, kMaxI32),
            clamped(std::round(rect.width * scale), 0, kMaxU32), clamped(std::round(rect.height * scale), 0, kMaxU32)};
}

double controls_inset(const ControlsRect& area) { return std::min({0.25 * area.width, 8.0, 0.25 * area.height}); }

ControlsRect inset_controls_rect(const ControlsRect& area, const ControlsRect& region,
                                 std::optional<std::pair<double, double>> preferred, double width, double height) {
    const double inset = controls_inset(area);
    const double left = area.x + inset, top = area.y + inset;
    const double aw = std::max(area.width - 2 * inset, 1.0), ah = std::max(area.height - 2 * inset, 1.0);
    const double w = std::min(width, aw), h = std::min(height, ah);
    const double max_x = left + aw - w, max_y = top + ah - h;
    const double right = region.x + region.width, bottom = region.y + region.height;
    double x, y;
    if (preferred) {
        std::tie(x, y) = *preferred;
    } else if (double below = bottom + 8; top <= below && below <= max_y) {
        x = right - w, y = below;
    } else if (double above = region.y - h - 8; top <= above && above <= max_y) {
        x = right - w, y = above;
    } else if (double beside = right + 8; left <= beside && beside <= max_x) {
        x = beside, y = bottom - h;
    } else if (double before = region.x - w - 8; left <= before && before <= max_x) {
        x = before, y = bottom - h;
    } else {
        x = right - w - 8, y = bottom - h - 8;
    }
    return {std::min(std::max(x, left), max_x), std::min(std::max(y, top), max_y), w, h};
}

std::int64_t recording_pixel_size(double logical, double scale) {
    const double v = std::round(logical * std::max(scale, 1.0));
    std::int64_t n = 0;
    if (std::isnan(v)) n = 0;
    else if (v >= 9.2e18) n = std::numeric_limits<std::int64_t>::max();
    else if (v <= -9.2e18) n = std::numeric_limits<std::int64_t>::min();
    else n = static_cast<std::int64_t>(v);
    if (n < 3) n = 2;
    return n & ~std::int64_t{1};
}

Result<void, std::string> pause_recording(const fw::App& app, std::optional<core::Uuid> id) { return pause_core(app, id); }
Result<void, std::string> resume_recording(const fw::App& app, std::optional<core::Uuid> id) { return resume_core(app, id); }

Result<double, std::string> position_controls(const fw::App& app, double width, double height, double content_scale,
                                              bool preserve_position) {
    RecordingState& state = recording_state(app);
    core::Uuid id;
    RecordingDetail d;
    {
        std::lock_guard lock(state.recording_mutex);
        const auto& s = state.recording;
        if (!s || !s->detail || s->phase == RecordingPhase::finalizing) return err(std::string(kGone));
        id = s->id;
        d = RecordingDetail{s->detail->options, s->detail->display, s->detail->frame, s->detail->region};
    }
    auto window = app.window("control-panel");
    if (!window) return err(std::string(kGone));
    // The placement is worked out in physical pixels. The framework speaks logical desktop pixels;
    // a monitor's physical rectangle is its logical one at its scale (the toolkit scales the whole
    // desktop alike), and window positions and sizes go back through the same factor.
    auto physical = [](const fw::Rect& r, double s) { return ControlsRect{r.x * s, r.y * s, r.width * s, r.height * s}; };
    std::optional<fw::Monitor> monitor;
    if (preserve_position) {
        if (auto current = window->monitor(); current.ok()) monitor = current.value();
    } else if (auto all = fw::monitors(app); all.ok()) {
        const double ds = d.frame.scale;
        const double px = ds * (d.frame.x + d.frame.width / 2), py = ds * (d.frame.y + d.frame.height / 2);
        for (const auto& m : all.value()) {
            const ControlsRect r = physical(m.geometry, m.scale_factor);
            if (r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height) {
                monitor = m;
                break;
            }
        }
    }
    double s = d.frame.scale;
    ControlsRect area{d.frame.x, d.frame.y, d.frame.width, d.frame.height};
    if (monitor) {
        s = monitor->scale_factor;
        const ControlsRect work = physical(monitor->work_area, s);
        area = {work.x / s, work.y / s, work.width / s, work.height / s};
    }
    std::optional<std::pair<double, double>> preferred;
    if (preserve_position) {
        auto at = window->outer_position();
        if (!at.ok()) return err(at.error());
        const double ws = window->scale_factor().value_or(s);
        preferred = std::pair{at.value().x * ws / s, at.value().y * ws / s};
    }
    // The region is in page pixels: the device scale over the monitor's gives the toolkit's units.
    const double k = d.frame.scale > 0 ? d.frame.scale / s : 1;
    const ControlsRect region{(d.frame.x + d.region.x) * k, (d.frame.y + d.region.y) * k, d.region.width * k,
                              d.region.height * k};
    const ControlsRect rect =
        inset_controls_rect(area, region, preferred, width * content_scale / s, height * content_scale / s);
    const auto [x, y, w, h] = controls_window_pixels(rect, s);
    TRY(window->set_position(fw::Position{x / s, y / s}));
    TRY(window->set_size(fw::Size{w / s, h / s}));
    bool show = false;
    {
        std::lock_guard lock(state.recording_mutex);
        auto& cur = state.recording;
        if (cur && cur->detail && cur->id == id && cur->phase != RecordingPhase::finalizing && !cur->detail->controls_shown)
            show = cur->detail->controls_shown = true;
    }
    if (show) platform::show_capture_window(app, "control-panel");
    return std::floor(s * std::max(area.width - 2 * controls_inset(area), 1.0) / content_scale);
}

void stop_recording(const fw::App& app, std::optional<core::Uuid> failure_check, std::optional<core::Uuid> session) {
    if (!failure_check) log::info(kTarget, "stop_recording: called");
    RecordingState& state = recording_state(app);
    auto id_allows = [&](const RecordingSession& s) {
        return !session || (*session == s.id && s.phase != RecordingPhase::starting &&
                            s.phase != RecordingPhase::finalizing);
    };
    {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (!s || !s->detail || !id_allows(*s)) return;
        if (!failure_check && s->phase == RecordingPhase::starting) {
            RecordingSession taken = std::move(*s);
            s.reset();
            publish_locked(app, std::nullopt);
            lock.unlock();
            end_recording_session(app, std::move(taken));
            return;
        }
    }
    SaveRequest request;
    records::RecordingSaveJob job;
    {
        Lock lock(state.recording_mutex);
        auto& s = state.recording;
        if (!s || !s->detail || !id_allows(*s)) return;
        auto& d = *s->detail;
        if (failure_check) {
            if (*failure_check != s->id || !d.active_section) return;
            const auto& section = *d.active_section;
            std::optional<std::string> failed = section.recorder ? section.recorder->status() : std::nullopt;
            if (!failed && section.encoder) failed = section.encoder->last_error();
            if (!failed) return;
        }
        if (!recording_settled(*s)) return;
        request.was_recording = s->phase == RecordingPhase::recording;
        const double elapsed = recording_elapsed(*s);
        job.id = records::random_uuid().to_string();
        job.is_gif = d.options.output_format == records::RecordingOutputFormat::Gif;
        job.created_at = records::rfc3339_now_local();
        if (elapsed > 0) job.duration = elapsed;
        job.pixel_width = recording_pixel_size(d.region.width, d.frame.scale);
        job.pixel_height = recording_pixel_size(d.region.height, d.frame.scale);
        move_recording_to(*s, RecordingPhase::finalizing);
        s->accumulated_seconds = elapsed;
        s->running_since.reset();
        publish_locked(app, s);
        request.job_id = job.id;
        request.recording_id = s->id;
        request.completed = std::exchange(d.segment_paths, {});
        request.active = std::move(d.active_section);
        request.toast_monitor = std::exchange(d.toast_monitor, std::nullopt);
        request.source_pid = d.source_pid;
        request.own_window = d.own_window_was_active;
        request.gif = job.is_gif;
    }
    close_recording_windows(app);
    {
        std::lock_guard lock(state.save_jobs_mutex);
        state.recording_save_jobs[job.id] = job;
        publish_save_jobs_locked(app, state, false);
    }
    auto shared = std::make_shared<SaveRequest>(std::move(request));
    if (!spawn_detached([app, shared] { recording_save_thread(app, std::move(*shared)); })) {
        // A session left finalizing would refuse every later capture: end it and keep the files.
        log::error(kTarget, "recording: could not start the save thread");
        abandon_section(std::move(shared->active));
        abort_recording_session(app);
        error_log::record_error(app, "Could not save the recording.", std::nullopt);
        publish_save_jobs(app, state, shared->job_id);
    }
}

}  // namespace vexo::recording_flow

namespace vexo::capture_start {

Result<void, std::string> handle_recording_action(const fw::App& app, const records::Uuid& session_id,
                                                  bool is_paused, RecordingAction action) {
    if (action == RecordingAction::stop) {
        recording_flow::stop_recording(app, std::nullopt, session_id);
        return {};
    }
    return is_paused ? recording_flow::resume_recording(app, session_id) : recording_flow::pause_recording(app, session_id);
}

Result<double, std::string> place_recording_controls(const fw::App& app, double width, double height,
                                                     double content_scale, bool preserve_position) {
    return recording_flow::position_controls(app, width, height, content_scale, preserve_position);
}

}  // namespace vexo::capture_start
