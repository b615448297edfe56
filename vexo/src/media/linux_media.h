// The thin GStreamer layer every media operation shares: pipelines from launch descriptions with an
// activity label, bus waits and bus messages as sentences, element checks, media probing with the
// discoverer, the check of a finished recording, and private temporary media files.
#pragma once

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/gobject_ref.h"
#include "vexo/src/media/media_error.h"

namespace vexo::media {

inline constexpr std::string_view kMediaLogTarget = "vexo_lib::linux_media";

struct GstObjectUnref {
    void operator()(gpointer p) const { if (p) gst_object_unref(p); }
};
struct GstMiniUnref {
    void operator()(gpointer p) const { if (p) gst_mini_object_unref(GST_MINI_OBJECT_CAST(p)); }
};
template <class T>
using GstRef = std::unique_ptr<T, GstObjectUnref>;
template <class T>
using GstMiniRef = std::unique_ptr<T, GstMiniUnref>;

// A launched pipeline; set to NULL and released when dropped, so no error path leaves one running.
class Pipeline {
public:
    Pipeline() = default;
    explicit Pipeline(GstElement* pipeline) : p_(pipeline) {}
    Pipeline(Pipeline&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Pipeline& operator=(Pipeline&& o) noexcept {
        if (this != &o) { reset(); p_ = std::exchange(o.p_, nullptr); }
        return *this;
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline() { reset(); }

    GstElement* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Sets the NULL state and releases the pipeline.
    void reset();
    // The named element, or none.
    GstRef<GstElement> element(const char* name) const;
    // True unless the state change failed (asynchronous and no-preroll answers count as success).
    bool set_state(GstState state) const;

private:
    GstElement* p_ = nullptr;
};

MediaResult<Pipeline> launch_pipeline(std::string_view description, std::string_view label);
MediaResult<GstRef<GstBus>> pipeline_bus(const Pipeline& pipeline);
MediaResult<void> set_element_location(const Pipeline& pipeline, const char* element,
                                       const std::filesystem::path& path);
GstRef<GstPad> element_static_pad(GstElement* element, const char* pad);
// Keeps the named decodebin from decoding the other kind of stream ("video" or "audio") than the
// one its output is linked for: that stream leaves the demuxer undecoded and unlinked, where it
// costs nothing, instead of being decoded only to be thrown away.
void decode_only(const Pipeline& pipeline, const char* decodebin, std::string_view kind);

// Blocks until end-of-stream; the time-out bounds the silence between two bus messages.
MediaResult<void> wait_pipeline_eos(GstBus* bus, std::uint64_t timeout_seconds, std::string_view label);
// Takes the waiting messages without blocking; the first one whose type is in `types` becomes its
// bus_error_message under `label`; an empty bus is success.
MediaResult<void> poll_bus(GstBus* bus, GstMessageType types, std::string_view label);
// The recording encoder's health check: error or end-of-stream under "Linux MP4 encoding".
MediaResult<void> poll_encoder_bus(GstBus* bus);
MediaError bus_error_message(GstMessage* message, std::string_view label);

bool check_gstreamer_elements();
bool check_export_plugins();

struct Discovered {
    fw::GRef<GstDiscovererInfo> info;
};
MediaResult<Discovered> discover_media(const std::filesystem::path& path);

struct MediaInfo {
    std::uint32_t width = 0, height = 0;  // as displayed, after the orientation tag
    std::optional<double> duration_seconds;
};
std::optional<MediaInfo> probe_media_info(const std::filesystem::path& path);
// True when the stream's orientation tag turns the picture by a quarter, so its sides exchange.
bool orientation_turns_sideways(GstDiscovererVideoInfo* video);

struct FinalizedVideo {
    std::uint32_t width = 0, height = 0;
    double duration_seconds = 0;
};
enum class AudioExpectation { absent, present, either };
struct ExpectedSize {
    std::uint32_t width, height;
};
MediaResult<FinalizedVideo> verify_finalized_mp4(const std::filesystem::path& path,
                                                 std::optional<ExpectedSize> size, AudioExpectation audio);
inline MediaResult<FinalizedVideo> verify_finalized_mp4(const std::filesystem::path& path, std::uint32_t width,
                                                        std::uint32_t height, bool audio_expected) {
    return verify_finalized_mp4(path, ExpectedSize{width, height},
                                audio_expected ? AudioExpectation::present : AudioExpectation::absent);
}

// A private temporary file "<prefix><6 random characters><suffix>" in `folder` (the current folder
// when empty), created exclusively with mode 0600; deleted when dropped unless kept.
class TempMediaFile {
public:
    TempMediaFile() = default;
    TempMediaFile(TempMediaFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) { o.path_.clear(); }
    TempMediaFile& operator=(TempMediaFile&& o) noexcept;
    TempMediaFile(const TempMediaFile&) = delete;
    TempMediaFile& operator=(const TempMediaFile&) = delete;
    ~TempMediaFile() { remove(); }

    static MediaResult<TempMediaFile> create(const std::filesystem::path& folder, std::string_view prefix,
                                             std::string_view suffix);
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    // Renames the file onto `target` (replacing it); on success the file is no longer deleted.
    MediaResult<void> publish(const std::filesystem::path& target);
    void remove();

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// Folder that holds `path` (the current folder when the path names none).
std::filesystem::path parent_folder(const std::filesystem::path& path);

}  // namespace vexo::media
