#include "vexo/src/media/recording_save.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "vexo/records/uuid.h"
#include "vexo/src/page/events.h"
#include "vexo/src/media/linux_media_merge.h"
#include "vexo/src/util/temporary.h"

namespace vexo::recording_save {
namespace {

using Lock = std::unique_lock<std::mutex>;
constexpr std::string_view kCommandsTarget = "vexo_lib::commands";
constexpr std::string_view kGifUnavailable = "GIF conversion is unavailable.";

void remove_file(const fs::path& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

// A write refused for want of space is said as such: the user can act on it.
std::string disk_full_aware(const media::MediaError& error) {
    return is_disk_full(error.chain()) ? std::string(kDiskFull) : error.message;
}

bool has_uuid_form(std::string_view name, std::string_view prefix, std::string_view suffix) {
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() != prefix.size() + 36 + suffix.size())
        return false;
    const std::string_view text = name.substr(prefix.size(), 36);
    auto id = records::Uuid::parse(text);
    return id && id->to_string() == text;
}

// The working files of saves that a crash cut short: merged files, and the rewritten sections of a
// merge. In the sections folder now; in the temporary folder, this user's only, the names earlier
// versions gave without their maker's pid (the start-up sweep takes those with one).
void sweep_merge_leftovers(const fs::path& sections) {
    for (const fs::path& folder : {sections, core::temporary_folder()}) {
        const bool own_folder = folder == sections;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            const bool merged = has_uuid_form(name, "vexo-recording-merged-", ".mp4");
            const bool working = own_folder && name.starts_with(".vexo-media-") && name.ends_with(".mp4") &&
                                 name.size() == 12 + 6 + 4;
            if (merged || working) names.emplace_back(name);
        }
        ::closedir(dir);
        for (const auto& name : names) {
            struct stat st{};
            const fs::path path = folder / name;
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
            if (::unlink(path.c_str()) != 0) log::warn(kCommandsTarget, "recording: could not remove {}", path.string());
        }
    }
}

void remove_sections(const std::vector<fs::path>& sections) {
    for (const auto& section : sections) remove_file(section);
}

// Sections closed by earlier versions, which wrote them into the temporary folder, this user's only.
void add_sections_of_earlier_versions(std::vector<core::InterruptedRecording>& found) {
    const fs::path tmp = core::temporary_folder();
    DIR* dir = ::opendir(tmp.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!has_uuid_form(name, "vexo-recording-", ".mp4")) continue;
        struct stat st{};
        const fs::path path = tmp / name;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        found.push_back({*records::Uuid::parse(name.substr(15, 36)), {path}});
    }
    ::closedir(dir);
}

// One recording found in the store at start: finished into a pending recording under its own id.
bool adopt_recording(LibraryState& state, core::RecordingRecoveryLocks& locks, const core::InterruptedRecording& found) {
    const fs::path& folder = state.recovery_folder;
    const std::string id = found.id.to_string();
    struct stat st{};
    bool spent = ::lstat((folder / (id + ".mp4")).c_str(), &st) == 0;
    if (!spent) {
        Lock library(state.mutex);
        auto lib = core::borrow_available_library(state.handle);
        spent = lib.ok() && lib.value()->find(found.id) != nullptr;
    }
    if (spent) {
        // Killed after its recovery copy or its item was made: the sections are spent.
        remove_sections(found.sections);
        return false;
    }
    const fs::path merged_path = core::recording_sections_folder(folder) / fmt::format("vexo-recording-merged-{}.mp4", id);
    auto merged = media::merge_section_files(found.sections, merged_path);
    if (!merged) {
        if (merged.error().message == "No recording segments to merge.") {
            // Killed before its first picture reached the file: nothing was recorded.
            remove_sections(found.sections);
        } else {
            log::error(kCommandsTarget, "recording: interrupted recording {} could not be finished: {}", id,
                       merged.error().chain());
        }
        return false;
    }
    const media::MediaInfo info{merged->video.width, merged->video.height, merged->video.duration_seconds};
    auto staged = stage_merged_recording(state, locks, merged_path, info, found.id);
    remove_file(merged_path);
    if (!staged) return false;
    log::info(kCommandsTarget, "recording: interrupted recording {} is pending ({:.1f} s)", id,
              merged->video.duration_seconds);
    remove_sections(found.sections);
    return true;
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

// With a recovery copy the library takes that copy: it holds the merged file's bytes, is already on
// disk and has just been checked, so where it can the library links it in instead of writing and
// syncing a second copy of the whole recording.
Result<core::CaptureAsset, std::string> attach_mp4(SaveRequest& request, LibraryState& state,
                                                   core::RecordingRecoveryLocks& locks,
                                                   const std::optional<media::MediaInfo>& info) {
    const core::PendingRecording* staged = request.staged_recovery ? &*request.staged_recovery : nullptr;
    const fs::path file = staged ? state.recovery_folder / staged->filename : request.output_path;
    // A copy staged by this save was hashed as it was written and its manifest on disk already
    // carries the proof for this import: reading its bytes again would prove nothing new.
    const bool proved_when_staged = staged && staged->imported_asset && !staged->imported &&
                                    staged->imported_asset->kind == core::AssetKind::Video;
    if (!proved_when_staged) TRY(prove_import(state, locks, request.staged_recovery, core::AssetKind::Video, file));
    return attach_recording_to_library(state, file, staged, core::AssetKind::Video,
                                       info ? info->duration_seconds : std::nullopt, info ? info->width : 0,
                                       info ? info->height : 0);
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

bool is_disk_full(std::string_view text) {
    // The system's and the media framework's words for ENOSPC.
    return text.find("No space left on device") != std::string_view::npos ||
           text.find("No space left on the resource") != std::string_view::npos;
}

std::optional<core::PendingRecording> stage_merged_recording(LibraryState& state, core::RecordingRecoveryLocks& locks,
                                                             const fs::path& merged,
                                                             const std::optional<media::MediaInfo>& info,
                                                             std::optional<core::Uuid> id, bool imported_as_copy) {
    Lock recovery(locks.folder_lock);
    auto staged = core::stage_pending_recording(
        state.recovery_folder, merged, info ? info->width : 0, info ? info->height : 0,
        info ? info->duration_seconds : std::nullopt, id, imported_as_copy, true);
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
    const bool recovery_copy = kind == core::AssetKind::Video && file.parent_path() == state.recovery_folder;
    auto added = core::copy_asset_into_library(*lib.value(), file, std::move(item), recovery_copy);
    if (!added.ok()) return err(added.error().message());
    return std::move(added).value();
}

Result<SavedRecording, std::string> merge_recording_segments(SaveRequest& request, LibraryState& state,
                                                             core::RecordingRecoveryLocks& locks,
                                                             const GifConversion& to_gif) {
    auto merged = media::merge_section_files(request.segments, request.output_path);
    if (!merged) return err(disk_full_aware(std::move(merged).error()));
    request.merged = true;
    // The merge's own check measured the file: no second probe.
    const std::optional<media::MediaInfo> info =
        media::MediaInfo{merged->video.width, merged->video.height, merged->video.duration_seconds};
#ifdef VEXO_TEST_HOOKS
    // Lets a test kill the program between the merge and the recovery copy.
    if (const char* hold = std::getenv("VEXO_TEST_HOLD_AFTER_MERGE")) ::sleep(static_cast<unsigned>(std::atoi(hold)));
#endif
    // An MP4 is imported as the recovery copy itself (see attach_mp4).
    if (auto staged = stage_merged_recording(state, locks, request.output_path, info, request.id, !request.output_is_gif))
        request.staged_recovery = staged;
    log::debug(kCommandsTarget, "recording: recovery copy staged");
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
                                                              bool output_is_gif, const GifConversion& to_gif,
                                                              std::optional<core::Uuid> id,
                                                              const Attached& attached) {
    SaveRequest request;
    request.id = id;
    request.segments = sections;
    // Beside the sections, on the recovery copy's file system, where a start sweeps what a crash left.
    // A store that cannot be made (the recovery copy then fails too) leaves the temporary folder.
    fs::path work = core::recording_sections_folder(state.recovery_folder);
    std::string prefix(kMergedRecordingPrefix);
    if (std::error_code ec; !fs::create_directories(work, ec) && ec) {
        work = core::temporary_folder();
        prefix = core::prefix_with_pid(prefix);  // shared with other runs: swept once this one ends
    }
    request.output_path = work / fmt::format("{}{}.mp4", prefix, records::random_uuid().to_string());
    request.output_is_gif = output_is_gif;

    Lock importing(locks.import_lock);
    auto saved = merge_recording_segments(request, state, locks, to_gif);
    const auto remove_recording_files = [&] {
        for (const auto& section : sections) remove_file(section);
        remove_file(request.output_path);
    };
    if (saved.ok()) {
        log::debug(kCommandsTarget, "recording: item in the library");
        if (attached) attached(saved.value().item);
        if (request.staged_recovery) {
            if (auto retired = core::finish_pending_recording(locks, state.recovery_folder, state.mutex, state.handle, *request.staged_recovery);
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
    // The sections stay in the store, where the next start finds them.
    std::string message = std::move(saved).error();
    if (is_disk_full(message)) message = std::string(kDiskFull);
    return err(ImportError{ImportFailure::failed, std::move(message)});
}

void adopt_interrupted_recordings(const fw::App& app, std::vector<core::InterruptedRecording> recordings) {
    LibraryState& state = library_state(app);
    core::RecordingRecoveryLocks& locks = core::recovery_locks(app);
    bool adopted = false;
    {
        Lock importing(locks.import_lock);
        {
            Lock recovery(locks.folder_lock);
            core::sweep_recording_recovery(state.recovery_folder);
        }
        sweep_merge_leftovers(core::recording_sections_folder(state.recovery_folder));
        add_sections_of_earlier_versions(recordings);
        for (const auto& found : recordings) adopted = adopt_recording(state, locks, found) || adopted;
    }
    if (adopted) events::emit_library_changed(app);
}

Result<SavedRecording, ImportError> import_finished_recording(const fw::App& app,
                                                              const std::vector<fs::path>& sections,
                                                              bool output_is_gif, const GifConversion& to_gif,
                                                              std::optional<core::Uuid> id) {
    auto imported = import_finished_recording(library_state(app), core::recovery_locks(app), sections,
                                              output_is_gif, to_gif, id,
                                              [&](const core::CaptureAsset&) { events::emit_library_changed(app); });
    if (!imported.ok() && imported.error().kind == ImportFailure::queued_for_retry) {
        events::emit_library_changed(app);
        log::warn(kCommandsTarget, "recording: final import queued for retry: {}", imported.error().message);
    } else if (!imported.ok()) {
        log::error(kCommandsTarget, "recording: final import failed: {}", imported.error().message);
    }
    return imported;
}

}  // namespace vexo::recording_save
