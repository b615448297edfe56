/*
 * Saves an edited image through calls tied together by tokens. prepare_asset_annotation checks the
 * annotations against the library's current revision, stores a snapshot under the editor's window
 * label and answers its token; for Save As, save_file_dialog stores the chosen path with a second
 * token. update_asset then takes the finished image, matches the tokens and either replaces the
 * library item through commit_editor_save or writes the bytes to the chosen file. The source
 * revision is compared at preparation and again at saving, so an edit based on an outdated item is
 * refused.
 */
#include "vexo/src/capture/editor_save.h"

#include <limits>
#include <mutex>

#include "framework/dialogs.h"
#include "vexo/records/digest.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/capture/capture_completion.h"
#include "vexo/src/capture/editor_window.h"
#include "vexo/src/library/export_journal.h"
#include "vexo/src/library/annotation_document.h"
#include "vexo/src/library/annotation_project.h"
#include "vexo/src/library/media_import.h"
#include "vexo/src/platform/image_check.h"
#include "vexo/src/serving/protocol_store.h"
#include "vexo/src/page/events.h"
#include "vexo/src/settings/preferences.h"
#include "vexo/src/settings/ui_language.h"
#include "vexo/src/util/atomic_write.h"

namespace vexo::capture {
namespace {

namespace fs = std::filesystem;
using Lock = std::unique_lock<std::mutex>;

constexpr std::string_view kAssetIdInvalid = "The edited asset id is invalid.";
constexpr std::string_view kOnlyImages = "Only image captures can be edited.";
constexpr std::string_view kRevisionInvalid = "The editor source revision is invalid.";
constexpr std::string_view kSnapshotInvalid = "The editor annotation snapshot is invalid.";
constexpr std::string_view kActionInvalid = "The editor save action is invalid.";
constexpr std::string_view kDimensionsChanged = "The edited image dimensions changed unexpectedly.";
constexpr std::string_view kDestinationNotAuthorized = "The selected save destination is no longer authorized.";

std::string text(std::string_view s) { return std::string(s); }

// Library sizes are signed; a negative one becomes 0 instead of wrapping to a huge unsigned
// number: -5 gives 0, 1920 stays 1920.
std::uint64_t pixels_of(std::int64_t v) { return v > 0 ? std::uint64_t(v) : 0; }

// Takes exactly 64 lowercase hex digits. The revision is later compared as plain text, where a
// difference in case alone would count as another revision.
bool is_lower_sha256(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The item's kind and pixel size, read under the library lock.
struct EditedItem {
    std::uint64_t width = 0, height = 0;
};

// The caller holds the library lock: the item pointer belongs to the library, and only the two
// sizes leave here, as copies.
Result<EditedItem, std::string> find_edited_image(core::OpenLibrary& library, const records::Uuid& id) {
    const core::CaptureAsset* item = library.find(id);
    if (!item) return err(text(kEditedAssetNotFound));
    if (item->kind != records::AssetKind::Image) return err(text(kOnlyImages));
    return EditedItem{pixels_of(item->pixel_width), pixels_of(item->pixel_height)};
}

// Runs `fn` on the blocking pool and waits; none when the task ended abnormally.
template <class F, class R = std::invoke_result_t<F&>>
std::optional<R> on_blocking_pool(const CaptureContext& ctx, F fn) {
    // Without a runtime the work simply runs on the calling thread.
    if (!ctx.runtime) return fn();
    // Waiting here is what lets a caller pass a lambda that captures its locals by reference.
    auto done = ctx.runtime->spawn_blocking(std::move(fn)).wait();
    if (!done.ok()) return std::nullopt;
    return std::move(done).value();
}

struct CommitFailure {
    std::string text;
    bool stale = false;
};

// The in-place save: the library item and its project replaced, the cached thumbnail dropped
// whatever the outcome, and on success the editor's snapshot consumed. Releases both held locks.
Result<std::string, CommitFailure> commit_editor_save(const CaptureContext& ctx, const records::Uuid& id,
                                                      const EditorAnnotationSnapshot& snapshot, std::string_view png,
                                                      const json::Node* document, Lock& snapshots, Lock& destinations,
                                                      const std::string& label) {
    protocol::ProtocolStore& store = ctx.protocol;
    // A placeholder error; each branch below replaces it.
    Result<std::string, CommitFailure> outcome = err(CommitFailure{});
    {
        // asset_lock is taken before the library lock and kept after it, so the thumbnail is
        // dropped before another holder of asset_lock gets in.
        std::lock_guard files(store.asset_lock);
        {
            LibraryState& lib_state = ctx.library;
            std::lock_guard lock(lib_state.mutex);
            auto library = core::borrow_available_library(lib_state.handle);
            if (!library.ok()) {
                outcome = err(CommitFailure{library.error().message()});
            } else {
                std::optional<std::pair<std::int64_t, std::int64_t>> size;
                // A cropped snapshot brings a new source image and a new canvas size; without a
                // crop, size stays unset and the source pointer is null.
                if (snapshot.cropped_source)
                    size = std::pair{std::int64_t(snapshot.canvas_width), std::int64_t(snapshot.canvas_height)};
                auto saved = core::save_edited_image(*library.value(), id, snapshot.source_revision, png, document,
                                                     snapshot.cropped_source ? &*snapshot.cropped_source : nullptr,
                                                     size);
                if (!saved.ok()) {
                    // Only a revision mismatch counts as stale; update_asset then answers its own
                    // sentence for it instead of the library's message.
                    const bool stale = saved.error().kind == records::LibraryError::Kind::AnnotationRevisionMismatch;
                    outcome = err(CommitFailure{saved.error().message(), stale});
                } else if (auto project = core::load_annotation_project(*library.value(), id); !project.ok()) {
                    outcome = err(CommitFailure{project.error().message()});
                } else {
                    // The revision is read back after the save because the editor needs the new
                    // one: its next prepare must name the item's current revision.
                    outcome = std::move(project).value().revision;
                }
            }
        }
        const records::Uuid ids[] = {id};
        protocol::forget_thumbnails_held(store, ids);
    }
    // A failed save keeps the snapshot, so its token still matches on another try.
    if (outcome.ok()) ctx.state.editor_snapshots.erase(label);
    // Both locks go before the return, since update_asset emits events next and must hold none
    // then.
    destinations.unlock();
    snapshots.unlock();
    return outcome;
}

// Reports a failed action inside a normal answer: actionSucceeded is false and reason holds the
// sentence. On success there is no reason key.
std::string save_answer(std::string_view revision, const Result<void, std::string>& done) {
    std::string out;
    json::Writer w(out);
    w.begin_object().key("revisionSha256").string(revision).key("actionSucceeded").boolean(done.ok());
    if (!done.ok()) w.key("reason").string(done.error());
    w.end_object();
    return out;
}

// Views the same memory without a copy, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Result<records::Uuid, std::string> parse_save_token(std::span<const std::uint8_t> value) {
    std::string text;
    for (std::uint8_t b : value) {
        // Only tab and printable ASCII reach the UUID parser; a control byte or one above 126 gets
        // the same refusal as a malformed token.
        if (!(b == '\t' || (b >= 32 && b <= 126))) return err(std::string(kSaveAuthorizationInvalid));
        text.push_back(static_cast<char>(b));
    }
    auto id = records::Uuid::parse(text);
    if (!id) return err(std::string(kSaveAuthorizationInvalid));
    return *id;
}

Result<std::string, std::string> crop_editable_source(std::span<const std::uint8_t> source, std::uint64_t W,
                                                      std::uint64_t H, const EditorCropPixels& c) {
    const CheckedSize checked = TRY(validate_capture_image(source, W, H).map_error(capture_refusal_message));
    if (checked.width != W || checked.height != H)
        return err(text("The editable screenshot source dimensions changed unexpectedly."));
    // Right and bottom are exclusive edges. With W = 1920, x = 1720 and width 200 give 1920 and
    // pass, while x = 1800 gives 2000 and is refused.
    const std::uint64_t right = std::uint64_t(c.x) + c.width, bottom = std::uint64_t(c.y) + c.height;
    if (c.width == 0 || c.height == 0 || right > W || bottom > H) return err(text("The crop area is invalid."));
    // Decoding waits until the size and the crop area have passed. The decoded size is compared
    // once more because the area was checked against W and H, not against the decoded picture.
    auto decoded = platform::decode_png_rgba(source, platform::ImageLimits{});
    if (!decoded.ok() || decoded->width != W || decoded->height != H) return err(text(kEditableSourceInvalid));
    auto png = platform::encode_png_rgba(platform::crop_rgba(*decoded, c.x, c.y, c.width, c.height));
    if (!png.ok()) return err(text(kCroppedSourceNotPrepared));
    return std::string(png->begin(), png->end());
}

// Builds the snapshot in a local and publishes it last, so a failed check leaves the window's
// earlier snapshot in place.
Result<std::string, std::string> prepare_asset_annotation(const CaptureContext& ctx, const std::string& caller,
                                                          const PrepareAssetAnnotation& request) {
    auto parsed = records::Uuid::parse(request.id);
    if (!parsed) return err(text(kAssetIdInvalid));
    const records::Uuid id = *parsed;
    TRY(require_matching_editor(caller, id));
    records::AnnotationDocument document = TRY(core::parse_annotation_document(request.document_json));
    if (!is_lower_sha256(request.revision_sha256)) return err(text(kRevisionInvalid));

    CaptureState& state = ctx.state;
    LibraryState& lib_state = ctx.library;
    EditedItem item;
    std::string source;
    {
        std::lock_guard lock(lib_state.mutex);
        auto library = core::borrow_available_library(lib_state.handle);
        if (!library.ok()) return err(library.error().message());
        item = TRY(find_edited_image(*library.value(), id));
        auto project = core::load_annotation_project(*library.value(), id);
        if (!project.ok()) return err(project.error().message());
        // The page names the revision it edited; a different one means the item has changed since
        // the editor loaded it.
        if (project.value().revision != request.revision_sha256) return err(text(kStaleEditorSource));
        // The image bytes are taken only for a crop; otherwise source stays empty and is not read.
        if (request.crop_pixels) source = std::move(project.value().image);
    }

    EditorAnnotationSnapshot snapshot;
    snapshot.canvas_width = item.width;
    snapshot.canvas_height = item.height;
    if (const auto& crop = request.crop_pixels) {
        // Runs after the library lock is released, so decoding and encoding do not hold up other
        // users of the library. The lambda refers to source, item and the request, which live
        // until the wait is over.
        auto cropped = on_blocking_pool(ctx, [&] { return crop_editable_source(bytes_of(source), item.width, item.height, *crop); });
        // An empty optional is a task that ended abnormally; the crop's own refusal is the error
        // inside it, passed on by the next line.
        if (!cropped) return err(text(kCroppedSourceNotPrepared));
        snapshot.cropped_source = TRY(std::move(*cropped));
        snapshot.canvas_width = crop->width;
        snapshot.canvas_height = crop->height;
    }
    // Uses the cropped size if there is a crop: for a 1920 × 1080 image cropped to 800 × 600, the
    // document is validated against 800 × 600.
    TRY(core::validate_annotation_canvas(document, std::int64_t(snapshot.canvas_width),
                                         std::int64_t(snapshot.canvas_height)));
    snapshot.document = std::move(document);
    snapshot.source_revision = request.revision_sha256;
    snapshot.token = records::random_uuid();
    // Turned into text here because the snapshot is moved into the map below.
    const std::string token = snapshot.token.to_string();
    {
        std::lock_guard lock(state.editor_snapshots_mutex);
        // Replaces an earlier snapshot of this window, whose token then no longer matches.
        state.editor_snapshots[caller] = std::make_shared<const EditorAnnotationSnapshot>(std::move(snapshot));
    }
    return token;
}

// The action has to agree with the token: "save-as" with a save token, "save" without one. A
// missing action or another pairing is refused; the answer is true for Save As.
Result<bool, std::string> parse_editor_action(std::optional<std::string_view> action, bool has_save_token) {
    if (action && *action == (has_save_token ? "save-as" : "save")) return has_save_token;
    return err(text(kActionInvalid));
}

Result<std::optional<fs::path>, std::string> check_save_destination(
    const std::map<std::string, EditorSaveDestination>& destinations, const std::string& label,
    const std::optional<records::Uuid>& token) {
    // An in-place save has no token, so it gets an empty path and not an error. With a token, the
    // path comes from the entry stored for this window.
    if (!token) return std::optional<fs::path>{};
    auto it = destinations.find(label);
    if (it == destinations.end() || it->second.token != *token) return err(text(kDestinationNotAuthorized));
    return std::optional<fs::path>{it->second.path};
}

Result<void, std::string> write_edited_image_file(std::span<const std::uint8_t> bytes, const fs::path& destination) {
    if (!destination.has_parent_path()) return err(std::string("Choose a file in a folder."));
    // The temporary sits in the user's folder, where no sweep looks: the journal names it first.
    export_journal::ExportJournalEntry journal;
    // The announcer belongs to journal, so journal has to stay in scope until atomic_write
    // returns.
    const core::AtomicWriteOptions options{export_journal::kExportTemporaryPrefix, ".tmp", true, false, {},
                                           journal.announcer()};
    auto written = core::atomic_write(destination, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, options);
    if (written.ok()) return {};
    // A missing folder gets the same sentence as a path without one; other failures pass on the
    // I/O message.
    if (written.error().step == core::WriteFailure::Step::no_parent) return err(std::string("Choose a file in a folder."));
    return err(written.error().io.message);
}

// Checks the request alone first, then the library item, then the snapshot and the image, and only
// then splits into the two kinds of save.
Result<std::string, std::string> update_asset(const CaptureContext& ctx, const UpdateAssetRequest& r) {
    std::optional<records::Uuid> id = r.asset_id ? records::Uuid::parse(*r.asset_id) : std::nullopt;
    if (!id) return err(text(kAssetIdInvalid));
    TRY(require_matching_editor(r.caller, *id));
    std::optional<records::Uuid> token = r.annotation_token ? records::Uuid::parse(*r.annotation_token) : std::nullopt;
    if (!token) return err(text(kSnapshotInvalid));
    std::optional<records::Uuid> save_token;
    // No save token means an in-place save, but one that does not parse is refused, not treated as
    // absent.
    if (r.save_token) save_token = TRY(parse_save_token(bytes_of(*r.save_token)));
    const bool save_as = TRY(parse_editor_action(r.action, save_token.has_value()));
    if (!r.raw_body) return err(text("The edited image must use the binary IPC payload."));
    if (r.body.empty()) return err(text("The edited image is empty."));

    CaptureState& state = ctx.state;
    LibraryState& lib_state = ctx.library;
    EditedItem item;
    {
        // The library lock is taken and released on its own here: the lock order puts it after the
        // two editor mutexes, so it must not be held while they are acquired below.
        std::lock_guard lock(lib_state.mutex);
        auto library = core::borrow_available_library(lib_state.handle);
        if (!library.ok()) return err(library.error().message());
        item = TRY(find_edited_image(*library.value(), *id));
    }

    // Both maps stay locked to the end, so the token checks and their consumption are one step.
    Lock snapshots(state.editor_snapshots_mutex);
    auto held = state.editor_snapshots.find(r.caller);
    if (held == state.editor_snapshots.end() || held->second->token != *token)
        return err(text(kEditorSnapshotChanged));
    // A shared copy, so the reference given to commit_editor_save stays valid when that function
    // erases the map entry.
    const std::shared_ptr<const EditorAnnotationSnapshot> snapshot = held->second;
    // Without a crop the canvas was copied from the item's size, so a difference means the item
    // has changed since. With a crop the two may differ, and the check is skipped.
    if (!snapshot->cropped_source && (snapshot->canvas_width != item.width || snapshot->canvas_height != item.height))
        return err(text(kDimensionsChanged));
    const std::uint64_t width = snapshot->canvas_width, height = snapshot->canvas_height;
    const CheckedSize size = TRY(validate_capture_image(r.body, width, height).map_error(capture_refusal_message));
    // The image must have the canvas size of the snapshot: after a crop to 800 × 600 the page has
    // to send 800 × 600 pixels.
    if (size.width != width || size.height != height) return err(text(kDimensionsChanged));
    TRY(core::validate_annotation_canvas(snapshot->document, std::int64_t(size.width), std::int64_t(size.height)));

    // Locked for an in-place save too, because commit_editor_save releases both locks.
    Lock destinations(state.editor_destinations_mutex);
    const std::optional<fs::path> destination = TRY(check_save_destination(state.editor_destinations, r.caller, save_token));
    const json::Node document = records::annotation_document_to_json_value(snapshot->document);
    const std::string_view png(reinterpret_cast<const char*>(r.body.data()), r.body.size());

    if (!save_as) {
        // A snapshot without marks is saved with a null document; otherwise the pointer refers to
        // the local above, which outlives the call.
        auto saved = commit_editor_save(ctx, *id, *snapshot, png,
                                        snapshot->document.marks.empty() ? nullptr : &document, snapshots,
                                        destinations, r.caller);
        if (!saved.ok()) return err(saved.error().stale ? text(kStaleEditorSource) : saved.error().text);
        events::emit_asset_content_changed(ctx.app, *id);
        ctx.library_changed();
        return save_answer(saved.value(), {});
    }

    // Save As leaves the library item as it is: it only confirms that the revision is still the
    // snapshot's, and answers that same revision.
    std::string revision;
    {
        std::lock_guard lock(lib_state.mutex);
        auto library = core::borrow_available_library(lib_state.handle);
        if (!library.ok()) return err(library.error().message());
        auto project = core::load_annotation_project(*library.value(), *id);
        if (!project.ok()) return err(project.error().message());
        revision = std::move(project.value().revision);
    }
    if (revision != snapshot->source_revision) return err(text(kStaleEditorSource));
    // One authorisation per write: the next Save As asks the dialog again.
    state.editor_snapshots.erase(r.caller);
    // Both entries are consumed before the file is written, so after a failed write the editor has
    // to prepare a new snapshot and ask for a file again.
    state.editor_destinations.erase(r.caller);
    destinations.unlock();
    snapshots.unlock();
    // The write runs with no lock held, and its failure goes into the answer as the reason, not as
    // an error of the call.
    return save_answer(revision, write_edited_image_file(r.body, *destination));
}

Result<std::optional<std::string>, std::string> save_file_dialog(const CaptureContext& ctx, const std::string& caller,
                                                                 const std::string& default_name) {
    const records::Uuid id = TRY(require_editor_window(caller));
    CaptureState& state = ctx.state;
    LibraryState& lib_state = ctx.library;
    {
        // The item is looked up before the panel opens, so no file is asked for when it is gone or
        // is not an image. The lock ends with this block, as none may be held while a dialog is
        // open.
        std::lock_guard lock(lib_state.mutex);
        auto library = core::borrow_available_library(lib_state.handle);
        if (!library.ok()) return err(library.error().message());
        TRY(find_edited_image(*library.value(), id));
    }
    const auto language = preferences::load_language();
    const std::string locale = preferences::system_locale();
    const std::string_view code =
        ui_language::resolve_ui_language(language ? std::optional<std::string_view>(*language) : std::nullopt, locale);

    fw::FileDialogOptions options;
    options.kind = fw::FileDialogKind::save_file;
    options.file_name = default_name;
    options.filters.push_back(fw::FileFilter{std::string(ui_language::file_type_label(code)), {"*.png"}});
    auto picked = fw::pick_paths(ctx.app, std::move(options));
    if (!picked.ok()) return err("Could not open the save panel: " + picked.error());

    std::optional<fs::path> path;
    // A cancelled panel, an empty choice and a path that is not local and absolute all leave path
    // empty.
    if (picked.value() && !picked.value()->empty())
        if (auto local = media_import::local_path(picked.value()->front()); local && local->is_absolute()) path = local;

    std::lock_guard lock(state.editor_destinations_mutex);
    if (!path) {
        // Choosing nothing also withdraws the window's earlier destination, so the token given for
        // it is refused from then on.
        state.editor_destinations.erase(caller);
        return std::optional<std::string>{};
    }
    const records::Uuid token = records::random_uuid();
    // A window has one destination at a time: a second dialog replaces both the path and the token
    // of the first.
    state.editor_destinations[caller] = EditorSaveDestination{*path, token};
    return std::optional<std::string>{token.to_string()};
}

}  // namespace vexo::capture
