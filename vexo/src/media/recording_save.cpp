#include "vexo/src/media/recording_save.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "vexo/records/uuid.h"
#include "vexo/src/page/events.h"
#include "vexo/src/media/linux_media_merge.h"
#include "vexo/src/commands/recovery_commands.h"

namespace vexo::recording_save {
namespace {

using Lock = std::unique_lock<std::mutex>;
constexpr std::string_view kCommandsTarget = "vexo_lib::commands";
constexpr std::string_view kGifUnavailable = "GIF conversion is unavailable.";

void remove_file(const fs::path& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

fs::path temporary_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp");
}

// Records the file about to be imported in the staged manifest, so a retry can tell this item
// from another with the same id.
Result<void, std::string> prove_import(LibraryState& state, core::RecordingRecoveryLocks& locks,
                                       std::optional<core::PendingRecording>& staged, core::AssetKind kind,
                                       const fs::path& file) {
    if (!staged) return {};
    Lock recovery(locks.folder_lock);
    auto proved = core::record_imported_asset(state.recovery_folder, *staged, kind, file);
    if (!proved.ok()) return err(proved.error().message());
    return {};
}

Result<core::CaptureAsset, std::string> attach_mp4(SaveRequest& request, LibraryState& state,
                                                   core::RecordingRecoveryLocks& locks,
                                                   const std::optional<media::MediaInfo>& info) {
    TRY(prove_import(state, locks, request.staged_recovery, core::AssetKind::Video, request.output_path));
    return attach_recording_to_library(state, request.output_path,
                                       request.staged_recovery ? &*request.staged_recovery : nullptr,
                                       core::AssetKind::Video, info ? info->duration_seconds : std::nullopt,
                                       info ? info->width : 0, info ? info->height : 0);
}

Result<core::CaptureAsset, std::string> attach_gif(SaveRequest& request, LibraryState& state,
                                                   core::RecordingRecoveryLocks& locks,
                                                   const std::optional<media::MediaInfo>& info,
                                                   const GifConversion& to_gif) {
    if (!to_gif) return err(std::string(kGifUnavailable));
    const std::atomic<bool> never_cancelled{false};
    ConvertedGif gif = TRY(to_gif(request.output_path, never_cancelled, [](double) {}));
    struct Remove {
        const fs::path& path;
        ~Remove() { remove_file(path); }
    } remove{gif.path};
    TRY(prove_import(state, locks, request.staged_recovery, core::AssetKind::Gif, gif.path));
    std::optional<double> duration = gif.duration_seconds;
    if (!duration && info) duration = info->duration_seconds;
    return attach_recording_to_library(state, gif.path, request.staged_recovery ? &*request.staged_recovery : nullptr,
                                       core::AssetKind::Gif, duration, gif.width, gif.height);
}

}  // namespace

std::optional<core::PendingRecording> stage_merged_recording(LibraryState& state, core::RecordingRecoveryLocks& locks,
                                                             const fs::path& merged,
                                                             const std::optional<media::MediaInfo>& info) {
    Lock recovery(locks.folder_lock);
    auto staged = core::stage_pending_recording(
        state.recovery_folder, merged, info ? info->width : 0, info ? info->height : 0,
        info ? info->duration_seconds : std::nullopt);
    if (!staged.ok()) {
        log::error(kCommandsTarget, "recording: could not stage finalized MP4 for recovery: {}",
                   staged.error().message());
        return std::nullopt;
    }
    return std::move(staged).value();
}

Result<core::CaptureAsset, std::string> attach_recording_to_library(LibraryState& state, const fs::path& file,
                                                                    const core::PendingRecording* staged,
                                                                    core::AssetKind kind,
                                                                    std::optional<double> duration,
                                                                    std::uint32_t width, std::uint32_t height) {
    const std::string_view extension = kind == core::AssetKind::Gif ? "gif" : "mp4";
    Lock library(state.mutex);
    auto lib = core::borrow_available_library(state.handle);
    if (!lib.ok()) return err(lib.error().message());
    if (!staged) {
        auto added = core::add_asset_from_file(*lib.value(), file, kind, extension, duration, width, height,
                                               std::nullopt, std::nullopt);
        if (!added.ok()) return err(added.error().message());
        return std::move(added).value();
    }
    // The file name is the one the manifest's proof names, so a retry finds this very item.
    core::CaptureAsset item;
    item.id = staged->id;
    item.kind = kind;
    item.created_at = staged->created_at;
    item.filename = fmt::format("{}.{}", staged->id.to_string(), extension);
    item.duration = duration;
    item.pixel_width = width;
    item.pixel_height = height;
    auto added = core::copy_asset_into_library(*lib.value(), file, std::move(item));
    if (!added.ok()) return err(added.error().message());
    return std::move(added).value();
}

Result<SavedRecording, std::string> merge_recording_segments(SaveRequest& request, LibraryState& state,
                                                             core::RecordingRecoveryLocks& locks,
                                                             const GifConversion& to_gif) {
    if (auto merged = media::merge_section_files(request.segments, request.output_path); !merged)
        return err(std::move(merged).error().message);
    request.merged = true;

    const std::optional<media::MediaInfo> info = media::probe_media_info(request.output_path);
    if (auto staged = stage_merged_recording(state, locks, request.output_path, info)) request.staged_recovery = staged;
#ifdef VEXO_TEST_HOOKS
    // Lets a test kill the program between the recovery copy and the import.
    if (const char* hold = std::getenv("VEXO_TEST_HOLD_AFTER_STAGING")) ::sleep(static_cast<unsigned>(std::atoi(hold)));
#endif

    if (!request.output_is_gif) return SavedRecording{TRY(attach_mp4(request, state, locks, info)), false};

    auto gif = attach_gif(request, state, locks, info, to_gif);
    if (gif.ok()) return SavedRecording{std::move(gif).value(), false};
    log::warn(kCommandsTarget, "recording: GIF finalization failed, preserving the MP4 fallback: {}", gif.error());
    auto mp4 = attach_mp4(request, state, locks, info);
    if (!mp4.ok()) return err(fmt::format("GIF finalization failed: {}; MP4 fallback failed: {}", gif.error(), mp4.error()));
    return SavedRecording{std::move(mp4).value(), true};
}

Result<SavedRecording, ImportError> import_finished_recording(LibraryState& state, core::RecordingRecoveryLocks& locks,
                                                              const std::vector<fs::path>& sections,
                                                              bool output_is_gif, const GifConversion& to_gif) {
    SaveRequest request;
    request.segments = sections;
    request.output_path =
        temporary_folder() / fmt::format("vexo-recording-merged-{}.mp4", records::random_uuid().to_string());
    request.output_is_gif = output_is_gif;

    Lock importing(locks.import_lock);
    auto saved = merge_recording_segments(request, state, locks, to_gif);
    const auto remove_recording_files = [&] {
        for (const auto& section : sections) remove_file(section);
        remove_file(request.output_path);
    };
    if (saved.ok()) {
        if (request.staged_recovery) {
            if (auto retired = recovery_commands::finish_pending_recording(state, locks, *request.staged_recovery);
                !retired.ok())
                log::warn(kCommandsTarget, "recording: imported recovery {} could not be cleaned: {}",
                          request.staged_recovery->id.to_string(), retired.error());
        }
        remove_recording_files();
        return std::move(saved).value();
    }
    if (request.staged_recovery) {
        Lock recovery(locks.folder_lock);
        const auto& folder = state.recovery_folder;
        // Only an intact copy may stand in for the sections: a damaged one keeps them.
        const bool kept = core::verify_pending_recording(folder, *request.staged_recovery).ok() &&
                          core::write_recovery_manifest(folder, *request.staged_recovery).ok();
        recovery.unlock();
        if (kept) {
            // The recovery copy now holds the recording; the retry imports it from there.
            remove_recording_files();
            return err(ImportError{ImportFailure::queued_for_retry, std::move(saved).error()});
        }
    }
    if (!request.merged) remove_file(request.output_path);
    return err(ImportError{ImportFailure::failed, std::move(saved).error()});
}

Result<SavedRecording, ImportError> import_finished_recording(const fw::App& app,
                                                              const std::vector<fs::path>& sections,
                                                              bool output_is_gif, const GifConversion& to_gif) {
    auto imported = import_finished_recording(library_state(app), recovery_commands::recovery_locks(app), sections,
                                              output_is_gif, to_gif);
    if (imported.ok() || imported.error().kind == ImportFailure::queued_for_retry)
        events::emit_library_changed(app);
    if (!imported.ok() && imported.error().kind == ImportFailure::queued_for_retry)
        log::warn(kCommandsTarget, "recording: final import queued for retry: {}", imported.error().message);
    else if (!imported.ok())
        log::error(kCommandsTarget, "recording: final import failed: {}", imported.error().message);
    return imported;
}

}  // namespace vexo::recording_save
