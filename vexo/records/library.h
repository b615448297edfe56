// Library item records: the item as library.json stores it (CaptureAsset) and as the web interface
// receives it (AssetDto), the item kinds, and the exact bytes of library.json.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "vexo/records/forms.h"
#include "vexo/records/uuid.h"

namespace vexo::records {

enum class AssetKind : std::uint8_t { Image, Video, Gif };
std::string_view asset_kind_name(AssetKind kind);
// Text only: "image", "video", "gif", and the legacy "longImage" as image; anything else is
// "unknown capture kind: {text}".
Result<AssetKind, Error> read_asset_kind(const Reader& r, const Node& node);

struct CaptureAsset {
    double created_at = 0;  // ms since 1970 UTC
    std::optional<double> duration;  // seconds
    std::string filename;
    std::optional<std::string> title;
    std::optional<std::string> ocr_text;
    std::optional<std::string> ocr_original_text;
    std::optional<Uuid> ocr_revision;
    std::optional<std::string> indexed_ocr_text;
    std::optional<std::string> qr_text;
    std::vector<std::string> tags;
    Uuid id;
    bool is_favorite = false;
    AssetKind kind = AssetKind::Image;
    std::int64_t pixel_height = 0;
    std::int64_t pixel_width = 0;
    std::optional<std::string> source_application;
    std::optional<double> trashed_at;

    bool operator==(const CaptureAsset&) const = default;
};

// Reads one item (object or 17-value array), leniently.
Result<CaptureAsset, Error> read_capture_asset(const Reader& r, const Node& node);
// The bytes of library.json to its items in file order; one bad item refuses the whole index.
Result<std::vector<CaptureAsset>, Error> deserialize_capture_asset_list(std::string_view bytes);
// Appends the bytes of library.json: an indented array, optional keys left out when absent, tags
// when empty; ids in capitals (the stored form of the index); no final newline. Refuses an item
// whose createdAt or trashedAt is not finite: null there would make the whole index unreadable.
Result<void, Error> serialize_library_index(std::string& out, std::span<const CaptureAsset> items);
inline CaptureAsset clone_capture_asset(const CaptureAsset& asset) { return asset; }

struct AssetDto {
    Uuid id;
    AssetKind kind = AssetKind::Image;
    double created_at = 0;
    std::string filename;
    std::optional<std::string> title;
    std::optional<std::string> ocr_text;
    std::optional<std::string> ocr_original_text;
    std::optional<Uuid> ocr_revision;
    std::optional<std::string> qr_text;
    std::vector<std::string> tags;
    std::int64_t pixel_width = 0;
    std::int64_t pixel_height = 0;
    std::optional<double> duration;
    std::optional<std::uint64_t> file_size;  // filled only for list_assets
    std::optional<std::string> source_application;
    bool is_favorite = false;
    std::optional<double> trashed_at;
    bool gif_eligible = false;

    bool operator==(const AssetDto&) const = default;
};

AssetDto asset_dto_from_capture_asset(const CaptureAsset& asset);
void write_asset_dto(Writer& w, const AssetDto& dto);
std::string serialize_asset_dto(const AssetDto& dto);
std::string serialize_asset_dto_list(std::span<const AssetDto> dtos);
std::string serialize_optional_asset_dto(const std::optional<AssetDto>& dto);

// Command completions: the compact JSON of a success, or the failure's text unchanged.
Result<std::string, std::string> serialize_asset_response(const Result<AssetDto, std::string>& outcome);
Result<std::string, std::string> serialize_asset_list_response(
    const Result<std::vector<AssetDto>, std::string>& outcome);

}  // namespace vexo::records
