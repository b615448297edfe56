/*
 * Checks, stores and reloads one project file per video. Loading builds an identity from the
 * library item and the video's lstat, reads the stored file as missing, bytes or oversized, and
 * turns both into a state with a revision. Saving repeats these steps, goes on only if the
 * caller's revision still matches, and compares again just before the new file is renamed into
 * place. A project must pass the same rules before it is written and after it is read. Nothing is
 * kept in memory between calls.
 */
#include "vexo/src/library/video_project.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "framework/base/log.h"
#include "vexo/records/digest.h"
#include "vexo/src/library/annotation_document.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/files.h"
#include "vexo/src/util/png.h"

namespace vexo::core {
namespace {

using namespace records;
constexpr std::string_view kTarget = "vexo_lib::core::video_project";

VideoProjectError code(VideoCode c) { return VideoProjectError{c, {}}; }
VideoProjectError io_code(int e) { return VideoProjectError{VideoCode::Io, IoError::from_errno(e)}; }

constexpr double kMaxDuration = 2'678'400;
constexpr std::size_t kMaxItems = 128;
constexpr double kTimeSlack = 0.05;
constexpr std::int64_t kMaxLayer = 1'000'000;
constexpr double kEffectMin = 0.02;
constexpr double kStickerMin = 2.2250738585072014e-308;
constexpr std::uint64_t kDataUrlTotal = 33'554'432;
constexpr std::uint64_t kStickerBudget = 134'217'728;
constexpr std::uint32_t kStickerMaxSide = 2'048;
constexpr std::string_view kPngPrefix = "data:image/png;base64,";

// Requires 0 <= start < end, with the start before the duration. Only the end gets slack: with a
// duration of 10, an end of 10.04 passes and 10.06 fails. NaN and infinite times fail.
bool time_range(double start, double end, double duration) {
    return std::isfinite(start) && start >= 0 && std::isfinite(end) && start < end && start < duration &&
           end <= duration + kTimeSlack;
}

bool layer_ok(const std::optional<std::int32_t>& layer) { return !layer || (*layer >= 0 && *layer <= kMaxLayer); }

// Total order of doubles for finite values: -0 before +0.
bool total_less(double a, double b) {
    // -0 and +0 compare equal, so only the sign bits can order them. NaN must not get here: it
    // would break the ordering that the sort needs.
    if (a != b) return a < b;
    return std::signbit(a) && !std::signbit(b);
}

// The sticker's RGBA cost when it is a sound PNG within the limits and the budget: every row is
// decoded as stored, libpng's allocations charged against the budget.
std::optional<std::uint64_t> probe_sticker_png(std::string_view bytes, std::uint64_t budget) {
    util::PngReadLimits limits{kStickerMaxSide, kStickerMaxSide};
    limits.memory_budget = budget;
    // Decides from the header. An image not stored as RGBA8 has its stored rows counted too: 100 x
    // 100 pixels with 100-byte rows need 40,000 + 10,000 bytes. The extra counts only for this
    // decision; the cost returned below is the RGBA size alone.
    limits.accept = [&](const util::PngHeader& h) {
        const std::uint64_t rgba = std::uint64_t{h.width} * h.height * 4;
        return h.width >= 1 && h.height >= 1 && rgba + (h.stored_as_rgba8() ? 0 : h.row_bytes * h.height) <= budget;
    };
    auto read = util::read_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, limits,
                               util::PngPixels::checked_only);
    if (!read) return std::nullopt;
    return std::uint64_t{read->header.width} * read->header.height * 4;
}

int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Text units of the marks that carry text, and points of those that carry points.
void overlay_load(const AnnotationMark& mark, std::size_t& text, std::size_t& points, bool& bad) {
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, WatermarkMark>) {
                const std::size_t units = utf16_units(m.text, WATERMARK_MAX_TEXT_UNITS);
                if (units > WATERMARK_MAX_TEXT_UNITS) bad = true;
                text += units;
            } else if constexpr (std::is_same_v<T, CalloutMark> || std::is_same_v<T, TextMark>) {
                text += utf16_units(m.text, ANNOTATION_MAX_TEXT_UNITS);
            } else if constexpr (std::is_same_v<T, PenMark> || std::is_same_v<T, MosaicMark>) {
                points += m.points.size();
            }
        },
        mark);
}

}  // namespace

// Packs four characters at a time into a 24-bit number and emits its top one, two or three bytes.
// "QQ==" gives 16 and 16, so n is 0x410000 and the result is the single byte 0x41. Empty text
// gives an empty string, not a failure.
std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            // '=' counts as padding only in the last two places of the last group; elsewhere it is
            // no Base64 digit and the text is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = base64_value(c);
            if (v[k] < 0) return std::nullopt;
        }
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Bits that reach no output byte must be zero, so each byte string has just one accepted
        // spelling: "QR==" would give the same byte as "QQ==", but 17 & 0x0F is 1 and it fails.
        if (pad == 2 && (v[1] & 0x0F) != 0) return std::nullopt;
        if (pad == 1 && (v[2] & 0x03) != 0) return std::nullopt;
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

bool register_project_item_id(std::string_view id, std::unordered_set<std::string>& seen) {
    if (id.empty() || id.size() > 128) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(id[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < id.size()) {
            const unsigned char n = static_cast<unsigned char>(id[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return false;
        }
    }
    return seen.emplace(id).second;
}

// The slack of 0.000001 takes up rounding in the sums: x = 0.7 with width = 0.3 passes even if the
// sum comes out a little above 1.
bool check_normalized_region(double x, double y, double width, double height, double minimum) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return false;
    return x >= 0 && y >= 0 && width >= minimum && height >= minimum && x + width <= 1.000001 &&
           y + height <= 1.000001;
}

// The order matters: the duration is proved finite and positive before time ranges are measured
// against it, list sizes are capped before the sorting and pairwise loops, and image decoding
// comes last.
bool validate_video_project(const VideoProject& p) {
    if (p.schema_version != 1) return false;
    for (std::uint32_t v : {p.source_size.width, p.source_size.height})
        if (v < 1 || v > 65'536) return false;
    const double d = p.source_duration;
    if (!std::isfinite(d) || d < 0 || d > kMaxDuration || d == 0) return false;
    if (!std::isfinite(p.playhead) || p.playhead < 0 || p.playhead > d) return false;
    const auto& e = p.edit;
    if (e.segments.size() > kMaxItems || e.effects.size() > kMaxItems ||
        e.annotations.size() + e.stickers.size() > kMaxItems)
        return false;

    for (const auto& s : e.segments) {
        if (!time_range(s.start, s.end, d)) return false;
        if (s.speed && (!std::isfinite(*s.speed) || *s.speed < 0.25 || *s.speed > 4)) return false;
    }
    // Sorts pointers, so the project's own segment order stays as it is. Once sorted by start,
    // comparing neighbours is enough, since each segment ends after it starts. Touching is
    // allowed: 0-2 followed by 2-5 passes, 0-2 followed by 1.9-5 does not.
    std::vector<const records::ProjectSegment*> ordered;
    for (const auto& s : e.segments) ordered.push_back(&s);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return total_less(a->start, b->start); });
    for (std::size_t i = 1; i < ordered.size(); ++i)
        if (ordered[i - 1]->end > ordered[i]->start) return false;

    // One set serves effects, annotations and stickers, so an id may not be used twice in a
    // project, even across the three lists.
    std::unordered_set<std::string> ids;
    ids.reserve(e.effects.size() + e.annotations.size() + e.stickers.size());
    for (std::size_t i = 0; i < e.effects.size(); ++i) {
        const auto& fx = e.effects[i];
        if (!register_project_item_id(fx.id, ids) || !layer_ok(fx.layer) || !time_range(fx.start, fx.end, d) ||
            !check_normalized_region(fx.x, fx.y, fx.width, fx.height, kEffectMin))
            return false;
        const double strength = fx.strength.value_or(0.5), transition = fx.transition.value_or(0);
        if (!std::isfinite(strength) || strength < 0 || strength > 1) return false;
        if (!std::isfinite(transition) || transition < 0 || transition > 2) return false;
        if (fx.color && *fx.color > 0xFFFFFF) return false;
        // A zoom takes the same fraction of both sides, which keeps the frame's aspect ratio: 0.5
        // by 0.5 of 1920 x 1080 is 960 x 540.
        if (fx.kind == EffectKind::Zoom && std::fabs(fx.width - fx.height) > 0.000001) return false;
        // Two effects of the same kind among these three may not overlap in time, though different
        // kinds may. Comparing each effect with the earlier entries covers every pair once. An end
        // equal to the next start is no overlap.
        if (fx.kind == EffectKind::Zoom || fx.kind == EffectKind::Frame || fx.kind == EffectKind::Fade)
            for (std::size_t j = 0; j < i; ++j) {
                const auto& other = e.effects[j];
                if (other.kind == fx.kind && other.end > fx.start && fx.end > other.start) return false;
            }
    }

    std::size_t text = 0, points = 0;
    for (const auto& a : e.annotations) {
        if (!register_project_item_id(a.id, ids) || !layer_ok(a.layer) || !time_range(a.start, a.end, d))
            return false;
        bool bad = false;
        overlay_load(a.mark, text, points, bad);
        if (bad || points > ANNOTATION_MAX_POINTS || text > ANNOTATION_MAX_TEXT_UNITS) return false;
    }
    // Puts all marks on a canvas of the source's size and encodes them for the verdict alone; the
    // encoded result is discarded. A mark that the annotation encoder refuses therefore makes the
    // whole project invalid.
    AnnotationDocument overlay;
    overlay.schema_version = 1;
    overlay.canvas = {static_cast<double>(p.source_size.width), static_cast<double>(p.source_size.height)};
    overlay.source_pixels = p.source_size;
    overlay.marks.reserve(e.annotations.size());
    for (const auto& a : e.annotations) overlay.marks.push_back(a.mark);
    if (!encode_annotation_document(overlay).ok()) return false;

    std::uint64_t url_total = 0, budget = kStickerBudget;
    for (const auto& s : e.stickers) {
        if (!register_project_item_id(s.id, ids) || !layer_ok(s.layer) || !time_range(s.start, s.end, d) ||
            !check_normalized_region(s.x, s.y, s.width, s.height, kStickerMin))
            return false;
        url_total += s.data_url.size();
        if (url_total > kDataUrlTotal) return false;
        if (s.data_url.size() < kPngPrefix.size() || !s.data_url.starts_with(kPngPrefix)) return false;
        auto png = decode_base64_strict(std::string_view(s.data_url).substr(kPngPrefix.size()));
        if (!png) return false;
        // Each sticker is probed against what the earlier ones left over, then pays for its RGBA
        // size: 2,048 x 2,048 pixels take 16,777,216 bytes. A cost above the remaining budget is
        // refused in the probe, so the subtraction cannot wrap below zero.
        auto cost = probe_sticker_png(*png, budget);
        if (!cost) return false;
        budget -= *cost;
    }
    return true;
}

Result<std::string, VideoProjectError> encode_video_project(const VideoProject& project) {
    if (!validate_video_project(project)) return err(code(VideoCode::Invalid));
    std::string out;
    try {
        serialize_video_project(out, project);
    } catch (...) {
        return err(code(VideoCode::Invalid));
    }
    if (out.size() > kVideoProjectMaxEncoded) return err(code(VideoCode::Invalid));
    return out;
}

// --- stored projects -------------------------------------------------------------------------------

Result<Uuid, VideoProjectError> check_video_project_caller(std::string_view label, std::string_view id_text) {
    auto id = Uuid::parse(id_text);
    // The label is compared with the id as to_string prints it, so another spelling of the id
    // inside the label fails. A bad id and a wrong label give the same code.
    if (!id || label != "viewer-" + id->to_string()) return err(code(VideoCode::Unavailable));
    return *id;
}

Result<const CaptureAsset*, VideoProjectError> find_video_asset(const OpenLibrary& library, const Uuid& id) {
    if (!verify_library_layout(library).ok()) return err(code(VideoCode::Unavailable));
    const CaptureAsset* item = library.find(id);
    if (!item || item->kind != AssetKind::Video) return err(code(VideoCode::Unavailable));
    return item;
}

// Describes the video by its library record plus file size and modification time; the contents are
// not read. lstat does not follow links, so a symbolic link fails the regular-file test. An empty
// file is refused too.
Result<VideoSourceIdentity, VideoProjectError> video_source_identity(const CaptureAsset& item, const fs::path& video) {
    if (!std::isfinite(item.created_at) || (item.duration && !(std::isfinite(*item.duration) && *item.duration > 0)))
        return err(code(VideoCode::Unavailable));
    struct stat st;
    if (::lstat(video.c_str(), &st) != 0) return err(io_code(errno));
    if (!S_ISREG(st.st_mode) || st.st_size < 1) return err(code(VideoCode::Unavailable));
    if (st.st_mtim.tv_nsec > 999'999'999 || st.st_mtim.tv_nsec < 0) return err(code(VideoCode::Io));
    if (st.st_mtim.tv_sec < 0) return err(code(VideoCode::Unavailable));
    VideoSourceIdentity id;
    id.asset_id = item.id;
    id.filename = item.filename;
    id.created_at = item.created_at;
    id.pixel_width = item.pixel_width;
    id.pixel_height = item.pixel_height;
    id.duration = item.duration;
    id.bytes = static_cast<std::uint64_t>(st.st_size);
    id.modified_seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    id.modified_nanos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    return id;
}

// The filename takes no part, so a project survives a renamed video. The modification time must
// match to the nanosecond, so a touched file counts as another source.
bool same_video_source(const VideoSourceIdentity& a, const VideoSourceIdentity& b) {
    return a.asset_id == b.asset_id && a.created_at == b.created_at && a.pixel_width == b.pixel_width &&
           a.pixel_height == b.pixel_height && a.bytes == b.bytes && a.modified_seconds == b.modified_seconds &&
           a.modified_nanos == b.modified_nanos && a.duration == b.duration;
}

Result<VideoProjectContent, VideoProjectError> read_video_project_content(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // No project yet is a normal result, not an error, so that a first save has a revision to
        // present.
        if (errno == ENOENT) return VideoProjectContent{VideoContentMissing{}};
        return err(io_code(errno));
    }
    if (!S_ISREG(st.st_mode)) return err(code(VideoCode::Unavailable));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Too large a file is not read. Its size and modification time stand in for its content, so
    // that the revision can still follow changes to it.
    if (size > kVideoProjectMaxFile) {
        if (st.st_mtim.tv_nsec > 999'999'999) return err(code(VideoCode::Io));
        return VideoProjectContent{VideoContentOversized{
            fmt::format("{}:{}.{:09}", size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec)}};
    }
    // Opened without blocking and checked again on the descriptor: the lock is held, and the
    // entry may have been swapped for a FIFO since the lstat.
    auto opened = open_regular_file(path);
    if (!opened.ok())
        return err(opened.error() == kNotRegularFile ? code(VideoCode::Unavailable) : io_code(opened.error()));
    const int fd = opened.value().fd.get();
    auto read = read_fd(fd, kVideoProjectMaxFile);
    if (!read) return err(io_code(read.error()));
    std::string bytes = std::move(read.value());
    if (bytes.size() > kVideoProjectMaxFile)
        return VideoProjectContent{VideoContentOversized{fmt::format("{}:grew", bytes.size())}};
    return VideoProjectContent{VideoContentBytes{std::move(bytes)}};
}

// Digests library id, generation, identity and content in a fixed order. The tag byte is the
// variant's index, 0 for missing, 1 for bytes and 2 for oversized, which keeps an empty file apart
// from no file; reordering the variant would change the revisions. The filename is cleared first,
// so a rename leaves the revision as it was.
std::string compute_video_project_revision(const VideoSourceIdentity& identity, const Uuid& library_id,
                                           const Uuid& generation, const VideoProjectContent& content) {
    Sha256 h;
    h.update("vexo-video-project-v1");
    h.update({reinterpret_cast<const char*>(library_id.bytes.data()), 16});
    h.update({reinterpret_cast<const char*>(generation.bytes.data()), 16});
    VideoSourceIdentity unnamed = identity;
    unnamed.filename.clear();
    std::string text;
    serialize_video_source_identity(text, unnamed);
    h.update(text);
    const char tag = static_cast<char>(content.index());
    h.update({&tag, 1});
    if (const auto* b = std::get_if<VideoContentBytes>(&content)) h.update(b->bytes);
    if (const auto* o = std::get_if<VideoContentOversized>(&content)) h.update(o->text);
    return h.finish_hex();
}

namespace {

// Pixel sizes must match exactly, while durations may differ by 0.1: 12.05 fits a source of 12,
// 12.2 does not. A source without a duration is judged by its size alone.
bool fits_source(const VideoProject& p, const VideoSourceIdentity& source) {
    if (static_cast<std::int64_t>(p.source_size.width) != source.pixel_width ||
        static_cast<std::int64_t>(p.source_size.height) != source.pixel_height)
        return false;
    return !source.duration || std::fabs(p.source_duration - *source.duration) <= 0.1;
}

VideoProjectState invalid(std::string revision, records::VideoProjectInvalidReason reason) {
    VideoProjectState s;
    s.state = records::VideoProjectStatus::Invalid;
    s.revision = std::move(revision);
    s.reason = reason;
    return s;
}

struct ItemPaths {
    fs::path video, project;
};
ItemPaths item_paths(const OpenLibrary& library, const CaptureAsset& item) {
    return {library.assets / item.filename, library.video_projects / (item.id.to_string() + ".json")};
}

Result<void, VideoProjectError> sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return err(io_code(errno));
    if (int e = fsync_retrying(fd.get()); e != 0) return err(io_code(e));
    return {};
}

}  // namespace

// Works on content already read and touches no file. Even an unusable project gets a revision.
// InvalidDocument is settled first, so SourceChanged is given only for a document that is itself
// valid.
VideoProjectState read_video_project_file(const VideoSourceIdentity& identity, const Uuid& library_id,
                                          const Uuid& generation, const VideoProjectContent& content) {
    using Reason = records::VideoProjectInvalidReason;
    std::string revision = compute_video_project_revision(identity, library_id, generation, content);
    if (std::holds_alternative<VideoContentMissing>(content)) {
        VideoProjectState s;
        s.revision = std::move(revision);
        return s;
    }
    const auto* bytes = std::get_if<VideoContentBytes>(&content);
    if (!bytes) return invalid(std::move(revision), Reason::InvalidDocument);
    auto stored = deserialize_stored_video_project(bytes->bytes);
    // A project from another library is refused even if it parses. Encoding runs the validation
    // rules again; the text it returns is dropped.
    if (!stored.ok() || stored.value().version != 1 || stored.value().library_id != library_id ||
        !encode_video_project(stored.value().project).ok())
        return invalid(std::move(revision), Reason::InvalidDocument);
    const auto& st = stored.value();
    if (!same_video_source(st.source, identity) || !fits_source(st.project, st.source) ||
        (identity.duration && std::fabs(st.project.source_duration - *identity.duration) > 0.1))
        return invalid(std::move(revision), Reason::SourceChanged);
    VideoProjectState s;
    s.state = records::VideoProjectStatus::Valid;
    s.revision = std::move(revision);
    s.project = st.project;
    return s;
}

// Takes the identity before and after reading the project; if the two differ, the state could mix
// two versions of the video, so the call fails. A change made before the call gives an Invalid
// state with that reason instead.
Result<VideoProjectState, VideoProjectError> load_video_project_file(const OpenLibrary& library, const Uuid& id,
                                                                     const Uuid& library_id, const Uuid& generation) {
    const CaptureAsset* item = TRY(find_video_asset(library, id));
    const ItemPaths paths = item_paths(library, *item);
    const VideoSourceIdentity first = TRY(video_source_identity(*item, paths.video));
    const VideoProjectContent content = TRY(read_video_project_content(paths.project));
    VideoProjectState state = read_video_project_file(first, library_id, generation, content);
    const VideoSourceIdentity second = TRY(video_source_identity(*item, paths.video));
    if (!same_video_source(first, second)) return err(code(VideoCode::SourceChanged));
    return state;
}

// Replaces only the state that the caller has seen. The folder and the project are checked first,
// then the revision, then the stored state; a stale revision therefore gives Conflict even when
// the stored file is also invalid.
Result<VideoProjectState, VideoProjectError> save_video_project_file(const OpenLibrary& library, const Uuid& id,
                                                                     const Uuid& library_id, const Uuid& generation,
                                                                     std::string_view revision,
                                                                     const VideoProject& project) {
    const CaptureAsset* item = TRY(find_video_asset(library, id));
    if (!ensure_library_directory(library.video_projects).ok()) return err(code(VideoCode::Unavailable));
    // Makes a newly created project folder itself durable; without this a crash could lose the
    // folder together with the file in it.
    if (!sync_folder(library.root()).ok()) return err(code(VideoCode::Unavailable));
    if (item->trashed_at) return err(code(VideoCode::Trashed));
    TRY(encode_video_project(project));

    const ItemPaths paths = item_paths(library, *item);
    const VideoSourceIdentity identity = TRY(video_source_identity(*item, paths.video));
    const VideoProjectContent current = TRY(read_video_project_content(paths.project));
    const VideoProjectState state = read_video_project_file(identity, library_id, generation, current);
    if (revision != state.revision) return err(code(VideoCode::Conflict));
    // A stored file that could not be used is not overwritten, even when the revision matches; the
    // caller gets the reason as an error.
    if (state.state == records::VideoProjectStatus::Invalid)
        return err(code(state.reason == records::VideoProjectInvalidReason::SourceChanged ? VideoCode::SourceChanged
                                                                                          : VideoCode::Invalid));
    if (!fits_source(project, identity)) return err(code(VideoCode::SourceChanged));

    StoredVideoProject stored;
    stored.version = 1;
    stored.library_id = library_id;
    stored.source = identity;
    stored.project = project;
    std::string bytes;
    try {
        bytes = serialize_stored_video_project(stored);
    } catch (...) {
        return err(code(VideoCode::Invalid));
    }
    if (bytes.size() > kVideoProjectMaxFile) return err(code(VideoCode::Invalid));

    // The temporary file is written and forced to disk first; the check catches a change made by
    // another process in the meantime, just before the rename.
    std::optional<VideoProjectError> refused;
    // Each refusal stores its error in refused and then, by the comma operator, returns false. The
    // code after atomic_write dereferences refused when the check step failed, so a new false
    // return must set it as well.
    auto still_current = [&](int, const fs::path&) -> bool {
        auto again = video_source_identity(*item, paths.video);
        if (!again.ok()) return refused = std::move(again).error(), false;
        if (!same_video_source(identity, again.value())) return refused = code(VideoCode::SourceChanged), false;
        auto before_rename = read_video_project_content(paths.project);
        if (!before_rename.ok()) return refused = std::move(before_rename).error(), false;
        if (compute_video_project_revision(identity, library_id, generation, before_rename.value()) != revision)
            return refused = code(VideoCode::Conflict), false;
        return true;
    };
    AtomicWriteOptions options;
    options.prefix = ".video-project-";
    // The new project is already in place by now, so a failed folder sync is only logged and the
    // save still succeeds.
    options.folder_sync_failed = [](const IoError& e) {
        log::warn(kTarget, "video project saved but its directory could not be synced: {}", e.message);
    };
    auto written = atomic_write(paths.project, std::span<const char>(bytes.data(), bytes.size()), options, still_current);
    if (!written.ok()) {
        if (written.error().step == WriteFailure::Step::check) return err(std::move(*refused));
        return err(VideoProjectError{VideoCode::Io, written.error().io});
    }

    VideoProjectState out;
    out.state = records::VideoProjectStatus::Valid;
    out.project = project;
    // The revision covers the very bytes written, so the caller can save again without loading
    // first. The bytes can be moved here because atomic_write has returned and needs them no more.
    out.revision = compute_video_project_revision(identity, library_id, generation,
                                                  VideoProjectContent{VideoContentBytes{std::move(bytes)}});
    return out;
}

}  // namespace vexo::core
