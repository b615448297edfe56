/*
 * Converts library items between the stored index, CaptureAsset and the AssetDto sent to the
 * interface. Reading passes each array element to read_capture_asset, which fills the struct by
 * field number. Writing the index checks every item before the first byte is appended. The
 * interface path copies an item into a DTO and writes it compactly, with absent values as null
 * where the index leaves them out.
 */
#include "vexo/records/library.h"

#include <cmath>

namespace vexo::records {

namespace {

// The position of an entry is the field number that read_capture_asset switches on, and also its
// place in the array form of an item. Inserting or moving an entry shifts the numbers after it, so
// the table and the switch must change together.
constexpr json::Field kAssetFields[] = {
    {"createdAt"},
    {"duration", json::Presence::Optional},
    {"filename"},
    {"title", json::Presence::Optional},
    {"ocrText", json::Presence::Optional},
    {"ocrOriginalText", json::Presence::Optional},
    {"ocrRevision", json::Presence::Optional},
    {"indexedOcrText", json::Presence::Optional},
    {"qrText", json::Presence::Optional},
    {"tags", json::Presence::Defaulted},
    {"id"},
    {"isFavorite"},
    {"kind"},
    {"pixelHeight"},
    {"pixelWidth"},
    {"sourceApplication", json::Presence::Optional},
    {"trashedAt", json::Presence::Optional},
};
constexpr json::Shape kAssetShape{"struct CaptureAsset", kAssetFields, false};

// Listed in the order of the AssetKind enumerators, which name_of relies on to find the text.
constexpr std::string_view kKindNames[] = {"image", "video", "gif"};

// The index stores item ids with capital hexadecimal letters; everything else is lowercase.
void write_uppercase_uuid(Writer& w, const Uuid& id) {
    // Exactly 32 hexadecimal digits and 4 hyphens, with no terminating zero, so the view below is
    // given its length.
    char buf[36];
    format_uuid_hyphenated(id, buf);
    for (char& c : buf) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    w.string(std::string_view(buf, sizeof buf));
}

}  // namespace

std::string_view asset_kind_name(AssetKind kind) { return name_of(kind, kKindNames); }

// The legacy name is folded into Image, so an item read as longImage is written back as image.
Result<AssetKind, Error> read_asset_kind(const Reader& r, const Node& node) {
    std::string text = TRY(r.string(node));
    if (text == "image" || text == "longImage") return AssetKind::Image;
    if (text == "video") return AssetKind::Video;
    if (text == "gif") return AssetKind::Gif;
    return err(r.custom(node, "unknown capture kind: " + text));
}

Result<CaptureAsset, Error> read_capture_asset(const Reader& r, const Node& node) {
    CaptureAsset a;
    // A TRY inside the lambda leaves only the lambda; the outer TRY then leaves the function, and
    // the partly filled item is dropped. Each case number is an index into kAssetFields.
    TRY(r.record(node, kAssetShape, [&](std::size_t field, const Node& v) -> Status {
        switch (field) {
            case 0: a.created_at = TRY(r.real(v)); break;
            case 1: a.duration = TRY(read_opt_real(r, v)); break;
            case 2: a.filename = TRY(r.take_string(v)); break;
            case 3: a.title = TRY(take_opt_string(r, v)); break;
            case 4: a.ocr_text = TRY(take_opt_string(r, v)); break;
            case 5: a.ocr_original_text = TRY(take_opt_string(r, v)); break;
            case 6: a.ocr_revision = TRY(r.optional(v, [&](const Node& x) { return read_uuid(r, x); })); break;
            case 7: a.indexed_ocr_text = TRY(take_opt_string(r, v)); break;
            case 8: a.qr_text = TRY(take_opt_string(r, v)); break;
            case 9: a.tags = TRY(r.array(v, [&](const Node& t) { return r.take_string(t); })); break;
            case 10: a.id = TRY(read_uuid(r, v)); break;
            case 11: a.is_favorite = TRY(r.boolean(v)); break;
            case 12: a.kind = TRY(read_asset_kind(r, v)); break;
            case 13: a.pixel_height = TRY(r.integer<std::int64_t>(v)); break;
            case 14: a.pixel_width = TRY(r.integer<std::int64_t>(v)); break;
            case 15: a.source_application = TRY(take_opt_string(r, v)); break;
            case 16: a.trashed_at = TRY(read_opt_real(r, v)); break;
        }
        return {};
    }));
    return a;
}

Result<std::vector<CaptureAsset>, Error> deserialize_capture_asset_list(std::string_view bytes) {
    return json::read_text(bytes, [](const Reader& r, const Node& root) {
        return r.array(root, [&](const Node& item) { return read_capture_asset(r, item); });
    });
}

Result<void, Error> serialize_library_index(std::string& out, std::span<const CaptureAsset> items) {
    // A separate pass over all items, so a refusal leaves out exactly as it was, even when only
    // the last item is bad.
    for (const CaptureAsset& a : items) {
        if (!std::isfinite(a.created_at)) {
            return err(write_error("item " + a.id.to_string() + " has a createdAt that is not a finite number"));
        }
        if (a.trashed_at && !std::isfinite(*a.trashed_at)) {
            return err(write_error("item " + a.id.to_string() + " has a trashedAt that is not a finite number"));
        }
    }
    // 256 bytes an item is only an estimate that saves reallocations: 1000 items reserve 256000
    // bytes more, and longer texts still grow the string.
    out.reserve(out.size() + items.size() * 256);
    Writer w(out, json::Style::Indented);
    w.begin_array();
    for (const CaptureAsset& a : items) {
        w.begin_object();
        // Keys follow the order of kAssetFields. Changing the order here changes the bytes of the
        // stored file even when no value differs.
        w.key("createdAt").real(a.created_at);
        write_real_if(w, "duration", a.duration);
        w.key("filename").string(a.filename);
        write_string_if(w, "title", a.title);
        write_string_if(w, "ocrText", a.ocr_text);
        write_string_if(w, "ocrOriginalText", a.ocr_original_text);
        if (a.ocr_revision) {
            // Only the item's own id takes the capital form; the revision goes through the
            // ordinary write_uuid.
            w.key("ocrRevision");
            write_uuid(w, *a.ocr_revision);
        }
        write_string_if(w, "indexedOcrText", a.indexed_ocr_text);
        write_string_if(w, "qrText", a.qr_text);
        // An item without tags has no tags key at all, which the reader allows by marking the
        // field Defaulted.
        if (!a.tags.empty()) {
            w.key("tags").begin_array();
            for (const auto& t : a.tags) w.string(t);
            w.end_array();
        }
        w.key("id");
        write_uppercase_uuid(w, a.id);
        w.key("isFavorite").boolean(a.is_favorite);
        w.key("kind").string(asset_kind_name(a.kind));
        w.key("pixelHeight").i64(a.pixel_height);
        w.key("pixelWidth").i64(a.pixel_width);
        write_string_if(w, "sourceApplication", a.source_application);
        write_real_if(w, "trashedAt", a.trashed_at);
        w.end_object();
    }
    w.end_array();
    return {};
}

// indexed_ocr_text has no counterpart in the DTO and is not carried over. file_size stays empty,
// because the item does not hold it; a caller that knows the size sets it afterwards.
AssetDto asset_dto_from_capture_asset(const CaptureAsset& a) {
    AssetDto d;
    d.id = a.id;
    d.kind = a.kind;
    d.created_at = a.created_at;
    d.filename = a.filename;
    d.title = a.title;
    d.ocr_text = a.ocr_text;
    d.ocr_original_text = a.ocr_original_text;
    d.ocr_revision = a.ocr_revision;
    d.qr_text = a.qr_text;
    d.tags = a.tags;
    d.pixel_width = a.pixel_width;
    d.pixel_height = a.pixel_height;
    d.duration = a.duration;
    d.source_application = a.source_application;
    d.is_favorite = a.is_favorite;
    d.trashed_at = a.trashed_at;
    // The presence test must come before the dereference. A video of 3.5 seconds is eligible; a
    // video with no duration or with 0 is not, nor is an item that is already a gif.
    d.gif_eligible = a.kind == AssetKind::Video && a.duration && *a.duration > 0;
    return d;
}

// Every key is written for every item, so a reader of this form sees null or an empty tags array
// rather than a missing key. The id is written by write_uuid, so its letters can differ in case
// from the index; compare ids without regard to case across the two forms.
void write_asset_dto(Writer& w, const AssetDto& d) {
    w.begin_object();
    w.key("id");
    write_uuid(w, d.id);
    w.key("kind").string(asset_kind_name(d.kind));
    w.key("createdAt").real(d.created_at);
    w.key("filename").string(d.filename);
    write_string_or_null(w, "title", d.title);
    write_string_or_null(w, "ocrText", d.ocr_text);
    write_string_or_null(w, "ocrOriginalText", d.ocr_original_text);
    w.key("ocrRevision");
    if (d.ocr_revision) write_uuid(w, *d.ocr_revision); else w.null();
    write_string_or_null(w, "qrText", d.qr_text);
    w.key("tags").begin_array();
    for (const auto& t : d.tags) w.string(t);
    w.end_array();
    w.key("pixelWidth").i64(d.pixel_width);
    w.key("pixelHeight").i64(d.pixel_height);
    write_real_or_null(w, "duration", d.duration);
    w.key("fileSize");
    if (d.file_size) w.u64(*d.file_size); else w.null();
    write_string_or_null(w, "sourceApplication", d.source_application);
    w.key("isFavorite").boolean(d.is_favorite);
    write_real_or_null(w, "trashedAt", d.trashed_at);
    w.key("gifEligible").boolean(d.gif_eligible);
    w.end_object();
}

std::string serialize_asset_dto(const AssetDto& dto) { return compact_text(write_asset_dto, dto); }

std::string serialize_asset_dto_list(std::span<const AssetDto> dtos) {
    return compact_array_text(write_asset_dto, dtos);
}

// An absent item becomes the bare JSON word null, so the result is valid JSON in both cases.
std::string serialize_optional_asset_dto(const std::optional<AssetDto>& dto) {
    return dto ? serialize_asset_dto(*dto) : std::string("null");
}

// The failure text is not JSON and is not quoted. Both channels carry a std::string, so a caller
// must test ok() before treating the text as JSON.
Result<std::string, std::string> serialize_asset_response(const Result<AssetDto, std::string>& outcome) {
    if (!outcome.ok()) return err(outcome.error());
    return serialize_asset_dto(outcome.value());
}

// An empty list is a success and gives an empty array, not an error.
Result<std::string, std::string> serialize_asset_list_response(
    const Result<std::vector<AssetDto>, std::string>& outcome) {
    if (!outcome.ok()) return err(outcome.error());
    return serialize_asset_dto_list(outcome.value());
}

}  // namespace vexo::records
