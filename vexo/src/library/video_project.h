// Video projects: the editable project of a video item, validated against fixed rules, stored as
// one file per item in VideoProjects, bound to the library and to the exact video file it was made
// for, and guarded by a revision digest so that a save presenting a stale revision is refused
// instead of overwriting. Callers hold the library lock for each load or save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "framework/base/result.h"
#include "vexo/records/errors.h"
#include "vexo/records/video_project.h"
#include "vexo/src/library/library.h"

namespace vexo::core {

using records::VideoProject;
using records::VideoProjectError;
using records::VideoProjectState;
using records::VideoSourceIdentity;
using VideoCode = records::VideoProjectError::Code;

inline constexpr std::uint64_t kVideoProjectMaxEncoded = 50'331'648;
inline constexpr std::uint64_t kVideoProjectMaxFile = 50'335'744;

// --- validation ----------------------------------------------------------------------------------

bool register_project_item_id(std::string_view id, std::unordered_set<std::string>& seen);
bool check_normalized_region(double x, double y, double width, double height, double minimum);
bool validate_video_project(const VideoProject& project);
Result<std::string, VideoProjectError> encode_video_project(const VideoProject& project);

// Strict standard Base64 (padding required, zero trailing bits).
std::optional<std::string> decode_base64_strict(std::string_view text);

// --- stored projects -----------------------------------------------------------------------------

struct VideoContentMissing {};
struct VideoContentBytes {
    std::string bytes;
};
struct VideoContentOversized {
    std::string text;
};
using VideoProjectContent = std::variant<VideoContentMissing, VideoContentBytes, VideoContentOversized>;

Result<Uuid, VideoProjectError> check_video_project_caller(std::string_view label, std::string_view id);
Result<const CaptureAsset*, VideoProjectError> find_video_asset(const OpenLibrary& library, const Uuid& id);
Result<VideoSourceIdentity, VideoProjectError> video_source_identity(const CaptureAsset& item, const fs::path& video);
bool same_video_source(const VideoSourceIdentity& a, const VideoSourceIdentity& b);
Result<VideoProjectContent, VideoProjectError> read_video_project_content(const fs::path& path);
std::string compute_video_project_revision(const VideoSourceIdentity& identity, const Uuid& library_id,
                                           const Uuid& generation, const VideoProjectContent& content);
VideoProjectState read_video_project_file(const VideoSourceIdentity& identity, const Uuid& library_id,
                                          const Uuid& generation, const VideoProjectContent& content);
Result<VideoProjectState, VideoProjectError> load_video_project_file(const OpenLibrary& library, const Uuid& id,
                                                                     const Uuid& library_id, const Uuid& generation);
Result<VideoProjectState, VideoProjectError> save_video_project_file(const OpenLibrary& library, const Uuid& id,
                                                                     const Uuid& library_id, const Uuid& generation,
                                                                     std::string_view revision,
                                                                     const VideoProject& project);

}  // namespace vexo::core
