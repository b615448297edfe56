/*
 * Brings recordings left in the recovery folder into the library, or confirms those it already
 * holds, and answers the two page commands for them. A pass scans the folder into a list, then
 * attempt takes one record at a time: verify the copy, compare it with the library, import if
 * needed, finish the record. The three public functions try import_lock and hold it for their
 * whole pass. Below it, folder_lock comes before state.mutex wherever both are held, and both are
 * free when finish_pending_recording is called.
 */
#include "vexo/src/page/events.h"
#include "vexo/src/commands/recovery_commands.h"

#include <cmath>

#include "framework/base/log.h"
#include "vexo/records/json/writer.h"
#include "vexo/src/media/linux_media.h"
#include "vexo/src/util/files.h"

namespace vexo::recovery_commands {
namespace {

using Lock = std::unique_lock<std::mutex>;
constexpr std::string_view kCommandsTarget = "vexo_lib::commands";
constexpr std::string_view kStillSaving = "A recording is still being saved.";

// imported means a file was copied into the library, handled that a ready item already matched and
// only the pending record was finished.
enum class Attempt { imported, handled };

// The library's item with this id: its kind, file name and the state of its file.
struct LibraryEntry {
    core::AssetKind kind = core::AssetKind::Video;
    std::string filename;
    std::filesystem::path path;
    core::AssetFileState file = core::AssetFileState::missing;
};

// An error means the library could not be borrowed, an empty optional that it has no item with
// this id. The entry holds copies, so callers can use it after state.mutex is released.
Result<std::optional<LibraryEntry>, std::string> library_entry(LibraryState& state, const core::Uuid& id) {
    Lock lock(state.mutex);
    auto lib = core::borrow_available_library(state.handle);
    if (!lib.ok()) return err(lib.error().message());
    const core::CaptureAsset* item = lib.value()->find(id);
    if (!item) return std::optional<LibraryEntry>{};
    const auto path = lib.value()->assets / item->filename;
    return std::optional{LibraryEntry{item->kind, item->filename, path, core::probe_asset_file(path)}};
}

// The manifest's proof names the recovery copy itself: the import of this very copy was under way.
bool proof_is_the_copy(const core::PendingRecording& record) {
    const auto& proof = record.imported_asset;
    return proof && proof->kind == core::AssetKind::Video && proof->byte_len == record.byte_len &&
           proof->sha256 == record.sha256;
}

constexpr std::string_view kConflict = "The active library contains a different item with this recording id.";

// Works on one record while the caller holds import_lock. An error on the way returns before
// finish_pending_recording is reached, so a failed step does not finish the record.
Result<Attempt, std::string> attempt(LibraryState& state, core::RecordingRecoveryLocks& locks,
                                     core::PendingRecording record) {
    const auto& folder = state.recovery_folder;
    std::filesystem::path copy;
    {
        // The block ends the lock early: later steps lock folder_lock again, and a std::mutex
        // cannot be taken twice by one thread.
        Lock recovery(locks.folder_lock);
        auto verified = core::verify_pending_recording(folder, record);
        if (!verified.ok()) return err(verified.error().message());
        copy = verified.value();
    }
    auto existing = TRY(library_entry(state, record.id));
    // A video item whose file was lost gets it back from the copy, under the item's own file name.
    std::string filename = record.id.to_string() + ".mp4";
    if (existing) {
        // A ready file is never overwritten. It is compared with the copy, and only a match lets
        // the pending record be finished.
        if (existing->file == core::AssetFileState::ready) {
            Lock recovery(locks.folder_lock);
            auto matches = core::imported_copy_matches(folder, record, existing->kind, existing->path);
            if (!matches.ok()) return err(matches.error().message());
            if (!matches.value()) return err(std::string(kConflict));
            recovery.unlock();
            TRY(core::finish_pending_recording(locks, folder, state.mutex, state.handle, record));
            return Attempt::handled;
        }
        // Refilling an item needs all three: its file is missing, it is a video, and the
        // manifest's proof has the size and hash of this copy. Otherwise the id belongs to
        // something else and the item is left alone.
        if (existing->file != core::AssetFileState::missing || existing->kind != core::AssetKind::Video ||
            !proof_is_the_copy(record))
            return err(std::string(kConflict));
        // The own name is kept only for an MP4 extension in any letter case: "Clip.MP4" stays,
        // while "clip.mov" is replaced by the recording id plus ".mp4".
        if (core::ascii_iequal(std::filesystem::path(existing->filename).extension().string(), ".mp4"))
            filename = existing->filename;
    }
    // Probing runs with no lock held and before anything is written, so an unreadable video leaves
    // neither a proof nor a library item.
    const auto media = media::probe_media_info(copy);
    if (!media) return err(std::string("The pending recording is not a valid MP4."));
    {
        Lock recovery(locks.folder_lock);
        // The proof is recorded before the copy enters the library. If the program is killed
        // between the two or just after, the next pass can tell from the proof that the item came
        // from this recording.
        auto proof = core::record_imported_asset(folder, record, core::AssetKind::Video, copy);
        if (!proof.ok()) return err(proof.error().message());
        Lock library(state.mutex);
        // The library is borrowed anew, since state.mutex was free after library_entry returned.
        auto lib = core::borrow_available_library(state.handle);
        if (!lib.ok()) return err(lib.error().message());
        core::CaptureAsset item;
        item.kind = core::AssetKind::Video;
        // The item takes the recording's own id, which is what library_entry and attached search
        // for on a later pass.
        item.id = record.id;
        item.created_at = record.created_at;
        item.filename = std::move(filename);
        item.pixel_width = media->width;
        item.pixel_height = media->height;
        item.duration = media->duration_seconds;
        auto added = core::copy_asset_into_library(*lib.value(), copy, std::move(item));
        if (!added.ok()) return err(added.error().message());
    }
    TRY(core::finish_pending_recording(locks, folder, state.mutex, state.handle, record));
    return Attempt::imported;
}

// Whether the library already holds the recording: its item is there with a file of the size the
// manifest's proof names (a kill came after the index took it, before the store let it go).
bool attached(LibraryState& state, const core::PendingRecording& record) {
    // Compares kind and size only, without reading the content. No proof, an unavailable library
    // or an unknown size all count as not attached, so the recording stays in the offered list.
    if (!record.imported_asset) return false;
    Lock lock(state.mutex);
    auto lib = core::borrow_available_library(state.handle);
    if (!lib.ok()) return false;
    const core::CaptureAsset* item = lib.value()->find(record.id);
    if (!item || item->kind != record.imported_asset->kind) return false;
    const auto size = core::asset_file_size(*lib.value(), *item);
    return size && *size == record.imported_asset->byte_len;
}

// Returns the records by value with folder_lock already released, because attempt takes that lock
// itself for each record.
std::vector<core::PendingRecording> scan(LibraryState& state, core::RecordingRecoveryLocks& locks) {
    Lock recovery(locks.folder_lock);
    return core::scan_recording_recovery(state.recovery_folder);
}

Result<void, std::string> list_command(commands::Call& call) {
    try {
        LibraryState& state = library_state(call.app());
        auto list = list_pending_recordings(state, core::recovery_locks(call.app()));
        call.resolve_json(serialize_pending_list(list));
    } catch (const std::exception& e) {
        return err(std::string("Could not check pending recordings: ") + e.what());
    }
    return {};
}

Result<void, std::string> retry_command(commands::Call& call) {
    try {
        const RecoveryOutcome outcome =
            TRY(recover_pending_recordings(library_state(call.app()), core::recovery_locks(call.app())));
        // Only new items change what the library shows. A pass that merely confirmed existing ones
        // sends no event and answers 0.
        if (outcome.imported > 0) events::emit_library_changed(call.app());
        call.resolve_json(std::to_string(outcome.imported));
    } catch (const std::exception& e) {
        return err(std::string("Could not retry pending recordings: ") + e.what());
    }
    return {};
}

constexpr commands::Command kCommands[] = {
    {"list_pending_recordings", commands::CommandKind::async, list_command},
    {"retry_pending_recordings", commands::CommandKind::async, retry_command},
};

}  // namespace

std::span<const commands::Command> table() { return kCommands; }

std::string serialize_pending_list(std::span<const std::pair<std::string, double>> list) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& [id, created] : list) {
        w.begin_object().key("id").string(id).key("createdAt");
        // JSON has no NaN or infinity, so such a time is written as null: a list of ("a", 12.5)
        // and ("b", NaN) gives createdAt 12.5 for a and null for b.
        if (std::isfinite(created)) w.real(created);
        else w.null();
        w.end_object();
    }
    w.end_array();
    return out;
}

std::vector<std::pair<std::string, double>> list_pending_recordings(LibraryState& state,
                                                                    core::RecordingRecoveryLocks& locks) {
    // The lock is held until return, so no import can begin between the scan and the attached
    // checks.
    Lock importing(locks.import_lock, std::try_to_lock);
    if (!importing.owns_lock()) return {};
    std::vector<std::pair<std::string, double>> out;
    for (const auto& record : scan(state, locks))
        if (!attached(state, record)) out.emplace_back(record.id.to_string(), record.created_at);
    return out;
}

std::size_t settle_attached_recordings(LibraryState& state, core::RecordingRecoveryLocks& locks) {
    Lock importing(locks.import_lock, std::try_to_lock);
    if (!importing.owns_lock()) return 0;
    std::size_t settled = 0;
    for (auto& record : scan(state, locks)) {
        // The size check picks the candidates cheaply; attempt then does the full comparison. One
        // that fails it is logged, not counted, and the loop goes on.
        if (!attached(state, record)) continue;
        // The whole proof: the item's file is the copy's import, byte for byte.
        if (auto done = attempt(state, locks, record); done.ok()) ++settled;
        else log::warn(kCommandsTarget, "recording {} is in the library but stays pending: {}", record.id.to_string(), done.error());
    }
    return settled;
}

Result<RecoveryOutcome, std::string> recover_pending_recordings(LibraryState& state, core::RecordingRecoveryLocks& locks) {
    Lock importing(locks.import_lock, std::try_to_lock);
    // A busy import is an error here, unlike in the list, which comes back empty.
    if (!importing.owns_lock()) return err(std::string(kStillSaving));
    std::vector<core::PendingRecording> pending;
    {
        Lock recovery(locks.folder_lock);
        pending = core::scan_recording_recovery(state.recovery_folder);
    }
    RecoveryOutcome outcome;
    // Nothing pending is a success with zero imported, not a failure.
    if (pending.empty()) return outcome;
    std::optional<std::string> first_failure;
    for (auto& record : pending) {
        auto done = attempt(state, locks, record);
        if (done.ok()) {
            outcome.handled_any = true;
            if (done.value() == Attempt::imported) ++outcome.imported;
            continue;
        }
        log::error(kCommandsTarget, "recording recovery {} failed: {}", record.id.to_string(), done.error());
        // One failing record does not stop the rest. Each failure is logged, but only the first is
        // kept for the answer.
        if (!first_failure) first_failure = done.error();
    }
    // Any success outweighs the failures: one imported, one handled and one failed gives imported
    // = 1 without an error. Only when every record failed does the caller get the first failure's
    // text.
    if (outcome.handled_any) return outcome;
    return err(first_failure.value_or("No recording could be recovered."));
}

}  // namespace vexo::recovery_commands
