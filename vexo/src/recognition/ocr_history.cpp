/*
 * Saves recognised text as a new PNG image record of the library, and hands out the claim on the
 * process-wide busy flag. A save first checks the PNG header and stages the bytes in a temporary
 * file without the library lock; then, under the lock, it checks the library and the text length
 * and has the library copy the staged file in. Both public save functions share that path and call
 * library_changed after the lock is gone. A separate check compares a stored record with the
 * source that a repeated recognition was prepared from.
 */
#include "vexo/src/recognition/ocr_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "framework/base/log.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/library/library.h"
#include "vexo/src/recognition/local_ocr.h"
#include "vexo/src/recognition/ocr_image_file.h"
#include "vexo/src/page/events.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/files.h"
#include "vexo/src/util/temporary.h"

namespace vexo::recognition {
namespace fs = std::filesystem;
namespace {

// The bytes in an unlisted file of the temporary folder, removed when this goes.
struct StagedPng {
    fs::path path;
    ~StagedPng() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

Result<void, std::string> stage(StagedPng& staged, std::string_view bytes) {
    auto made = core::create_temporary(core::temporary_folder(), {core::prefix_with_pid(kOcrHistoryStagingPrefix)});
    if (!made) return err(std::string(std::strerror(made.error().code)));
    // Recorded before the bytes are written, so that a file left half written by a failed write is
    // still unlinked by the destructor.
    staged.path = made->path;
    // A positive result is an errno; a negative one carries none, hence the fixed text.
    if (const int e = core::write_all(made->fd.get(), bytes); e != 0)
        return err(std::string(e < 0 ? "short write" : std::strerror(e)));
    return {};
}

Result<records::CaptureAsset, std::string> add_record(LibraryState& lib_state, std::string_view png, std::string text,
                                                      std::optional<std::string> source_application,
                                                      const std::optional<LibraryIdentity>& identity) {
    const auto size = png_header_size(png);
    if (!size) return err(std::string("The OCR image could not be read."));
    const auto [width, height] = *size;
    StagedPng staged;
    // Written before the lock is taken, so other users of the library do not wait for this disk
    // write. Being declared ahead of the lock, the staged file is also unlinked after the lock is
    // released.
    TRY(stage(staged, png));
    std::lock_guard lock(lib_state.mutex);
    // Compared under the same lock as the insertion below, so the library cannot be switched
    // between the check and the add. Without an identity the record goes to whichever library is
    // open now.
    if (identity && LibraryIdentity{lib_state.handle.library_id, lib_state.handle.generation} != *identity)
        return err(std::string("The library changed during text recognition."));
    auto library = core::borrow_available_library(lib_state.handle);
    if (!library) return err(library.error().message());
    // The limit counts bytes, not characters: 1,048,576 bytes pass and one more is refused.
    if (text.size() > kOcrTextLimit)
        return err(records::LibraryError::of(records::LibraryError::Kind::InvalidOcrText).message());
    records::CaptureAsset record;
    record.id = records::random_uuid();
    record.kind = records::AssetKind::Image;
    record.created_at = core::now_millis();
    // The name is built from the id and the creation time, so both have to be set before this
    // line.
    record.filename = core::asset_file_name(record.id, "png", record.created_at);
    record.pixel_width = width;
    record.pixel_height = height;
    record.source_application = std::move(source_application);
    // A new record has no revision yet; every later change of its texts gives it one.
    record.ocr_text = std::move(text);
    auto added = core::copy_asset_into_library(*library.value(), staged.path, std::move(record));
    if (!added) return err(added.error().message());
    return std::move(added).value();
}

}  // namespace

std::atomic<bool>& ocr_busy() {
    // Being local to the function, the flag is initialised on first use, and that is thread-safe.
    static std::atomic<bool> busy{false};
    return busy;
}

std::optional<OcrBusyClaim> OcrBusyClaim::acquire() {
    bool idle = false;
    // The change from false to true has one winner; a second caller finds true and gets none at
    // once instead of waiting. The acquire side pairs with the release store in release(), so a
    // new holder sees what the previous one wrote.
    if (!ocr_busy().compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return std::nullopt;
    return OcrBusyClaim();
}

// The record added without announcing it: the caller emits once it holds no lock.
static records::OcrResult store_history_record(LibraryState& library, std::string_view png, std::string text,
                                        std::optional<std::string> source_application,
                                        const std::optional<LibraryIdentity>& identity) {
    records::OcrResult result;
    // Blank text is not an error: it goes back as it came, without a record and without a log
    // line.
    if (core::trim_white_space(text).empty()) {
        result.text = std::move(text);
        return result;
    }
    // Copied because add_record consumes the text; the caller gets the recognised text even if the
    // save fails.
    result.text = text;
    auto added = add_record(library, png, std::move(text), std::move(source_application), identity);
    if (!added) {
        log::warn(kOcrCommandsLogTarget, "OCR history could not be saved: {}", added.error());
        return result;
    }
    result.saved = true;
    result.asset = records::asset_dto_from_capture_asset(added.value());
    return result;
}

records::OcrResult save_ocr_history_record(const RecognitionContext& ctx, std::string_view png, std::string text,
                                           std::optional<std::string> source_application,
                                           const std::optional<LibraryIdentity>& identity) {
    auto result = store_history_record(ctx.library, png, std::move(text), std::move(source_application), identity);
    // The library lock was released inside add_record, so whoever is told here can take it again.
    if (result.saved) ctx.library_changed();
    return result;
}

Result<records::OcrResult, std::string> save_overlay_ocr_result(const RecognitionContext& ctx,
                                                                 const OcrRequestOwner& owner,
                                                                 const TakenOcrRequest& request, std::string text) {
    const auto kept = with_open_capture(ctx.state.captures, [&](const OpenCapture* open) -> std::optional<records::OcrResult> {
        // No capture id, a session that is closed or is another one, and a raised cancel flag all
        // lead to the same cancelled answer. The library lock is taken inside this callback, so
        // the order is the capture first and the library second.
        if (!open || !owner.capture_id || !open->is(*owner.capture_id, owner.window_label) || request.cancel.raised())
            return std::nullopt;
        return store_history_record(ctx.library, *request.image, std::move(text), open->source_application,
                                    std::nullopt);
    });
    // None means that the request no longer counted. A save that failed still yields a result
    // here, so the overlay gets its text although nothing was stored.
    if (!kept) return err(std::string(kOcrRequestCanceled));
    if (kept->saved) ctx.library_changed();
    return *kept;
}

Result<void, std::string> check_history_record_unchanged(core::LibraryHandle& handle, const OcrHistorySource& source,
                                                         bool replace_correction) {
    const auto changed = [] { return err(std::string(kOcrChanged)); };
    // Compared before borrowing, so a switched library is reported as a change and not as one that
    // is unavailable.
    if (handle.library_id != source.library_id || handle.generation != source.generation) return changed();
    auto borrowed = core::borrow_available_library(handle);
    if (!borrowed) return err(std::string(kCouldNotRecognizeAgain));
    const core::OpenLibrary& library = *borrowed.value();
    const core::CaptureAsset* item = library.find(source.asset_id);
    // The cheap field tests come first, because the file test has to ask the file system. A
    // present original text marks a correction, which blocks the repeat unless the caller allows
    // replacing it.
    if (!item || item->kind != core::AssetKind::Image || item->trashed_at || !item->ocr_text ||
        item->ocr_revision != source.expected_revision ||
        !image_file_unchanged(source.path, source.fingerprint, library.assets, item->filename) ||
        (item->ocr_original_text && !replace_correction))
        return changed();
    return {};
}

}  // namespace vexo::recognition
