/*
 * Keeps the editable annotation project of a library image, made of a JSON document and the
 * unmarked source picture, in step with the rendered image. Reading gathers the record, the
 * rendering and both project files into one snapshot, judges them by digest and document checks,
 * and hashes them into a revision that a later edit must present. An edit stages its files first,
 * then replaces the item's image, which is the commit point, then updates the record and moves the
 * staged files into place. Opening a library settles leftovers by comparing the digest in the
 * staged files with the image actually present.
 */
#include "vexo/src/library/annotation_project.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <set>
#include <tuple>

#include "framework/base/log.h"
#include "vexo/records/digest.h"
#include "vexo/src/library/annotation_document.h"
#include "vexo/src/util/atomic_write.h"

namespace vexo::core {
namespace {

using Kind = LibraryError::Kind;
using records::IoError;
constexpr std::string_view kTarget = "vexo_lib::core::library";

LibraryError io(int code) { return LibraryError::io_error(IoError::from_errno(code)); }
// Code 0 marks an error that has no errno behind it, only its text.
LibraryError io_text(std::string text) { return LibraryError::io_error(IoError{0, std::move(text)}); }

// The library's one whole-file reader, its error as this module's "io error: ".
Result<std::string, LibraryError> read_whole(const fs::path& path) {
    auto read = read_regular_file(path);
    if (!read.ok()) return err(LibraryError::io_error(std::move(read).error()));
    return std::move(read).value();
}

// The item's image, read through the descriptor that passed its checks.
Result<std::string, LibraryError> read_asset(const OpenLibrary& library, const CaptureAsset& item) {
    const AssetFile file = TRY(open_asset_file(library, item));
    auto read = read_open_file(file.fd.get());
    if (!read.ok()) return err(LibraryError::io_error(std::move(read).error()));
    return std::move(read).value();
}

// Appends the number as eight bytes, highest first, so the digest doesn't depend on the machine's
// byte order. 300 (0x12C) becomes six zero bytes, then 01 and 2C.
void put_u64(records::Sha256& h, std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (56 - 8 * i));
    h.update({b, 8});
}

// Both lengths go in ahead of their bytes, so no two different splits of the same characters hash
// alike. The byte after the label separates an absent field (0) from a present but empty one (1,
// then a length of zero).
void put_field(records::Sha256& h, std::string_view label, const std::optional<std::string_view>& content) {
    put_u64(h, label.size());
    h.update(label);
    if (!content) {
        // The explicit length is needed: built from the literal alone, the view would stop at the
        // zero byte and add nothing.
        h.update(std::string_view("\0", 1));
        return;
    }
    h.update(std::string_view("\1", 1));
    put_u64(h, content->size());
    h.update(*content);
}

// The view points into `s`, which has to outlive it.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

// Follows symbolic links, so a dangling link counts as absent, as does any other path stat fails
// on.
bool path_exists_following(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

void remove_quietly(const fs::path& p) { ::unlink(p.c_str()); }

// A file that is already gone counts as deleted, so repeating the call after a partial cleanup
// succeeds.
Result<void, LibraryError> delete_if_present(const fs::path& p) {
    if (::unlink(p.c_str()) == 0 || errno == ENOENT) return {};
    return err(io(errno));
}

// The state of a project whose two files were both read.
std::pair<AnnotationProjectState, std::optional<records::AnnotationDocument>> judge_project(
    const CaptureAsset& item, std::string_view rendered, std::string_view project_bytes, std::string_view source) {
    using S = AnnotationProjectState;
    auto stored = records::deserialize_stored_annotation_project(project_bytes);
    if (!stored.ok()) return {S::invalid, std::nullopt};
    const auto& p = stored.value();
    if (p.project_version != 1 || !records::is_sha256_hex(p.source_sha256) ||
        !records::is_sha256_hex(p.rendered_sha256))
        return {S::invalid, std::nullopt};
    // Ties the project to the exact bytes on both sides. If the rendering was replaced without its
    // project, the digests differ and the marks no longer count as belonging to it.
    if (records::sha256_hex(source) != p.source_sha256 || records::sha256_hex(rendered) != p.rendered_sha256)
        return {S::invalid, std::nullopt};
    // The stored document is a raw JSON node, so it is written out again to pass through the same
    // strict parser and limits as any other document text.
    std::string text;
    json::Writer w(text);
    w.value(p.document);
    auto doc = parse_annotation_document(text);
    if (!doc.ok()) return {S::invalid, std::nullopt};
    if (!validate_annotation_canvas(doc.value(), item.pixel_width, item.pixel_height).ok())
        return {S::invalid, std::nullopt};
    return {S::valid, std::move(doc).value()};
}

// Presence decides, not content: an image with an empty recognised text is a history record too.
bool is_ocr_history_record(const CaptureAsset& item) {
    return item.kind == AssetKind::Image && item.ocr_text.has_value();
}

}  // namespace

std::string_view project_state_name(AnnotationProjectState s) {
    switch (s) {
        case AnnotationProjectState::none: return "none";
        case AnnotationProjectState::valid: return "valid";
        // Leaves the switch to share the last return, which also answers for a value outside the
        // enumeration.
        case AnnotationProjectState::invalid: break;
    }
    return "invalid";
}

// Fingerprint of everything the editor was shown. Project and source enter as raw file bytes, so
// even a change that leaves the state at invalid gives a new revision. The order of fields, the
// labels and the numeric values of the states are all part of the result; changing one makes
// revisions already handed out mismatch.
std::string compute_editor_revision(AnnotationProjectState state, std::int64_t width, std::int64_t height,
                                    std::string_view rendered, const std::optional<std::string>& project,
                                    const std::optional<std::string>& source) {
    records::Sha256 h;
    h.update("vexo-editor-snapshot-v2");
    const char head[2] = {0, static_cast<char>(state)};
    h.update({head, 2});
    put_field(h, "rendered", rendered);
    put_field(h, "document", view(project));
    put_field(h, "source", view(source));
    // The two dimensions need no length prefix because each is exactly eight bytes wide.
    h.update("dimensions");
    put_u64(h, static_cast<std::uint64_t>(width));
    put_u64(h, static_cast<std::uint64_t>(height));
    return h.finish_hex();
}

// An absent file is an empty optional, not an error; callers use that to tell a missing project
// from an unreadable one.
Result<std::optional<std::string>, LibraryError> read_annotation_file(const fs::path& path) {
    struct stat st;
    // lstat doesn't follow links, so a symbolic link in place of the file fails the regular-file
    // check below.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return err(io(errno));
    }
    if (!S_ISREG(st.st_mode)) return err(io_text("annotation path is not a regular file"));
    return std::optional<std::string>{TRY(read_whole(path))};
}

Result<AnnotationProjectSnapshot, LibraryError> read_annotation_project(const OpenLibrary& library, const Uuid& id) {
    const CaptureAsset* found = library.find(id);
    if (!found) return err(LibraryError::of(Kind::AssetNotFound));
    AnnotationProjectSnapshot snap;
    // The record is copied, so the snapshot still holds the old values after the library changes;
    // save_edited_image puts this copy back when it undoes a save.
    snap.item = *found;
    if (snap.item.kind != AssetKind::Image || snap.item.ocr_text)
        return err(LibraryError::of(Kind::UnsupportedAnnotationAsset));
    snap.rendered = TRY(read_asset(library, snap.item));
    auto paths = annotation_file_paths(library.annotations, snap.item);
    snap.project_path = paths[0];
    snap.source_path = paths[1];
    snap.project_bytes = TRY(read_annotation_file(snap.project_path));
    snap.source_bytes = TRY(read_annotation_file(snap.source_path));

    if (!snap.project_bytes && !snap.source_bytes) {
        snap.state = AnnotationProjectState::none;
    } else if (!snap.project_bytes || !snap.source_bytes) {
        // Half a project can't be verified, since the JSON names digests of both pictures. It is
        // reported as invalid rather than as no project.
        snap.state = AnnotationProjectState::invalid;
    } else {
        auto [state, doc] = judge_project(snap.item, snap.rendered, *snap.project_bytes, *snap.source_bytes);
        snap.state = state;
        snap.document = std::move(doc);
    }
    snap.revision = compute_editor_revision(snap.state, snap.item.pixel_width, snap.item.pixel_height, snap.rendered,
                                            snap.project_bytes, snap.source_bytes);
    return snap;
}

// Unlike read_annotation_project, this accepts images with recognised text and gives them a
// revision for the state none. An unknown id passes the first branch and gets its AssetNotFound
// from the snapshot.
Result<LoadedAnnotationProject, LibraryError> load_annotation_project(const OpenLibrary& library, const Uuid& id) {
    const CaptureAsset* found = library.find(id);
    if (found && is_ocr_history_record(*found)) {
        LoadedAnnotationProject out;
        out.image = TRY(read_asset(library, *found));
        out.revision = compute_editor_revision(AnnotationProjectState::none, found->pixel_width, found->pixel_height,
                                               out.image, std::nullopt, std::nullopt);
        return out;
    }
    AnnotationProjectSnapshot snap = TRY(read_annotation_project(library, id));
    LoadedAnnotationProject out;
    out.revision = snap.revision;
    out.state = snap.state;
    if (snap.state == AnnotationProjectState::valid) {
        if (!snap.source_bytes) return err(LibraryError::of(Kind::IncompleteAnnotationProject));
        // A valid project opens on the unmarked source with its marks beside it. The rendering
        // already has the marks drawn in, so returning it here would show them twice.
        out.image = std::move(*snap.source_bytes);
        out.document = TRY(records::deserialize_stored_annotation_project(*snap.project_bytes)
                               .map_error([](const json::Error& e) {
                                   return LibraryError::corrupt_annotation_project(e.message());
                               }))
                           .document;
    } else {
        out.image = std::move(snap.rendered);
    }
    return out;
}

// Turns exceptions from the serializer into an error value, so callers have one way of failing to
// handle.
Result<std::string, std::string> write_annotation_project(const records::StoredAnnotationProject& project) {
    try {
        return records::serialize_stored_annotation_project(project);
    } catch (const std::exception& e) {
        return err(std::string(e.what()));
    }
}

namespace {

Result<std::string, LibraryError> encode_project(std::string_view source, std::string_view rendered,
                                                 const json::Node& document) {
    records::StoredAnnotationProject p;
    p.project_version = 1;
    p.source_sha256 = records::sha256_hex(source);
    p.rendered_sha256 = records::sha256_hex(rendered);
    p.document = document;
    auto bytes = write_annotation_project(p);
    if (!bytes.ok()) return err(LibraryError::corrupt_annotation_project(bytes.error()));
    return std::move(bytes).value();
}

// Milliseconds since the epoch, rounded from microseconds rather than cut off: 1,500 microseconds
// become 2, not 1.
double created_now() {
    using namespace std::chrono;
    const double micros = static_cast<double>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    return std::round(micros / 1000.0);
}

}  // namespace

// Writes the picture first, then the optional project, and the index last, so the index on disk
// doesn't name a picture that was not yet written. Each failing step takes back what the earlier
// ones wrote.
Result<CaptureAsset, LibraryError> save_asset_with_annotation(OpenLibrary& library, std::string_view png,
                                                              std::int64_t width, std::int64_t height,
                                                              std::optional<std::string> source_application,
                                                              const AnnotationSnapshotInput* annotation,
                                                              std::optional<std::string> ocr_text,
                                                              std::optional<std::string> qr_text) {
    TRY(verify_library_layout(library));
    const std::string extension = TRY(normalize_file_extension("png"));
    CaptureAsset record;
    record.kind = AssetKind::Image;
    record.id = records::random_uuid();
    record.created_at = created_now();
    record.filename = asset_file_name(record.id, extension, record.created_at);
    record.pixel_width = width;
    record.pixel_height = height;
    record.source_application = std::move(source_application);
    record.ocr_text = std::move(ocr_text);
    // An image saved with QR text is a favorite from the start; save_qr_favorite relies on this.
    record.is_favorite = qr_text.has_value();
    record.qr_text = std::move(qr_text);

    const fs::path item_path = library.assets / record.filename;
    TRY(atomic_write_file(item_path, png));

    if (annotation) {
        auto paths = annotation_file_paths(library.annotations, record);
        // Tells a source written here from one found at that path. When the existence check fails,
        // the file there belongs to something else and must survive the cleanup.
        bool wrote_source = false;
        auto written = [&]() -> Result<void, LibraryError> {
            if (path_exists_following(paths[0]) || path_exists_following(paths[1]))
                return err(LibraryError::of(Kind::AnnotationProjectAlreadyExists));
            TRY(atomic_write_file(paths[1], annotation->source_png));
            wrote_source = true;
            const std::string project = TRY(encode_project(annotation->source_png, png, annotation->document));
            TRY(atomic_write_file(paths[0], project));
            return {};
        }();
        if (!written.ok()) {
            if (wrote_source) remove_quietly(paths[1]);
            remove_quietly(item_path);
            return err(written.error());
        }
    }

    library.items.push_back(record);
    auto indexed = write_library_index(library, library.items);
    if (!indexed.ok()) {
        // Matches by id, so the list in memory is again what it was before the failed index write.
        std::erase_if(library.items, [&](const CaptureAsset& a) { return a.id == record.id; });
        remove_asset_files(library, record);
        return err(indexed.error());
    }
    return record;
}

Result<CaptureAsset, LibraryError> save_qr_favorite(OpenLibrary& library, std::string_view png, std::int64_t width,
                                                    std::int64_t height, std::string_view text) {
    // The limit counts bytes, not characters: 16,384 bytes pass, 16,385 don't.
    if (text.empty() || text.size() > 16'384) return err(LibraryError::of(Kind::InvalidOcrText));
    for (const CaptureAsset& item : library.items) {
        // A trashed item with the same text doesn't count, so saving that code again creates a new
        // item instead of marking the trashed one.
        if (item.trashed_at || !item.qr_text || *item.qr_text != text) continue;
        const Uuid id = item.id;
        TRY(set_asset_favorite(library, true, id));
        return *library.find(id);
    }
    return save_asset_with_annotation(library, png, width, height, std::nullopt, nullptr, std::nullopt,
                                      std::string(text));
}

// An empty `previous` means the file did not exist before, so restoring it means deletion. Failure
// is only logged, because callers are already returning the error that led here.
void restore_library_file(const fs::path& path, const std::optional<std::string>& previous) {
    Result<void, LibraryError> done = previous ? atomic_write_file(path, *previous) : delete_if_present(path);
    if (!done.ok())
        log::error(kTarget, "could not roll back asset library write: {}", done.error().message());
}

StagedEdit staged_edit_paths(const fs::path& annotations, const Uuid& id) {
    const std::string name = std::string(kStagedEditPrefix) + id.to_string();
    return {annotations / (name + ".json"), annotations / (name + ".source.png"), annotations / (name + ".none")};
}

namespace {

void discard_staged_edit(const StagedEdit& staged) {
    for (const fs::path* p : {&staged.source, &staged.project, &staged.drop}) remove_quietly(*p);
}

// Past the commit point: the staged files take the place of the project. What is left staged
// after a failure the next open finishes.
Result<void, LibraryError> place_staged_edit(const StagedEdit& staged, const std::array<fs::path, 2>& paths,
                                             const fs::path& folder) {
    auto failed = [](const fs::path& what) {
        // errno is taken first, since building the log message may overwrite it.
        const int code = errno;
        log::error(kTarget, "could not put the saved annotation file {} in place: {}", what.filename().string(),
                   IoError::from_errno(code).message);
        return err(io(code));
    };
    if (path_exists_following(staged.drop)) {
        // The marker goes last: if this stops halfway, it is still there and the next open repeats
        // the removal, with ENOENT covering files already gone.
        for (const fs::path& p : paths)
            if (::unlink(p.c_str()) != 0 && errno != ENOENT) return failed(p);
        if (::unlink(staged.drop.c_str()) != 0) return failed(staged.drop);
    } else {
        // The source must move before the project. Stopped in between, the staged project still
        // proves the commit and the next open finishes. The other way round, a lone staged source
        // would look uncommitted and be discarded. No staged source means the current one stays.
        if (path_exists_following(staged.source) && ::rename(staged.source.c_str(), paths[1].c_str()) != 0)
            return failed(paths[1]);
        if (::rename(staged.project.c_str(), paths[0].c_str()) != 0) return failed(paths[0]);
    }
    sync_parent_directory(folder, "annotation save");
    return {};
}

// The item's record as it was, in memory and on disk alike.
Result<void, LibraryError> put_back_record(OpenLibrary& library, const CaptureAsset& previous) {
    return change_record(library, previous.id, [&](CaptureAsset& a) { a = previous; });
}

// The pixel size a PNG's header gives, none for anything else.
std::optional<std::pair<std::int64_t, std::int64_t>> png_header_size(std::string_view png) {
    static constexpr std::string_view kHead("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // 16 bytes of fixed start plus two four-byte numbers, width at 16 and height at 20.
    if (png.size() < 24 || png.substr(0, 16) != kHead) return std::nullopt;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // Big-endian: 00 00 07 80 gives 1920. Without the unsigned cast, a byte such as 80 could
        // be sign-extended and fill the upper bits with ones.
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return static_cast<std::int64_t>(v);
    };
    if (u32(16) == 0 || u32(20) == 0) return std::nullopt;
    return std::pair{u32(16), u32(20)};
}

// Whether one killed save of `id` had reached its commit point: the item holds the rendering the
// staged project (or the staged removal) names. Either way nothing staged is left afterwards.
bool settle_staged_edit(const OpenLibrary& library, const CaptureAsset& item, const StagedEdit& staged) {
    auto rendered = read_asset(library, item);
    if (!rendered.ok()) {
        discard_staged_edit(staged);
        return false;
    }
    const std::string digest = records::sha256_hex(rendered.value());
    bool committed = false;
    // The removal marker holds just the digest of the new rendering, while a staged project
    // carries it as rendered_sha256.
    if (auto drop = read_annotation_file(staged.drop); drop.ok() && drop.value()) {
        committed = *drop.value() == digest;
    } else if (auto project = read_annotation_file(staged.project); project.ok() && project.value()) {
        auto stored = records::deserialize_stored_annotation_project(*project.value());
        committed = stored.ok() && stored.value().rendered_sha256 == digest;
    }
    if (!committed) {
        discard_staged_edit(staged);
        return false;
    }
    (void)place_staged_edit(staged, annotation_file_paths(library.annotations, item), library.annotations);
    return true;
}

}  // namespace

// Ids are collected before anything is settled, because settling renames and deletes entries in
// the directory being walked. The set folds the files of one save into a single entry.
void settle_interrupted_edits(OpenLibrary& library) {
    std::set<Uuid> staged_ids;
    std::error_code ec;
    for (auto it = fs::directory_iterator(library.annotations, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kStagedEditPrefix)) continue;
        const std::string_view rest = std::string_view(name).substr(kStagedEditPrefix.size());
        auto id = records::Uuid::parse(rest.substr(0, std::min<std::size_t>(rest.size(), 36)));
        // A UUID takes 36 characters, so the dot has to sit at index 36 with the ending behind it.
        if (!id || rest.size() <= 36 || rest[36] != '.') continue;
        const StagedEdit staged = staged_edit_paths(library.annotations, *id);
        // Comparing with the rebuilt paths leaves alone files with another ending or another
        // spelling of the id.
        if (it->path() == staged.project || it->path() == staged.source || it->path() == staged.drop)
            staged_ids.insert(*id);
    }
    bool changed = false;
    // Changes go to a copy that replaces the list only after the index is written.
    std::vector<CaptureAsset> items = library.items;
    for (const Uuid& id : staged_ids) {
        const StagedEdit staged = staged_edit_paths(library.annotations, id);
        CaptureAsset* item = nullptr;
        for (CaptureAsset& a : items)
            if (a.id == id) item = &a;
        if (!item || item->kind != AssetKind::Image) {
            discard_staged_edit(staged);
            continue;
        }
        if (!settle_staged_edit(library, *item, staged)) continue;
        // The save may have been killed before its index write: the rendering's size and a fresh
        // text recognition are what that write would have recorded.
        auto rendered = read_asset(library, *item);
        if (rendered.ok())
            if (auto size = png_header_size(rendered.value()))
                std::tie(item->pixel_width, item->pixel_height) = *size;
        item->indexed_ocr_text.reset();
        item->ocr_revision = records::random_uuid();
        changed = true;
        log::info(kTarget, "finished an annotation save that was interrupted");
    }
    if (!changed) return;
    if (auto written = write_library_index(library, items); written.ok()) library.items = std::move(items);
    else log::error(kTarget, "could not record an interrupted annotation save: {}", written.error().message());
}

// A null `document` removes the project. A null `source` keeps the source of a valid project;
// otherwise the previous rendering becomes the source.
Result<CaptureAsset, LibraryError> save_edited_image(OpenLibrary& library, const Uuid& id, std::string_view revision,
                                                     std::string_view png, const json::Node* document,
                                                     const std::string* source,
                                                     std::optional<std::pair<std::int64_t, std::int64_t>> size) {
    AnnotationProjectSnapshot snap = TRY(read_annotation_project(library, id));
    // Refuses an edit based on an outdated view: a change to the image, project or size since
    // loading gives another revision.
    if (!records::is_sha256_hex(revision) || revision != snap.revision)
        return err(LibraryError::of(Kind::AnnotationRevisionMismatch));
    if (size && (size->first <= 0 || size->second <= 0)) return err(LibraryError::of(Kind::InvalidImageDimensions));
    const fs::path item_path = library.assets / snap.item.filename;
    const StagedEdit staged = staged_edit_paths(library.annotations, id);
    // Leftovers must not mix with this save: an old removal marker would make place_staged_edit
    // delete the project instead of placing the new one.
    discard_staged_edit(staged);

    // The previous project and source stay in place until the item holds the new rendering (the
    // commit point); a kill before it leaves the old state, after it the next open finishes.
    auto written = [&]() -> Result<void, LibraryError> {
        if (document) {
            const bool valid = snap.state == AnnotationProjectState::valid;
            std::string_view new_source;
            if (source) new_source = *source;
            else if (valid) {
                if (!snap.source_bytes) return err(LibraryError::of(Kind::IncompleteAnnotationProject));
                new_source = *snap.source_bytes;
            } else new_source = snap.rendered;
            const std::string project = TRY(encode_project(new_source, png, *document));
            // Staged before the project, because when the rendering's bytes don't change, the
            // staged project matches the item at once and would count as committed without its
            // source.
            if (source || !valid) TRY(atomic_write_file(staged.source, new_source));
            TRY(atomic_write_file(staged.project, project));
        } else {
            TRY(atomic_write_file(staged.drop, records::sha256_hex(png)));
        }
        TRY(atomic_write_file(item_path, png));
        return {};
    }();
    if (!written.ok()) {
        discard_staged_edit(staged);
        return err(written.error());
    }

    // With identical bytes and no size given, the record is left untouched and only the project
    // files change.
    const bool changed = png != snap.rendered;
    const bool record_changes = size || changed;
    if (record_changes) {
        auto updated = update_asset_after_edit(library, id, size, changed);
        if (!updated.ok()) {
            // The project files have not been touched yet, so restoring the rendering brings the
            // old state back.
            restore_library_file(item_path, snap.rendered);
            discard_staged_edit(staged);
            return err(updated.error());
        }
    }
    auto placed = place_staged_edit(staged, annotation_file_paths(library.annotations, snap.item), library.annotations);
    if (!placed.ok()) {
        // The save is taken back whole, so the editor reads the previous project at once; when
        // that fails too, what is staged stays for the next open to finish.
        auto undone = [&]() -> Result<void, LibraryError> {
            TRY(atomic_write_file(item_path, snap.rendered));
            if (record_changes) TRY(put_back_record(library, snap.item));
            return {};
        }();
        if (undone.ok()) {
            // Placement may have moved one file before failing, so both are rewritten from the
            // snapshot, or deleted if they did not exist.
            restore_library_file(snap.source_path, snap.source_bytes);
            restore_library_file(snap.project_path, snap.project_bytes);
            discard_staged_edit(staged);
        }
        return err(placed.error());
    }
    return *library.find(id);
}

}  // namespace vexo::core
