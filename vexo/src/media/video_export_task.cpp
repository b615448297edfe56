/*
 * Runs one export from the library item to a new library item and turns any failure into an answer
 * that carries its stage. The source is opened under the library lock, then copied and rendered
 * without it, so the library stays usable during the long work. The lock is taken again to add the
 * result, and the library identity noted at the start decides whether that is still allowed.
 * Temporary files belong to scoped owners, so an early return removes them too. Cancellation is
 * polled between steps and inside the copy loop.
 */
#include "vexo/src/media/video_export_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "framework/base/log.h"
#include "vexo/src/library/library.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/media/video_export_failure.h"
#include "vexo/src/media/video_export_linux.h"
#include "vexo/src/page/events.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/temporary.h"

namespace vexo::media {
namespace {

namespace fs = std::filesystem;
using records::LibraryError;
using records::LibraryLocationError;
using core::UniqueFd;

constexpr std::size_t kCopyBuffer = 1'048'576;

MediaError cancelled_error() { return media_error(std::string(kVideoExportCancelled)); }

// Code 0 means no system error number came with the failure, so only the message is passed on;
// otherwise the numbered error becomes the cause beneath the message.
MediaError from_io(const records::IoError& io, std::string message) {
    if (io.code != 0) return media_error(std::move(message), io_error(io.code));
    return media_error(std::move(message));
}

// A library error as a media error, so that its input/output kind reaches the failure code; a file
// that is gone counts as "not found".
MediaError library_media_error(const LibraryError& e) {
    if (e.kind == LibraryError::Kind::AssetFileMissing) return io_error(IoKind::not_found, e.message());
    if (e.kind == LibraryError::Kind::Io) return from_io(e.io, e.message());
    return media_error(e.message());
}

// A library error nested in a location error is converted by library_media_error and kept as the
// inner cause, so its kind is not flattened into plain text.
MediaError location_media_error(const LibraryLocationError& e) {
    if (e.kind == LibraryLocationError::Kind::Library) return media_error(e.message(), library_media_error(e.library));
    if (e.kind == LibraryLocationError::Kind::Io) return from_io(e.io, e.message());
    return media_error(e.message());
}

// Both values must match: a handle with the same library id but another generation counts as a
// different library.
bool same_library(const core::LibraryHandle& handle, const records::Uuid& library_id, const records::Uuid& generation) {
    return handle.library_id == library_id && handle.generation == generation;
}

// Carries what the later steps need once the lock is released: a copy of the record, the open
// descriptor and the identity that save_export compares against.
struct SourceItem {
    core::CaptureAsset item;
    UniqueFd file;
    records::Uuid library_id, generation;
};

// Under the library lock: the item, which must be an active video, and its file opened for reading
// (never through a link, never blocking), with the identity of the library it was found in.
MediaResult<SourceItem> open_source_item(LibraryState& state, const records::Uuid& id) {
    std::lock_guard lock(state.mutex);
    SourceItem source;
    source.library_id = state.handle.library_id;
    source.generation = state.handle.generation;
    auto library = core::borrow_available_library(state.handle);
    if (!library.ok()) return err(location_media_error(library.error()));
    const core::CaptureAsset* item = library.value()->find(id);
    if (!item) return err(media_error("The capture could not be found"));
    // Copied by value, because the found pointer refers into the library and the record is still
    // read long after the lock is gone.
    source.item = *item;
    if (source.item.kind != core::AssetKind::Video || source.item.trashed_at)
        return err(media_error("Only active video captures can be exported"));
    auto file = core::open_asset_file(*library.value(), source.item);
    if (!file.ok()) return err(library_media_error(file.error()));
    source.file = std::move(file.value().fd);
    return source;
}

// Under the library lock again: the same library as at the start, then the commit (after which a
// cancel has no effect), then the new item.
MediaResult<core::CaptureAsset> save_export(const VideoExportTaskInput& input, const SourceItem& source,
                                            const ExportedVideo& exported) {
    LibraryState& state = library_state(input.app);
    const auto changed = [] { return media_error("The library changed during export"); };
    {
        std::lock_guard lock(state.mutex);
        // Checked before the commit, so an export whose library has changed fails without
        // committing.
        if (!same_library(state.handle, source.library_id, source.generation)) return err(changed());
        // A refused commit means a cancel won the race, and nothing has been added to the library
        // yet.
        if (!input.control->commit()) return err(cancelled_error());
    }
    // Reported outside the lock: no lock of the state is held while an event goes out.
    report_video_export_progress(*input.control, VideoExportPhase::saving, false, 0);
    std::lock_guard lock(state.mutex);
    // The lock was dropped for the progress report, so the library may have been switched in
    // between; the earlier check no longer proves anything.
    if (!same_library(state.handle, source.library_id, source.generation)) return err(changed());
    auto library = core::borrow_available_library(state.handle);
    if (!library.ok()) return err(location_media_error(library.error()));
    auto added = core::add_asset_from_file(*library.value(), exported.path, core::AssetKind::Video, "mp4",
                                           exported.duration_seconds, exported.width, exported.height,
                                           source.item.source_application, std::nullopt);
    if (!added.ok()) return err(library_media_error(added.error()));
    return std::move(added).value();
}

// The task's steps; `stage` follows them, so a failure knows where it happened. The temporaries are
// gone when this returns.
MediaResult<std::string> run_export(const VideoExportTaskInput& input, ExportStage& stage) {
    VideoExportControl& control = *input.control;
    stage = ExportStage::source;
    if (control.cancel_requested()) return err(cancelled_error());
    report_video_export_progress(control, VideoExportPhase::preparing, false, 0);

    SourceItem source = TRY(open_source_item(library_state(input.app), input.id));
    struct stat st{};
    // The size read here fixes how many bytes the copy takes. Bytes appended to the file later are
    // not copied, and a file that has become shorter makes the copy fail.
    if (::fstat(source.file.get(), &st) != 0) return err(io_error(errno));
    stage = ExportStage::snapshot;
    auto copied = write_export_source(source.file.get(), std::uint64_t(st.st_size), control);
    // Only the private copy is used from here on, so the library's file is not held open during
    // the render.
    source.file.reset();
    ExportTemporary copy = TRY(std::move(copied));

    stage = ExportStage::render;
    ExportRequest request{copy.path(), input.segments, input.effects, input.annotations, input.preset, input.control};
    ExportedVideo exported = TRY(export_video_linux(request));
    // Takes ownership as soon as the render has succeeded, so the rendered file is removed even if
    // saving fails. The path is copied rather than moved because save_export still reads
    // exported.path.
    ExportTemporary result(exported.path);

    stage = ExportStage::save;
    const core::CaptureAsset added = TRY(save_export(input, source, exported));
    // Sent after save_export has returned and released the library lock.
    events::emit_library_changed(input.app);
    return added.id.to_string();
}

}  // namespace

// The file owned so far is deleted before the new path is taken over, or it would be left behind.
// The other object's path is cleared explicitly, since a moved-from path need not be empty and two
// owners would then remove the same file. Self-assignment is skipped because reset would delete
// the file being kept.
ExportTemporary& ExportTemporary::operator=(ExportTemporary&& o) noexcept {
    if (this != &o) {
        reset();
        path_ = std::move(o.path_);
        o.path_.clear();
    }
    return *this;
}

// An empty path means nothing is owned, which makes repeated calls harmless. A file that is
// already gone is not reported; another failure is logged and the path is dropped anyway, so there
// is no second attempt.
void ExportTemporary::reset() {
    if (path_.empty()) return;
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        log::warn("vexo_lib::video_export", "[video-export] could not remove a temporary file: {}",
                  io_error(errno).message);
    path_.clear();
}

MediaResult<ExportTemporary> write_export_source(int source, std::uint64_t expected, VideoExportControl& control) {
    if (control.cancel_requested()) return err(cancelled_error());
    auto made = core::create_temporary(core::temporary_folder(), {core::prefix_with_pid(kExportSourcePrefix), ".mp4"});
    if (!made) return err(io_error(made.error().code));
    UniqueFd out = std::move(made->fd);
    // Owned from here on, so each later error or cancel return also removes the partial copy.
    ExportTemporary copy{std::move(made->path)};
    std::vector<char> buffer(kCopyBuffer, 0);
    report_video_export_progress(control, VideoExportPhase::preparing, true, 0.0);
    std::uint64_t copied = 0;
    // With an expected size of 0 the loop is skipped, which also avoids dividing by zero in the
    // progress share, and the result is an empty file.
    while (copied < expected) {
        if (control.cancel_requested()) return err(cancelled_error());
        // Never asks for more than what remains. For 2,621,440 expected bytes, full reads take
        // 1,048,576, 1,048,576 and 524,288 bytes, and the reported shares are 0.4, 0.8 and 1.0.
        const std::size_t want = std::size_t(std::min<std::uint64_t>(expected - copied, kCopyBuffer));
        const ssize_t got = ::read(source, buffer.data(), want);
        // A read interrupted by a signal has moved no data, so it is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return err(io_error(errno));
        if (got == 0) return err(media_error("The video source changed while preparing export"));
        // Asked again because the read may have taken long; a cancel that arrived meanwhile stops
        // the copy before the chunk is written.
        if (control.cancel_requested()) return err(cancelled_error());
        const std::span<const char> chunk(buffer.data(), std::size_t(got));
        // A positive result is a system error number; a negative one has no number and is reported
        // as an incomplete write.
        if (const int e = core::write_all(out.get(), chunk); e != 0)
            return err(e > 0 ? io_error(e) : io_error(IoKind::write_zero, "failed to write whole buffer"));
        copied += std::uint64_t(got);
        report_video_export_progress(control, VideoExportPhase::preparing, true, double(copied) / double(expected));
    }
    // Closed by hand because a delayed write error can surface only here. The descriptor is
    // released first, so its owner does not close it a second time.
    if (::close(out.release()) != 0) return err(io_error(errno));
    return copy;
}

Result<std::string, std::string> video_export_task(VideoExportTaskInput input) {
    // Passed by reference and advanced by run_export, so after a failure it names the step that
    // was running.
    ExportStage stage = ExportStage::source;
    MediaResult<std::string> outcome = run_export(input, stage);
    // A requested cancel decides the answer, whatever the steps met after it; it is never logged.
    if (input.control->cancel_requested()) return err(std::string(kVideoExportCancelled));
    if (!outcome.ok()) {
        log::info("vexo_lib::video_export", "[video-export] stage={} error={}", export_stage_name(stage),
                  outcome.error().chain());
        // The error is moved away here, so the log line above has to read its chain first.
        return err(record_video_export_failure(stage, std::move(outcome).error()));
    }
    return std::move(outcome).value();
}

}  // namespace vexo::media
