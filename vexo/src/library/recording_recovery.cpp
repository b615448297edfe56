/*
 * Keeps a finished recording in a recovery folder as {id}.mp4 with a manifest {id}.json until the
 * library provably holds it. Staging writes the manifest before the video gets its name, and
 * removal deletes the video first, so the video's name alone decides whether a recording is
 * pending. The scan trusts a fitting manifest and otherwise rebuilds a smaller record from the
 * video itself. An import records the proof of the file meant for the library, and finishing
 * compares the library's file with that proof before the pair is deleted. Only the finishing and
 * listing tasks take the recovery locks; the other functions leave locking to their callers.
 */
#include "vexo/src/library/recording_recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "framework/base/panic.h"
#include "vexo/records/digest.h"
#include "vexo/records/uuid.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/files.h"
#include "vexo/src/util/utf8.h"

namespace vexo::core {
namespace {

using records::ImportedAssetProof;
using records::IoError;
constexpr std::string_view kTarget = "vexo_lib::core::recording_recovery";
// The limit is tested on the size before opening and again on the text read, so a manifest that
// grows in between is refused too.
constexpr std::uint64_t kManifestMax = 65'536;

RecoveryError io(int e) { return RecoveryError::io_error(IoError::from_errno(e)); }
RecoveryError invalid() { return RecoveryError::invalid(); }

// Validation compares this with the extension of an imported file's name, ignoring case.
std::string_view kind_extension(AssetKind k) {
    switch (k) {
        case AssetKind::Image: return "png";
        case AssetKind::Video: return "mp4";
        case AssetKind::Gif: break;
    }
    return "gif";
}

// The error of a failed write, for this module.
RecoveryError write_error(const WriteFailure& f) {
    // A path without a parent folder counts as invalid input; other failed steps keep their own
    // I/O error.
    if (f.step == WriteFailure::Step::no_parent) return invalid();
    return RecoveryError::io_error(f.io);
}

// The prefixes passed here must stay the same as those in sweep_recording_recovery, or temporaries
// of a killed write would no longer be found. The callback keeps `what` as a view, so it has to
// outlive the options; the callers pass literals.
AtomicWriteOptions recovery_write_options(std::string_view prefix, bool replace, std::string_view what) {
    AtomicWriteOptions options;
    options.prefix = prefix;
    options.replace = replace;
    // By this time the file already has its name, so a failed folder sync is logged and the write
    // still counts as done.
    options.folder_sync_failed = [what](const IoError& e) {
        log::warn(kTarget, "recording recovery {} committed but its directory could not be synced: {}", what,
                  RecoveryError::io_error(e).message());
    };
    return options;
}

double now_whole_millis() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

Result<std::string, RecoveryError> encode(const PendingRecording& record) {
    std::string out;
    auto done = records::serialize_pending_recording(out, record);
    if (!done.ok()) return err(RecoveryError::encode(done.error()));
    return out;
}

}  // namespace

// Asking for the locks before setup has registered them is an error in the start order, so it
// panics instead of returning an error the caller could ignore.
RecordingRecoveryLocks& recovery_locks(const fw::App& app) {
    auto* locks = app.state<RecordingRecoveryLocks>();
    if (!locks) panic("RecordingRecoveryLocks are used before setup built them");
    return *locks;
}

// Size and SHA-256 of a regular, non-empty file. The type is tested before opening, so that no
// device or pipe is opened, and again on the descriptor, since the name may point to something
// else by then. O_NONBLOCK keeps the open from hanging on a pipe, and O_NOFOLLOW refuses a
// symbolic link.
Result<FileProof, RecoveryError> compute_file_proof(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return err(io(errno));
    if (!S_ISREG(st.st_mode)) return err(invalid());
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return err(io(errno));
    if (::fstat(fd.get(), &st) != 0) return err(io(errno));
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return err(invalid());
    auto hashed = hash_fd(fd.get());
    if (!hashed) return err(io(hashed.error()));
    return FileProof{static_cast<std::uint64_t>(st.st_size), records::hex_lower(hashed->digest.data(), hashed->digest.size())};
}

// Syncing a file does not make its directory entry durable; new names and removals need this sync
// of the folder.
Result<void, RecoveryError> sync_directory(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return err(io(errno));
    if (int e = fsync_retrying(fd.get()); e != 0) return err(io(e));
    return {};
}

Result<void, RecoveryError> write_pending_recording(const fs::path& path, std::string_view bytes, bool replace) {
    // Both parts must be there: "a.json" has no parent and "/x/" has no file name, so both are
    // invalid.
    if (path.parent_path().empty() || path.filename().empty()) return err(invalid());
    auto written = atomic_write(path, std::span<const char>(bytes.data(), bytes.size()),
                                recovery_write_options(".recording-recovery-", replace, "manifest"));
    if (!written.ok()) return err(write_error(written.error()));
    return {};
}

// Replaces the manifest of a record that is already staged. Encoding comes first, so a record that
// cannot be encoded leaves the old manifest untouched.
Result<void, RecoveryError> write_recovery_manifest(const fs::path& folder, const PendingRecording& record) {
    const std::string bytes = TRY(encode(record));
    return write_pending_recording(folder / (record.id.to_string() + ".json"), bytes, true);
}

// Ties the record to its place on disk: id X must sit in X.json and name X.mp4, so a renamed or
// copied manifest is refused. No file is opened here; whether the video exists and fits is for
// locate_pending_recording and verify_pending_recording.
Result<void, RecoveryError> validate_pending_recording(const PendingRecording& r, const fs::path& manifest) {
    const std::string id = r.id.to_string();
    if (r.schema_version != 1 || r.filename != id + ".mp4") return err(invalid());
    const std::string name = manifest.filename().string();
    if (name == "." || name == ".." || !is_valid_utf8(name) || name != id + ".json") return err(invalid());
    // Zero is allowed: a record rebuilt by the scan has no known picture size.
    if (r.pixel_width < 0 || r.pixel_height < 0) return err(invalid());
    if (r.duration && (!std::isfinite(*r.duration) || *r.duration < 0)) return err(invalid());
    if (!std::isfinite(r.created_at) || r.byte_len == 0 || !records::is_sha256_hex(r.sha256)) return err(invalid());
    if (!r.imported_asset) {
        // `imported` confirms a recorded proof, so it cannot be set without one.
        if (r.imported) return err(invalid());
        return {};
    }
    const ImportedAssetProof& p = *r.imported_asset;
    if (!is_plain_file_name(p.filename)) return err(invalid());
    // The extension must fit the recorded kind: "clip.MP4" passes for a video, "clip.gif" does
    // not.
    auto ext = name_extension(p.filename);
    if (!ext || ext->size() != 3 || !is_valid_utf8(*ext) || !ascii_iequal(*ext, kind_extension(p.kind)))
        return err(invalid());
    if (p.byte_len == 0 || !records::is_sha256_hex(p.sha256)) return err(invalid());
    return {};
}

// Gives none for a missing, oversized, unreadable or invalid manifest alike; the scan then falls
// back to the video file alone.
std::optional<PendingRecording> load_pending_recording(const fs::path& manifest) {
    struct stat st;
    if (::lstat(manifest.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kManifestMax)
        return std::nullopt;
    int fd = ::open(manifest.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    auto text = read_fd(fd, kManifestMax);
    ::close(fd);
    if (!text || text->size() > kManifestMax) return std::nullopt;
    auto record = records::deserialize_pending_recording(*text);
    if (!record.ok() || !validate_pending_recording(record.value(), manifest).ok()) return std::nullopt;
    return std::move(record).value();
}

// The cheap check: the folder is a real directory, the record is valid, and the video is a regular
// file of the recorded size. The contents are not read, so changed bytes of equal length pass here
// and are caught only by verify_pending_recording.
Result<fs::path, RecoveryError> locate_pending_recording(const fs::path& folder, const PendingRecording& record) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return err(io(errno));
    if (!S_ISDIR(st.st_mode)) return err(invalid());
    TRY(validate_pending_recording(record, folder / (record.id.to_string() + ".json")));
    fs::path copy = folder / record.filename;
    if (::lstat(copy.c_str(), &st) != 0) return err(io(errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != record.byte_len) return err(invalid());
    return copy;
}

// Adds the hash to the cheap check, which reads the whole video.
Result<fs::path, RecoveryError> verify_pending_recording(const fs::path& folder, const PendingRecording& record) {
    fs::path copy = TRY(locate_pending_recording(folder, record));
    const FileProof proof = TRY(compute_file_proof(copy));
    if (proof.sha256 != record.sha256) return err(invalid());
    return copy;
}

// Writes down, before the import is confirmed, which exact file the library is to receive;
// finish_pending_recording later compares the library's file with this proof.
Result<void, RecoveryError> record_imported_asset(const fs::path& folder, PendingRecording& record, AssetKind kind,
                                                  const fs::path& file) {
    const fs::path copy = TRY(verify_pending_recording(folder, record));
    // The recovery copy itself was proven a moment ago: its bytes are not read a second time.
    const FileProof proof = file == copy ? FileProof{record.byte_len, record.sha256} : TRY(compute_file_proof(file));
    // A video goes into the library unchanged, so its bytes must equal the recovery copy. Another
    // kind is a conversion with its own length and hash.
    if (kind == AssetKind::Video && (proof.byte_len != record.byte_len || proof.sha256 != record.sha256))
        return err(invalid());
    // Changes are made on a copy and handed back only after the manifest is written, so a failure
    // leaves the caller's record as it was.
    PendingRecording changed = record;
    // A new proof starts unconfirmed, even if an earlier one had been confirmed.
    changed.imported = false;
    changed.imported_asset = ImportedAssetProof{
        kind, record.id.to_string() + (kind == AssetKind::Video ? ".mp4" : ".gif"), proof.byte_len, proof.sha256};
    // Staged with this very proof: the manifest on disk already says it.
    if (changed.imported_asset == record.imported_asset && !record.imported) return {};
    TRY(write_recovery_manifest(folder, changed));
    record = std::move(changed);
    return {};
}

// False means there is no proof, the kind differs or the library file has other bytes; an error
// means that the pending copy failed the cheap check or the library file could not be proven. Only
// the library file is hashed.
Result<bool, RecoveryError> imported_copy_matches(const fs::path& folder, const PendingRecording& record,
                                                  AssetKind kind, const fs::path& file) {
    TRY(locate_pending_recording(folder, record));
    if (!record.imported_asset || record.imported_asset->kind != kind) return false;
    const FileProof proof = TRY(compute_file_proof(file));
    return proof.byte_len == record.imported_asset->byte_len && proof.sha256 == record.imported_asset->sha256;
}

namespace {

// The finished file becomes the copy under a second name: made durable and hashed where it lies
// instead of written out again. The manifest goes in first, so the link is the one commit point,
// as the rename is for a copy. None when the folder's file system cannot link it there (the
// caller copies it then).
std::optional<Result<void, RecoveryError>> link_finished_copy(const fs::path& folder, const fs::path& finished,
                                                              const fs::path& target, std::uint64_t expected,
                                                              const std::function<bool(std::uint64_t, std::string)>& commit,
                                                              std::optional<RecoveryError>& failure) {
    UniqueFd in(::open(finished.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in.valid()) return err(io(errno));
    struct stat st{};
    if (::fstat(in.get(), &st) != 0) return err(io(errno));
    // `expected` was measured when staging began; a file that has changed size since then is
    // refused.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != expected) return err(invalid());
    // The disk writes the file while its bytes are hashed: the wait is the longer of the two.
    int sync_error = 0;
    auto syncing = spawn_thread("vexo-recovery-sync", [&] { sync_error = fsync_retrying(in.get()); });
    auto hashed = hash_fd(in.get());
    // The thread uses `in` and `sync_error` from this stack frame, so it is joined before any
    // return, and the hash result is looked at only afterwards. If no thread could be started, the
    // sync runs here.
    if (syncing.ok()) syncing.value().join();
    else sync_error = fsync_retrying(in.get());
    if (!hashed) return err(io(hashed.error()));
    if (hashed->size != expected) return err(invalid());
    if (sync_error != 0) return err(io(sync_error));
    // The callback sets `failure` whenever it returns false, so the value is there to move out.
    if (!commit(hashed->size, records::hex_lower(hashed->digest.data(), hashed->digest.size())))
        return err(std::move(*failure));
    // link never replaces an existing name: if the target is already there it fails with EEXIST,
    // which is returned as an error.
    if (::link(finished.c_str(), target.c_str()) != 0) {
        const int e = errno;
        // These say that a link cannot be made here, for instance across file systems (EXDEV) or
        // at the link limit (EMLINK). None tells the caller to copy instead; the manifest is
        // already written by then, so the caller has to take it back.
        if (e == EXDEV || e == EPERM || e == EMLINK || e == ENOTSUP || e == EOPNOTSUPP) return std::nullopt;
        return err(io(e));
    }
    if (auto synced = sync_directory(folder); !synced.ok())
        log::warn(kTarget, "recording recovery video committed but its directory could not be synced: {}",
                  synced.error().message());
    // Spelled out because a plain {} would make an empty optional, which means "copy it instead".
    return Result<void, RecoveryError>{};
}

}  // namespace

// Brings `finished` into the folder by a link when asked and possible, otherwise by a copy, and
// leaves the original in place. If only the manifest cannot be written, staging still succeeds:
// the scan finds the video, but the size in pixels and the duration are lost after a restart.
Result<PendingRecording, RecoveryError> stage_pending_recording(const fs::path& folder, const fs::path& finished,
                                                                std::int64_t width, std::int64_t height,
                                                                std::optional<double> duration,
                                                                std::optional<records::Uuid> chosen_id,
                                                                bool imported_as_copy, bool link_finished) {
    struct stat st;
    if (::lstat(finished.c_str(), &st) != 0) return err(io(errno));
    if (!S_ISREG(st.st_mode) || st.st_size < 1) return err(invalid());
    const auto expected = static_cast<std::uint64_t>(st.st_size);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return err(io(ec.value()));
    // create_directories accepts a symbolic link to a directory; lstat does not follow it, so such
    // a folder is refused here.
    if (::lstat(folder.c_str(), &st) != 0) return err(io(errno));
    if (!S_ISDIR(st.st_mode)) return err(invalid());

    const records::Uuid id = chosen_id.value_or(records::random_uuid());
    const std::string name = id.to_string();
    std::optional<RecoveryError> failure;
    PendingRecording record;
    record.schema_version = 1;
    record.id = id;
    record.filename = name + ".mp4";
    record.pixel_width = width;
    record.pixel_height = height;
    record.duration = duration;
    // The manifest goes in before the copy gets its name, so the rename is the one commit point:
    // before it the recording is still its sections, after it a copy that the scan finds whole.
    bool manifest_written = false;
    // Runs as the last step before the video gets its name, for the link and the copy alike. False
    // stops the staging, with the reason in `failure`.
    const auto commit_manifest = [&](std::uint64_t total, std::string sha256) {
        if (total != expected) return failure = invalid(), false;
        record.created_at = now_whole_millis();
        record.byte_len = total;
        record.sha256 = std::move(sha256);
        // The library will get these same bytes, so the copy's own proof serves as the import
        // proof and no second hash is needed.
        if (imported_as_copy)
            record.imported_asset = ImportedAssetProof{AssetKind::Video, record.filename, total, record.sha256};
        auto bytes = encode(record);
        if (!bytes.ok()) return failure = bytes.error(), false;
        // A failed manifest write is only logged, since the video without it is still recoverable.
        if (auto w = write_pending_recording(folder / (name + ".json"), bytes.value(), false); !w.ok())
            log::warn(kTarget, "could not write recording recovery manifest: {}", w.error().message());
        else manifest_written = true;
        // A proof only counts once it is on disk.
        if (!manifest_written) record.imported_asset.reset();
        return true;
    };
    // Our manifest must not outlive a copy that never got its name.
    const auto forget_manifest = [&] {
        // The flag limits the removal to a manifest this call wrote; one that was there before
        // stays.
        if (manifest_written) ::unlink((folder / (name + ".json")).c_str());
        manifest_written = false;
    };

    if (link_finished) {
        // Three outcomes: linked and done, an error that ends the staging, or none, which goes on
        // to the copy below.
        auto linked = link_finished_copy(folder, finished, folder / record.filename, expected, commit_manifest, failure);
        if (linked && linked->ok()) return record;
        forget_manifest();
        if (linked) return err(std::move(*linked).error());
        // The copy runs commit_manifest a second time, so what the first run left behind is
        // cleared.
        failure.reset();
        record.imported_asset.reset();
    }

    std::uint64_t total = 0;
    // The copy is hashed as it is written: the bytes that reach the copy are the ones proven.
    records::Sha256 hash;
    auto copy = [&](int out) {
        UniqueFd in(::open(finished.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!in.valid()) return failure = io(errno), false;
        auto copied = copy_fd(in.get(), out, [&](std::span<const char> chunk) {
            // The disk starts on each chunk as it is written, so the sync after the copy waits for
            // little more than the last one.
            (void)::sync_file_range(out, static_cast<off_t>(total), static_cast<off_t>(chunk.size()),
                                    SYNC_FILE_RANGE_WRITE);
            hash.update({chunk.data(), chunk.size()});
            // Advanced only after sync_file_range, which needs the chunk's start: with chunks of 1
            // MiB the first call gets offset 0 and the second 1 MiB.
            total += chunk.size();
            return true;
        });
        if (!copied) return failure = io(copied.error()), false;
        return true;
    };
    // The last callback finishes the hash, so it must not run until the copy has passed all its
    // chunks; that is also the first moment the manifest can be written.
    auto written = atomic_write_with(folder / (name + ".mp4"), recovery_write_options(".recording-video-", false, "video"),
                                     copy, [&](int, const fs::path&) { return commit_manifest(total, hash.finish_hex()); });
    if (!written.ok()) {
        const auto step = written.error().step;
        forget_manifest();
        // In the fill and check steps one of the callbacks above failed and left its reason in
        // `failure`; for other steps only the write's own error exists.
        return err(step == WriteFailure::Step::fill || step == WriteFailure::Step::check ? std::move(*failure)
                                                                                         : write_error(written.error()));
    }
    return record;
}

// Must not run beside a staging in the same folder: between writing the manifest and naming the
// video, that manifest looks just like a stray one.
void sweep_recording_recovery(const fs::path& folder) {
    static constexpr std::string_view kPrefixes[] = {".recording-video-", ".recording-recovery-"};
    sweep_temporaries(folder, kPrefixes);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    // Names are gathered first and removed after the folder is closed, so the listing does not
    // change while it is read.
    std::vector<std::string> lone;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // 41 is the 36 characters of an id plus the 5 of ".json".
        if (name.size() != 41 || !name.ends_with(".json")) continue;
        const std::string stem = name.substr(0, 36);
        auto id = records::Uuid::parse(stem);
        // Only the exact spelling that to_string gives is taken, since that is how manifests are
        // named here; files in another spelling are left alone.
        if (!id || id->to_string() != stem) continue;
        struct stat st;
        // A manifest whose copy never got its name (or was already removed) describes nothing.
        if (::lstat((folder / (stem + ".mp4")).c_str(), &st) != 0 && errno == ENOENT) lone.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : lone)
        if (::unlink((folder / name).c_str()) != 0 && errno != ENOENT)
            log::warn(kTarget, "could not remove the stray recording manifest {}", name);
    if (!lone.empty()) (void)sync_directory(folder);
}

fs::path recording_sections_folder(const fs::path& folder) { return folder / ".sections"; }

// Index 7 gives "{id}-007.mp4". The padding makes text order equal number order, and
// find_interrupted_recordings reads exactly three characters, so the index has to stay below 1000.
fs::path recording_section_path(const fs::path& folder, const records::Uuid& recording, std::size_t index) {
    return recording_sections_folder(folder) / fmt::format("{}-{:03}.mp4", recording.to_string(), index);
}

// Groups the section files by recording, each group in playing order. A missing or unreadable
// folder gives an empty list.
std::vector<InterruptedRecording> find_interrupted_recordings(const fs::path& folder) {
    std::vector<InterruptedRecording> found;
    const fs::path sections = recording_sections_folder(folder);
    DIR* dir = ::opendir(sections.c_str());
    if (!dir) return found;
    std::vector<std::pair<std::string, fs::path>> files;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // "{id}-{nnn}.mp4" when closed, ".{id}-{nnn}-XXXXXX.mp4" while it was being written.
        const std::string_view bare = std::string_view(name).substr(name.starts_with('.') ? 1 : 0);
        // 44 is the shortest name: 36 for the id, 4 for "-nnn" and 4 for ".mp4". The length is
        // tested first, which makes reading bare[36] valid.
        if (bare.size() < 36 + 4 + 4 || !bare.ends_with(".mp4") || bare[36] != '-') continue;
        auto id = records::Uuid::parse(bare.substr(0, 36));
        if (!id || id->to_string() != bare.substr(0, 36)) continue;
        struct stat st;
        const fs::path path = sections / name;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Ordered by the section number; the in-progress file of a number follows its closed twin.
        files.emplace_back(std::string(bare.substr(37, 3)) + (name.starts_with('.') ? "1" : "0") + std::string(bare.substr(0, 36)), path);
    }
    ::closedir(dir);
    // The key is the number, then 0 for closed or 1 for in progress, then the id: section 7 gives
    // "0070..." and "0071...", both before "0080...".
    std::sort(files.begin(), files.end());
    for (const auto& [key, path] : files) {
        const std::string name = path.filename().string();
        // The loop above kept only names whose id parses, so the result is used unchecked.
        const auto id = *records::Uuid::parse(std::string_view(name).substr(name.starts_with('.') ? 1 : 0, 36));
        // Sorting by number first mixes the sections of different recordings, so the group is
        // searched for and not assumed to be the last one.
        auto it = std::find_if(found.begin(), found.end(), [&](const auto& r) { return r.id == id; });
        if (it == found.end()) it = found.insert(found.end(), InterruptedRecording{id, {}});
        it->sections.push_back(path);
    }
    return found;
}

// Seconds and nanoseconds to whole milliseconds: 1700 s and 250,000,000 ns give 1,700,250. With no
// time, or one before 1970, the current time is used.
double file_time_millis(std::optional<std::pair<std::int64_t, std::int64_t>> time) {
    if (!time || time->first < 0) return now_whole_millis();
    return static_cast<double>(time->first * 1000 + time->second / 1'000'000);
}

// Lists the pending recordings, oldest first. A video is hashed only when no manifest fits it, so
// a folder in good order is scanned without reading the videos.
std::vector<PendingRecording> scan_recording_recovery(const fs::path& folder) {
    std::vector<PendingRecording> out;
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        auto ext = name_extension(name);
        if (!ext || ext->size() != 3 || !is_valid_utf8(*ext) || !ascii_iequal(*ext, "mp4")) continue;
        const fs::path path = folder / name;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1) continue;
        const std::string stem = name.substr(0, name.size() - 4);
        if (!is_valid_utf8(stem)) continue;
        auto id = records::Uuid::parse(stem);
        if (!id || id->to_string() != stem) continue;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // The manifest must name this video and its present size; the hash is left to
        // verify_pending_recording. On a mismatch the manifest is ignored and the video gets a
        // fresh proof.
        if (auto record = load_pending_recording(folder / (stem + ".json"));
            record && record->filename == name && record->byte_len == size) {
            out.push_back(std::move(*record));
            continue;
        }
        auto proof = compute_file_proof(path);
        if (!proof.ok()) continue;
        // Dimensions, duration and import proof cannot be told from the bare file and keep their
        // defaults; the file's modification time stands in for the creation time.
        PendingRecording alone;
        alone.schema_version = 1;
        alone.id = *id;
        alone.filename = name;
        alone.created_at = file_time_millis(std::pair<std::int64_t, std::int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
        alone.byte_len = proof.value().byte_len;
        alone.sha256 = proof.value().sha256;
        out.push_back(std::move(alone));
    }
    ::closedir(dir);
    // The sign test puts -0.0 before 0.0, which compare equal. NaN would break the ordering, but
    // validation refuses it and file times cannot produce it.
    std::stable_sort(out.begin(), out.end(), [](const PendingRecording& a, const PendingRecording& b) {
        if (a.created_at != b.created_at) return a.created_at < b.created_at;
        return std::signbit(a.created_at) && !std::signbit(b.created_at);
    });
    return out;
}

Result<void, RecoveryError> remove_pending_recording(const fs::path& folder, const PendingRecording& record) {
    // A video whose size no longer fits the record is not deleted; the check ends the removal with
    // an error.
    const fs::path copy = TRY(locate_pending_recording(folder, record));
    // The video goes first: after a kill here only a stray manifest is left, which the sweep
    // removes. In the other order the video would come back from the scan as a recording without
    // an import proof.
    if (::unlink(copy.c_str()) != 0 && errno != ENOENT) return err(io(errno));
    const fs::path manifest = folder / (record.id.to_string() + ".json");
    if (::unlink(manifest.c_str()) != 0 && errno != ENOENT) return err(io(errno));
    return sync_directory(folder);
}

// Deletes the recovery copy once the library's item with the same id matches the recorded proof.
// On any error before the removal the recovery copy stays, and the call can be repeated.
Result<void, std::string> finish_pending_recording(RecordingRecoveryLocks& locks, const fs::path& folder,
                                                   std::mutex& library_mutex, LibraryHandle& library,
                                                   PendingRecording& record) {
    // The folder lock is taken before the library lock; code that needs both has to keep this
    // order, or two threads could wait for each other.
    std::unique_lock<std::mutex> recovery(locks.folder_lock);
    std::unique_lock<std::mutex> locked(library_mutex);
    auto lib = borrow_available_library(library);
    if (!lib.ok()) return err(lib.error().message());
    const CaptureAsset* item = lib.value()->find(record.id);
    if (!item) return err(invalid().message());
    auto matches = imported_copy_matches(folder, record, item->kind, lib.value()->assets / item->filename);
    if (!matches.ok()) return err(matches.error().message());
    if (!matches.value()) return err(invalid().message());
    // The confirmation reaches the disk before anything is deleted. A repeated call finds it set
    // and goes straight to the removal.
    if (!record.imported) {
        if (!locate_pending_recording(folder, record).ok() || !record.imported_asset) return err(invalid().message());
        PendingRecording confirmed = record;
        confirmed.imported = true;
        if (auto written = write_recovery_manifest(folder, confirmed); !written.ok())
            return err(written.error().message());
        record = std::move(confirmed);
    }
    // Deleting does not touch the library, so its lock is let go first; the folder lock is held to
    // the end.
    locked.unlock();
    if (auto removed = remove_pending_recording(folder, record); !removed.ok()) return err(removed.error().message());
    return {};
}

std::vector<std::pair<std::string, double>> list_pending_recordings_task(RecordingRecoveryLocks& locks,
                                                                         const fs::path& folder) {
    // While an import holds this lock the list comes back empty at once instead of waiting, so an
    // empty answer does not prove that nothing is pending.
    std::unique_lock<std::mutex> importing(locks.import_lock, std::try_to_lock);
    if (!importing.owns_lock()) return {};
    std::vector<PendingRecording> pending;
    {
        // Held for the scan alone, which may hash videos; building the answer needs only the local
        // copy.
        std::lock_guard<std::mutex> recovery(locks.folder_lock);
        pending = scan_recording_recovery(folder);
    }
    std::vector<std::pair<std::string, double>> out;
    out.reserve(pending.size());
    for (const auto& r : pending) out.emplace_back(r.id.to_string(), r.created_at);
    return out;
}

}  // namespace vexo::core
