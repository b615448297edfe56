/*
 * Queues saved screenshots, recognises them on the blocking pool and stores their text only if
 * what they were queued under still holds. enqueue_screenshot_ocr adds a job and starts a drain
 * task when none runs; that task hands each job to index_screenshot_text until the queue is empty.
 * The epoch is odd while the switch is on and grows by one at each saved flip, so switching off
 * and on again still makes older jobs stale. Where locks nest, screenshot_ocr_mutex is taken
 * before the library's mutex.
 */
#include "vexo/src/recognition/screenshot_ocr.h"

#include <deque>
#include <mutex>

#include "framework/base/log.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/library/library.h"
#include "vexo/src/recognition/local_ocr.h"
#include "vexo/src/recognition/ocr_image_file.h"
#include "vexo/src/util/app_handles.h"
#include "vexo/src/page/events.h"
#include "vexo/src/util/atomic_write.h"

namespace vexo::recognition {
namespace fs = std::filesystem;

// The waiting jobs and whether a drain task runs; the drain task takes them one at a time on the
// blocking pool, so indexing never runs on the runtime's own threads and never two at once.
struct ScreenshotOcrQueue {
    std::mutex mutex;
    std::deque<ScreenshotOcrJob> waiting;  // guarded by mutex
    bool draining = false;                 // guarded by mutex
};

namespace {

constexpr std::string_view kLog = "vexo_lib::screenshot_ocr";

std::shared_ptr<ScreenshotOcrQueue> queue_of(RecognitionState& state) {
    std::lock_guard lock(state.screenshot_ocr_mutex);
    if (!state.screenshot_ocr.queue) state.screenshot_ocr.queue = std::make_shared<ScreenshotOcrQueue>();
    return state.screenshot_ocr.queue;
}

void drain(const RecognitionContext& ctx, std::shared_ptr<ScreenshotOcrQueue> queue) {
    while (true) {
        ScreenshotOcrJob job;
        {
            std::lock_guard lock(queue->mutex);
            // Emptiness is tested and draining cleared under one lock. If the flag were cleared
            // after unlocking, a job pushed in between would see a running drain and be left
            // waiting.
            if (queue->waiting.empty()) {
                queue->draining = false;
                return;
            }
            job = queue->waiting.front();
            queue->waiting.pop_front();
        }
        // A throwing job must not end the loop: draining would stay true and no later enqueue
        // would start another task.
        try {
            index_screenshot_text(ctx, job);
        } catch (...) {
            log::warn(kLog, "Screenshot OCR worker failed");
        }
    }
}

LibraryIdentity identity_of(const core::LibraryHandle& handle) { return {handle.library_id, handle.generation}; }

}  // namespace

std::uint64_t screenshot_ocr_epoch(RecognitionState& state) {
    std::lock_guard lock(state.screenshot_ocr_mutex);
    return state.screenshot_ocr.epoch;
}

void enqueue_screenshot_ocr(const RecognitionContext& ctx, fw::Runtime& runtime, const records::CaptureAsset& asset,
                            std::uint64_t png_length, const LibraryIdentity& identity) {
    if (png_length > kOcrImageSizeLimit) return;
    RecognitionState& state = ctx.state;
    const std::uint64_t epoch = screenshot_ocr_epoch(state);
    // An even epoch means the switch is off. A job queued at epoch 3 is stale once the switch goes
    // off (4), and stays so when it is on again (5).
    if (epoch % 2 == 0) return;
    auto queue = queue_of(state);
    bool start = false;
    {
        std::lock_guard lock(queue->mutex);
        // The job being worked on has already left the deque, so eight may wait behind it; the
        // next one is dropped.
        if (queue->waiting.size() >= kScreenshotOcrQueueRoom) {
            log::debug(kLog, "Screenshot OCR queue unavailable; skipping this capture");
            return;
        }
        queue->waiting.push_back({epoch, asset.ocr_revision, asset.id, identity});
        // exchange gives the previous value, so only the caller that turns draining from false to
        // true starts a task.
        start = !std::exchange(queue->draining, true);
    }
    if (start) (void)runtime.spawn_blocking([ctx, queue] { drain(ctx, queue); });
}

const records::CaptureAsset* find_indexable_asset(std::span<const records::CaptureAsset> assets,
                                                   const records::Uuid& id,
                                                   const std::optional<records::Uuid>& revision) {
    for (const auto& a : assets) {
        if (a.id != id) continue;
        // Two absent revisions compare equal, so an item queued without a revision passes only
        // while it still has none.
        if (a.kind != records::AssetKind::Image || a.trashed_at || a.ocr_revision != revision) return nullptr;
        return &a;
    }
    return nullptr;
}

// The library mutex is held to find the path and again to store, but not while the file is read
// and recognised, which would block the library for that long. Everything learned under the first
// lock is therefore checked anew under the second.
void index_screenshot_text(const RecognitionContext& ctx, const ScreenshotOcrJob& job) {
    RecognitionState& state = ctx.state;
    if (screenshot_ocr_epoch(state) != job.epoch) return;
    LibraryState& lib_state = ctx.library;
    fs::path path;
    {
        std::lock_guard lock(lib_state.mutex);
        if (identity_of(lib_state.handle) != job.library_identity) return;
        auto library = core::borrow_available_library(lib_state.handle);
        if (!library) return;
        const auto* asset = find_indexable_asset(library.value()->items, job.asset_id, job.ocr_revision);
        if (!asset) return;
        // The asset points into the library's items, so the path is built before the lock is
        // dropped.
        path = library.value()->assets / asset->filename;
    }
    auto image = read_ocr_image_file(path);
    if (!image) return;
    // A flip while the file was being read saves the costly recognition.
    if (screenshot_ocr_epoch(state) != job.epoch) return;
    auto text = run_ocr_runtime(image->bytes, ocr_resource_folder());
    if (!text) {
        log::debug(kLog, "Bundled OCR could not index a screenshot");
        return;
    }
    if (core::trim_white_space(text.value()).empty()) return;
    Result<bool, records::LibraryError> stored = false;
    {
        // Held until the text is stored: a flip needs this mutex too, so the switch cannot go off
        // between the check and the store. The epoch is read directly because screenshot_ocr_epoch
        // would lock the same mutex again.
        std::lock_guard preference(state.screenshot_ocr_mutex);
        if (state.screenshot_ocr.epoch != job.epoch) return;
        std::lock_guard lock(lib_state.mutex);
        if (identity_of(lib_state.handle) != job.library_identity) return;
        auto library = core::borrow_available_library(lib_state.handle);
        if (!library) return;
        const auto* asset = find_indexable_asset(library.value()->items, job.asset_id, job.ocr_revision);
        // The fingerprint came with the bytes that were recognised, so text of a file replaced
        // since then is not stored.
        if (!asset || !image_file_unchanged(path, image->fingerprint, library.value()->assets, asset->filename)) return;
        stored = core::index_screenshot_ocr_text(*library.value(), job.asset_id, job.ocr_revision, text.value());
    }
    // Both locks are released by now, so library_changed runs without them, and only when the
    // store answered true.
    if (!stored) log::warn(kLog, "Screenshot text could not be indexed: {}", stored.error().message());
    else if (stored.value()) ctx.library_changed();
}

Result<void, std::string> save_screenshot_ocr_preference(RecognitionState& state, bool enabled) {
    std::lock_guard lock(state.screenshot_ocr_mutex);
    // At epoch 3 the switch is on: asking for on returns here, asking for off writes the file and
    // moves to 4.
    if ((state.screenshot_ocr.epoch % 2 == 1) == enabled) return {};
    const fs::path& target = state.screenshot_ocr.path;
    if (!target.has_parent_path()) return err(std::string("Missing preference directory"));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return err(ec.message());
    const std::string_view bytes = enabled ? "true" : "false";
    core::AtomicWriteOptions options;
    options.prefix = core::kPreferenceTemporary;
    options.folder_sync_failed = [](const records::IoError&) {};
    auto written = core::atomic_write(target, bytes, options);
    if (!written) return err(written.error().io.message);
    // Raised only after the write succeeded, so a failed write leaves the switch and the waiting
    // jobs as they were.
    state.screenshot_ocr.epoch += 1;
    state.screenshot_ocr.enabled = enabled;
    return {};
}

}  // namespace vexo::recognition
