// Video export plan: an export request's cuts, effects and annotation overlays are checked against
// fixed rules before any media work starts, so that the later stages can rely on sane numbers; the
// overlays' pictures are decoded under one memory budget per export. Also the timeline arithmetic
// of a cut export: cut times in nanoseconds, the timeline's length and the output size of a preset.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vexo/records/video_project.h"
#include "vexo/src/media/media_error.h"

namespace vexo::media {

using records::ExportPreset;
using records::VideoAnnotation;
using records::VideoAnnotationKind;
using records::VideoEffect;
using records::VideoSegment;

inline constexpr std::size_t kMaxExportSegments = 128;
inline constexpr std::size_t kMaxExportEffects = 128;
inline constexpr std::size_t kMaxExportAnnotations = 128;
inline constexpr std::uint64_t kMaxAnnotationPayload = 67'108'864;
inline constexpr std::uint32_t kMaxAnnotationSide = 4096;
inline constexpr std::uint64_t kAnnotationPixelBudget = 134'217'728;

inline constexpr std::string_view kVideoExportCancelled = "VIDEO_EXPORT_CANCELLED";

// An export's temporaries in core::temporary_folder(), the folder the start-up sweep looks in, each named after its
// maker's pid so that a start removes only what an ended run left: the source copy
// "{source}{pid}-XXXXXX.mp4", the private working folder "{folder}{pid}-XXXXXX" and the finished
// file not yet saved "{result}{pid}-<uuid>.mp4".
inline constexpr std::string_view kExportSourcePrefix = "vexo-export-source-";
inline constexpr std::string_view kExportFolderPrefix = "vexo-video-export-";
inline constexpr std::string_view kExportResultPrefix = "vexo-export-";

// The phases an export reports, in the order they come (the order is compared).
enum class VideoExportPhase : std::uint8_t { preparing, rendering, saving };
std::string_view video_export_phase_name(VideoExportPhase phase);  // "preparing", "rendering", "saving"

struct VideoExportProgress {
    VideoExportPhase phase = VideoExportPhase::preparing;
    bool has_progress = false;
    double value = 0;  // 0 … 1 when has_progress
};

// One export's shared control: the cancel state (running, cancel requested, committed; each move
// a compare-and-swap, so a cancel and the commit before saving have exactly one winner) and the
// throttled progress reporter. Shared by the command, the cancel command, the task and the workers.
class VideoExportControl {
public:
    using Callback = std::function<void(const VideoExportProgress&)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit VideoExportControl(Callback callback = {}, Clock clock = {});
    VideoExportControl(const VideoExportControl&) = delete;
    VideoExportControl& operator=(const VideoExportControl&) = delete;

    bool cancel_requested() const { return state_.load(std::memory_order_acquire) == kCancelRequested; }
    // Running → cancel requested; true also when a cancel was already requested, false once committed.
    bool request_cancel();
    // Running → committed, just before the result goes into the library; false after a cancel.
    bool commit();

private:
    friend void report_video_export_progress(VideoExportControl& control, VideoExportPhase phase,
                                             bool has_progress, double value);
    static constexpr std::uint8_t kRunning = 0, kCancelRequested = 1, kCommitted = 2;
    enum class Emitted : std::uint8_t { never, without_value, with_value };

    std::atomic<std::uint8_t> state_{kRunning};
    std::mutex mutex_;  // the last emission and the callback
    Emitted emitted_ = Emitted::never;
    double last_value_ = 0;
    VideoExportPhase last_phase_ = VideoExportPhase::preparing;
    std::chrono::steady_clock::time_point last_at_{};
    Callback callback_;
    Clock clock_;
};

// Passes a report on unless the export was cancelled or it says nothing new: a lower phase or a
// lower value within a phase is dropped; a changed value within a phase goes at most every 100 ms,
// except 1.0; a higher phase always goes. Values are clamped to 0 … 1, a non-finite one is none.
void report_video_export_progress(VideoExportControl& control, VideoExportPhase phase, bool has_progress,
                                  double value);

// The segments in the order given, with ends a little beyond a known duration clipped to it.
MediaResult<std::vector<VideoSegment>> validate_export_plan(std::span<const VideoSegment> segments,
                                                            std::optional<double> duration);
MediaResult<void> validate_export_effects(std::span<const VideoEffect> effects);
// The count and the total Base64 length, checked before anything is decoded.
MediaResult<void> check_export_annotations(std::span<const VideoAnnotation> annotations);

struct AnnotationOverlay {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width × height × 4, rows top first
    double start = 0, end = 0, x = 0, y = 0, rect_width = 0, rect_height = 0, amount = 0;
    VideoAnnotationKind kind = VideoAnnotationKind::Overlay;
    std::int32_t layer = -1;
};

// One overlay per annotation, in order; each decoded picture is charged to `budget`.
MediaResult<std::vector<AnnotationOverlay>> decode_export_annotations(std::span<const VideoAnnotation> annotations,
                                                                      const VideoExportControl& control,
                                                                      std::uint64_t& budget);

// Half away from zero; refuses what does not fit an unsigned 64-bit nanosecond count.
MediaResult<std::uint64_t> seconds_to_nanoseconds(double seconds);

struct ExportCut {
    std::uint64_t start_ns = 0, end_ns = 0;
};
struct ExportTimeline {
    std::vector<ExportCut> cuts;
    std::uint64_t total_ns = 0;  // the output's length: the cuts one after the other
};
MediaResult<ExportTimeline> export_timeline(std::span<const VideoSegment> segments);

// Only plain cuts are exported on this platform: no effect, no annotation, every speed exactly 1.
MediaResult<void> check_plain_cuts(std::span<const VideoSegment> segments, std::size_t effects,
                                   std::size_t annotations);

struct ExportSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const ExportSize&) const = default;
};
// The displayed source size scaled so the longer side fits the preset, each side even and at least 2.
ExportSize export_output_size(ExportSize source, ExportPreset preset);

}  // namespace vexo::media
