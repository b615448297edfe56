/*
 * Turns a stopped recording into a library item and keeps the pages' list of running saves
 * current. The save thread closes the last section, ends the session, then takes one of two ways:
 * a failed section leads to a plain video save of what was kept plus a failure notice, a sound one
 * to the normal import with its cards and toasts. Both ways end by dropping the job from the
 * shared job map, which is changed and copied under the save-jobs lock.
 */
#include "vexo/src/capture/recording_flow_parts.h"

#include "framework/base/log.h"
#include "vexo/src/capture/completion_preview.h"
#include "vexo/src/capture/gif_conversion.h"
#include "vexo/src/media/recording_save.h"
#include "vexo/src/page/events.h"
#include "vexo/src/platform/active_window.h"

namespace vexo::recording_flow {

void publish_save_jobs_locked(const RecordingContext& ctx, bool library_changed) {
    std::vector<records::RecordingSaveJob> jobs;
    for (const auto& [id, job] : ctx.state.recording_save_jobs) jobs.push_back(job);
    // The closure owns the sorted list and a copy of the context, so it needs no lock when it runs
    // and sends the list as it stood at this call.
    ctx.on_main([ctx, jobs = events::ordered_save_jobs(std::move(jobs)), library_changed] {
        ctx.emit_save_jobs(jobs, library_changed);
    });
}

void publish_save_jobs(const RecordingContext& ctx, std::string_view job_id) {
    std::lock_guard lock(ctx.state.save_jobs_mutex);
    // An id that is not in the map erases nothing; the list is still sent.
    ctx.state.recording_save_jobs.erase(std::string(job_id));
    publish_save_jobs_locked(ctx, true);
}

std::pair<std::optional<std::string>, std::optional<core::CaptureAsset>> finalize_recording(
    const RecordingContext& ctx, const std::vector<fs::path>& sections, const core::Uuid& recording) {
    // Neither an error nor an item means there was nothing to save, which callers must tell apart
    // from a failed import.
    if (sections.empty()) return {std::nullopt, std::nullopt};
    auto imported = ctx.import_recording(sections, false, {}, recording);
    if (!imported.ok()) return {imported.error().message, std::nullopt};
    return {std::nullopt, imported.value().item};
}

void report_section_failure(const RecordingContext& ctx, const SectionFailureNotice& notice,
                            const std::optional<platform::MonitorInfo>& monitor,
                            const std::optional<core::CaptureAsset>& saved) {
    const std::string id = records::random_uuid().to_string();
    auto card = saved ? capture::ready_preview(id, *saved, notice.what, notice.kept, false)
                      : capture::processing_preview(id, "video", notice.what, notice.kept);
    // Without a saved item there is nothing to open, so the processing card is turned into a
    // failed one.
    if (!saved) card.phase = "failed";
    ctx.shell.show_completion_preview(card, monitor);
    ctx.record_error(notice.kept.empty() ? notice.what : notice.what + " " + notice.kept);
}

namespace {

// The save's GIF step: no progress of its own (the card shows "Creating GIF") and no cancel.
Result<recording_save::ConvertedGif, std::string> recording_to_gif(const fs::path& video, const std::atomic<bool>&,
                                                                    const std::function<void(double)>&) {
    auto made = gif::convert_video_to_gif(video, nullptr, {});
    if (!made.ok()) return err(made.error());
    auto& result = made.value();
    // release() hands the file over to the returned value, so the conversion result no longer owns
    // it.
    return recording_save::ConvertedGif{result.file.release(), result.width, result.height, result.duration_seconds};
}

}  // namespace

void recording_save_thread(const RecordingContext& ctx, SaveRequest request) {
    std::optional<std::string> failure;
    if (!request.active) {
        // A paused recording may have no active section, and its completed ones are saved as
        // usual; only one that was recording must have it.
        if (request.was_recording) failure = "The active recording session is unavailable.";
    } else {
        // A section that failed midway keeps the frames recorded until it failed.
        SectionEnd end = finish_section(*request.active, request.was_recording);
        // Added last to keep the sections in recorded order, and before the failure is looked at,
        // so both ways below include it.
        if (end.file) request.completed.push_back(std::move(*end.file));
        failure = std::move(end.failure);
    }
    // Ending the session deletes the files of the sections it still holds, so those to be saved
    // must by now belong to the request alone.
    abort_recording_session(ctx);
    if (!request.own_window && request.source_pid) platform::restore_capture_focus(*request.source_pid);

    if (failure) {
        log::error(kTarget, "recording: active segment failed while stopping: {}", *failure);
        // This way ignores the GIF choice: what was kept is saved as video.
        auto [error, saved] = finalize_recording(ctx, request.completed, request.recording_id);
        if (error) log::error(kTarget, "recording: partial recording recovery failed: {}", *error);
        report_section_failure(ctx, section_failure_notice(*failure, error, saved.has_value()), request.toast_monitor,
                               saved);
    } else {
        ctx.shell.show_completion_preview(
            request.gif ? capture::processing_preview(request.job_id, "gif", "Creating GIF", "12 fps · 720 px long edge")
                        : capture::processing_preview(request.job_id, "video", "Saving Recording", "MP4"),
            request.toast_monitor);
        auto imported = ctx.import_recording(request.completed, request.gif, recording_to_gif, request.recording_id);
        if (imported.ok()) {
            const auto& saved = imported.value();
            // The fallback is tested first: its item is no GIF, so the later tests would call it
            // "Recording Saved" and hide the failed conversion.
            const char* title = saved.gif_fell_back_to_mp4                   ? "GIF Failed — Recording Saved as MP4"
                                : saved.item.kind == core::AssetKind::Gif ? "GIF Created"
                                                                            : "Recording Saved";
            ctx.shell.show_completion_preview(
                capture::ready_preview(request.job_id, saved.item, title, capture::join_detail_parts(saved.item), false),
                request.toast_monitor);
        } else if (imported.error().kind == recording_save::ImportFailure::queued_for_retry) {
            ctx.shell.show_toast("A recording is waiting to save", "arrow.clockwise", request.toast_monitor);
        } else if (imported.error().message == recording_save::kDiskFull) {
            // Recognised by the message text alone, so the importer must return exactly this
            // constant.
            ctx.shell.show_toast(recording_save::kDiskFull, "exclamationmark.triangle.fill", request.toast_monitor);
            ctx.record_error(std::string(recording_save::kDiskFull));
        } else {
            ctx.shell.show_toast("Could not save the recording", "exclamationmark.triangle.fill", request.toast_monitor);
            ctx.record_error("Could not save the recording.");
        }
    }
    // Each branch above must fall through to here; an early return would leave the job listed as
    // still saving.
    publish_save_jobs(ctx, request.job_id);
}

}  // namespace vexo::recording_flow
