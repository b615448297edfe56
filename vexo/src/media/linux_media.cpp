/*
 * Builds and runs GStreamer pipelines and checks the files they leave behind. A pipeline is
 * launched from a text description, its elements are then reached by name, and its progress is
 * read from its bus, where errors and early ends become MediaError values. Finished or imported
 * files take a second path through GstDiscoverer, which yields sizes, durations and track checks.
 * A temporary file is held by an owner that either renames it to its target or deletes it.
 * Launching, discovering and the plugin checks initialize GStreamer themselves, while the pipeline
 * helpers rely on a launch having come first.
 */
#include "vexo/src/media/linux_media.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "vexo/src/util/temporary.h"

namespace vexo::media {
namespace {

// GStreamer returns at once if it is already initialized, so each entry point can call this
// without tracking the others.
bool init_gstreamer(GError** error) { return gst_init_check(nullptr, nullptr, error); }

// Looks up factories by name without creating an element, and stops at the first missing one.
// Failed initialization counts as not installed.
bool elements_installed(std::initializer_list<const char*> names) {
    if (!init_gstreamer(nullptr)) return false;
    for (const char* name : names) {
        if (!GstRef<GstElementFactory>(gst_element_factory_find(name))) return false;
    }
    return true;
}

}  // namespace

// The state must reach NULL before the last reference goes, because GStreamer elements may not be
// disposed of while still active. Clearing the pointer makes a second call do nothing.
void Pipeline::reset() {
    if (!p_) return;
    gst_element_set_state(p_, GST_STATE_NULL);
    gst_object_unref(p_);
    p_ = nullptr;
}

GstRef<GstElement> Pipeline::element(const char* name) const {
    if (!p_) return nullptr;
    return GstRef<GstElement>(gst_bin_get_by_name(GST_BIN(p_), name));
}

// An asynchronous change also counts as success, so true means the request was accepted, not that
// the state has been reached.
bool Pipeline::set_state(GstState state) const {
    return p_ && gst_element_set_state(p_, state) != GST_STATE_CHANGE_FAILURE;
}

MediaResult<Pipeline> launch_pipeline(std::string_view description, std::string_view label) {
    GError* error = nullptr;
    if (!init_gstreamer(&error)) {
        MediaError cause = gerror_error(error);
        g_clear_error(&error);
        return err(media_error("GStreamer initialization failed", std::move(cause)));
    }
    std::string text(description);
    GstRef<GstElement> element(gst_parse_launch_full(text.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error));
    // Both are tested because a null element can come without a GError, and the cause then needs a
    // text of its own.
    if (error || !element) {
        MediaError cause = error ? gerror_error(error) : media_error("no element was created");
        g_clear_error(&error);
        return err(media_error(fmt::format("Could not prepare {}; check the installed GStreamer plugins", label),
                               std::move(cause)));
    }
    // A description of one lone element parses to that element itself rather than to a pipeline,
    // so the cast in the return needs this check.
    if (!GST_IS_PIPELINE(element.get()))
        return err(media_error(fmt::format("GStreamer did not return a pipeline for {}.", label)));
    return Pipeline(element.release());  // the pipeline owns the reference from here
}

namespace {

// decodebin's question before it looks for a decoder: a stream of the unwanted kind, as a demuxer
// gives it out, is final. The container itself (typefind's "video/quicktime") is never stopped.
gboolean continue_unless_unwanted(GstElement*, GstPad* pad, GstCaps* caps, gpointer unwanted_prefix) {
    const GstStructure* s = caps && pad ? gst_caps_get_structure(caps, 0) : nullptr;
    // Returning TRUE lets decodebin carry on as usual, which is also the answer when the caps are
    // missing.
    if (!s || !g_str_has_prefix(gst_structure_get_name(s), static_cast<const char*>(unwanted_prefix))) return TRUE;
    // decodebin asks with its own pad for the stream; the element behind it gave the stream out.
    GstRef<GstPad> target(pad && GST_IS_GHOST_PAD(pad) ? gst_ghost_pad_get_target(GST_GHOST_PAD(pad)) : nullptr);
    GstRef<GstElement> parent(gst_pad_get_parent_element(target ? target.get() : pad));
    GstElementFactory* factory = parent ? gst_element_get_factory(parent.get()) : nullptr;
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    // FALSE makes decodebin expose the pad as it is, with no decoder. With "audio/" unwanted, an
    // "audio/mpeg" pad from a "Codec/Demuxer" element stops here, while the same caps from a
    // parser continue. An unknown factory continues too.
    return klass && std::string_view(klass).find("Demux") != std::string_view::npos ? FALSE : TRUE;
}

}  // namespace

// Must be called before the pipeline starts, since decodebin asks its question while it is
// plugging streams. A name that is not in the pipeline is ignored.
void decode_only(const Pipeline& pipeline, const char* decodebin, std::string_view kind) {
    GstRef<GstElement> bin = pipeline.element(decodebin);
    if (!bin) return;
    // Static storage is needed because the signal handler keeps the bare pointer long after this
    // function returns.
    static constexpr char kAudio[] = "audio/", kVideo[] = "video/";
    g_signal_connect(bin.get(), "autoplug-continue", G_CALLBACK(continue_unless_unwanted),
                     const_cast<char*>(kind == "video" ? kAudio : kVideo));
}

MediaResult<GstRef<GstBus>> pipeline_bus(const Pipeline& pipeline) {
    GstBus* bus = pipeline ? gst_element_get_bus(pipeline.get()) : nullptr;
    if (!bus) return err(media_error("The media pipeline bus is missing."));
    return GstRef<GstBus>(bus);
}

MediaResult<void> set_element_location(const Pipeline& pipeline, const char* element,
                                       const std::filesystem::path& path) {
    const std::string& text = path.native();
    // With an explicit length the check also refuses an embedded zero byte, at which c_str() would
    // otherwise cut the path short.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return err(media_error("The media path is not valid UTF-8."));
    GstRef<GstElement> found = pipeline.element(element);
    if (!found) return err(media_error(fmt::format("The media pipeline is missing {}.", element)));
    // File elements take a new location only while their file is closed, so this belongs before
    // the pipeline is paused or played.
    g_object_set(found.get(), "location", text.c_str(), nullptr);
    return {};
}

GstRef<GstPad> element_static_pad(GstElement* element, const char* pad) {
    return GstRef<GstPad>(element ? gst_element_get_static_pad(element, pad) : nullptr);
}

// Anything but an error message, including null or end of stream, gets the "ended unexpectedly"
// text.
MediaError bus_error_message(GstMessage* message, std::string_view label) {
    if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        std::string text = fmt::format("{} failed: {} ({})", label, error && error->message ? error->message : "",
                                       debug ? debug : "no additional details");
        // The cause is read from the GError, so it has to be built before the error is cleared.
        MediaError cause = gerror_error(error);
        g_clear_error(&error);
        g_free(debug);
        return media_error(std::move(text), std::move(cause));
    }
    return media_error(fmt::format("{} ended unexpectedly.", label));
}

MediaResult<void> wait_pipeline_eos(GstBus* bus, std::uint64_t timeout_seconds, std::string_view label) {
    // GST_CLOCK_TIME_NONE would mean waiting forever, and the multiplication overflows from
    // 18,446,744,074 seconds up. Such values are clamped to one below NONE, so the wait stays
    // finite; 30 seconds becomes 30,000,000,000 ns.
    const GstClockTime timeout =
        timeout_seconds >= GST_CLOCK_TIME_NONE / GST_SECOND ? GST_CLOCK_TIME_NONE - 1 : timeout_seconds * GST_SECOND;
    for (;;) {
        GstMiniRef<GstMessage> message(gst_bus_timed_pop(bus, timeout));
        if (!message) return err(media_error(fmt::format("{} timed out before finalizing its output.", label)));
        switch (GST_MESSAGE_TYPE(message.get())) {
            case GST_MESSAGE_EOS: return {};
            case GST_MESSAGE_ERROR: return err(bus_error_message(message.get(), label));
            // Other messages are taken off the bus and dropped, so no later reader of this bus
            // will see them.
            default: break;
        }
    }
}

// Never blocks: it empties the bus until a wanted message turns up, and drops the others. Messages
// behind the first match stay queued.
MediaResult<void> poll_bus(GstBus* bus, GstMessageType types, std::string_view label) {
    for (;;) {
        GstMiniRef<GstMessage> message(gst_bus_pop(bus));
        if (!message) return {};
        // Message types are single bits, so one mask can name several of them.
        if (GST_MESSAGE_TYPE(message.get()) & types) return err(bus_error_message(message.get(), label));
    }
}

// End of stream counts as a failure here, so this suits only the time before the encoder has been
// told to finish.
MediaResult<void> poll_encoder_bus(GstBus* bus) {
    return poll_bus(bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS), "Linux MP4 encoding");
}

bool check_gstreamer_elements() {
    return elements_installed({"appsrc", "audiorate", "audioconvert", "audioresample", "audiomixer", "avenc_aac",
                               "aacparse"});
}

bool check_export_plugins() {
    return elements_installed({"filesrc", "decodebin", "videoconvert", "videoflip", "videoscale", "appsink",
                               "appsrc", "x264enc", "mp4mux", "filesink", "audioconvert", "audioresample",
                               "avenc_aac", "aacparse", "queue", "capsfilter"});
}

// Blocks the caller while the file is examined, with a discovery timeout of 5 seconds.
MediaResult<Discovered> discover_media(const std::filesystem::path& path) {
    GError* error = nullptr;
    if (!init_gstreamer(&error)) {
        MediaError e = gerror_error(error);
        g_clear_error(&error);
        return err(std::move(e));
    }
    auto discoverer = fw::GRef<GstDiscoverer>::adopt(gst_discoverer_new(5 * GST_SECOND, &error));
    if (!discoverer) {
        MediaError e = gerror_error(error);
        g_clear_error(&error);
        return err(std::move(e));
    }
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // The URI conversion wants an absolute path. The returned string belongs to this function and
    // must outlive the synchronous discovery below.
    gchar* uri = gst_filename_to_uri(absolute.c_str(), &error);
    if (!uri) {
        MediaError e = gerror_error(error);
        g_clear_error(&error);
        return err(std::move(e));
    }
    auto info = fw::GRef<GstDiscovererInfo>::adopt(gst_discoverer_discover_uri(discoverer.get(), uri, &error));
    g_free(uri);
    // Tested before the result because the discoverer can hand back an info object together with
    // an error.
    if (error) {
        MediaError e = gerror_error(error);
        g_clear_error(&error);
        return err(std::move(e));
    }
    // Discovery can also end without a GError yet be incomplete, for example on a timeout or a
    // missing plugin, so only OK passes.
    if (!info || gst_discoverer_info_get_result(info.get()) != GST_DISCOVERER_OK)
        return err(media_error("The media file could not be completely inspected."));
    return Discovered{std::move(info)};
}

// True for the four orientations that include a quarter turn; half turns and plain flips keep
// width and height in place. A missing tag means not sideways.
bool orientation_turns_sideways(GstDiscovererVideoInfo* video) {
    const GstTagList* tags = gst_discoverer_stream_info_get_tags(GST_DISCOVERER_STREAM_INFO(video));
    gchar* orientation = nullptr;
    bool sideways = false;
    if (tags && gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation) && orientation) {
        std::string_view o(orientation);
        sideways = o == "rotate-90" || o == "rotate-270" || o == "flip-rotate-90" || o == "flip-rotate-270";
    }
    // The tag getter returned a copy, and g_free accepts the null left when no tag was found.
    g_free(orientation);
    return sideways;
}

std::optional<MediaInfo> probe_media_info(const std::filesystem::path& path) {
    auto discovered = discover_media(path);
    if (!discovered) return std::nullopt;
    GList* streams = gst_discoverer_info_get_video_streams(discovered->info.get());
    if (!streams) return std::nullopt;
    auto* video = GST_DISCOVERER_VIDEO_INFO(streams->data);
    MediaInfo result;
    result.width = gst_discoverer_video_info_get_width(video);
    result.height = gst_discoverer_video_info_get_height(video);
    // Reports the size as displayed: a 1920x1080 stream tagged "rotate-90" gives 1080x1920.
    if (orientation_turns_sideways(video)) std::swap(result.width, result.height);
    // The list holds the reference behind the video pointer, so it is freed only after the last
    // use of that pointer.
    gst_discoverer_stream_info_list_free(streams);
    GstClockTime duration = gst_discoverer_info_get_duration(discovered->info.get());
    if (GST_CLOCK_TIME_IS_VALID(duration)) result.duration_seconds = static_cast<double>(duration) / 1e9;
    return result;
}

namespace {

// Loops because read may deliver fewer bytes than asked or be interrupted by a signal. A file
// shorter than 12 bytes is an error.
MediaResult<std::array<char, 12>> read_head(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(io_error(errno));
    std::array<char, 12> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            int e = errno;
            ::close(fd);
            return err(io_error(e));
        }
        if (n == 0) {
            ::close(fd);
            return err(io_error(IoKind::unexpected_eof, "failed to fill whole buffer"));
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return head;
}

bool valid_aac(GstDiscovererAudioInfo* audio) {
    if (gst_discoverer_audio_info_get_sample_rate(audio) != 48000) return false;
    if (gst_discoverer_audio_info_get_channels(audio) != 2) return false;
    GstCaps* caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(audio));
    if (!caps) return false;
    bool ok = false;
    // Empty caps have no structure at index 0 to ask for.
    if (gst_caps_get_size(caps) > 0) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        int version = 0;
        // MP3 shares the name "audio/mpeg" but carries mpegversion 1, so the version is what tells
        // AAC apart.
        ok = gst_structure_has_name(s, "audio/mpeg") && gst_structure_get_int(s, "mpegversion", &version) &&
             version == 4;
    }
    gst_caps_unref(caps);
    return ok;
}

}  // namespace

// The cheap header check runs before the full discovery. Sizes are compared as stored, without the
// orientation swap that probe_media_info applies.
MediaResult<FinalizedVideo> verify_finalized_mp4(const std::filesystem::path& path, std::optional<ExpectedSize> size,
                                                 AudioExpectation audio) {
    std::array<char, 12> head = TRY(read_head(path));
    // An MP4 file opens with a box whose first 4 bytes are its length and whose next 4 are its
    // type. The buffer has no terminating zero, hence the explicit length.
    if (std::string_view(head.data() + 4, 4) != "ftyp") return err(media_error("The recording is not an MP4 container."));
    Discovered discovered = TRY(discover_media(path));
    GstDiscovererInfo* info = discovered.info.get();
    GList* videos = gst_discoverer_info_get_video_streams(info);
    GList* audios = gst_discoverer_info_get_audio_streams(info);
    // Every path from here must run this once, after the last use of the streams. The info object
    // is owned separately and stays usable.
    auto release = [&] {
        gst_discoverer_stream_info_list_free(videos);
        gst_discoverer_stream_info_list_free(audios);
    };
    const guint video_count = g_list_length(videos), audio_count = g_list_length(audios);
    // When audio is expected, exactly one track passes. When it is not, zero passes as false ==
    // false; two tracks would pass as well, which is why the next test also refuses counts above
    // one.
    const bool audio_ok = audio == AudioExpectation::either ||
                          (audio == AudioExpectation::present) == (audio_count == 1);
    if (video_count != 1 || audio_count > 1 || !audio_ok) {
        release();
        return err(media_error("The Linux recording contains unexpected media tracks."));
    }
    if (audio_count == 1 && !valid_aac(GST_DISCOVERER_AUDIO_INFO(audios->data))) {
        release();
        return err(media_error("The finalized recording has an invalid AAC audio track."));
    }
    auto* video = GST_DISCOVERER_VIDEO_INFO(videos->data);
    FinalizedVideo result;
    result.width = gst_discoverer_video_info_get_width(video);
    result.height = gst_discoverer_video_info_get_height(video);
    release();
    // Zero dimensions are refused even when the caller gave no expected size.
    if (result.width == 0 || result.height == 0 || (size && (result.width != size->width || result.height != size->height)))
        return err(media_error("The finalized recording has invalid dimensions."));
    GstClockTime duration = gst_discoverer_info_get_duration(info);
    if (!GST_CLOCK_TIME_IS_VALID(duration) || duration == 0)
        return err(media_error("The finalized MP4 has no positive duration."));
    result.duration_seconds = static_cast<double>(duration) / 1e9;
    return result;
}

// The file held so far is deleted before the other is taken over, so the self-assignment guard
// keeps an object from deleting its own file. The source path is cleared explicitly because a
// moved-from path has no guaranteed value.
TempMediaFile& TempMediaFile::operator=(TempMediaFile&& o) noexcept {
    if (this != &o) {
        remove();
        path_ = std::move(o.path_);
        o.path_.clear();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

MediaResult<TempMediaFile> TempMediaFile::create(const std::filesystem::path& folder, std::string_view prefix,
                                                 std::string_view suffix) {
    auto made = core::create_temporary(folder, {prefix, suffix});
    if (!made) return err(io_error(made.error().code));
    TempMediaFile file;
    file.path_ = std::move(made->path);
    // Releasing hands the descriptor over, so this object alone closes it, in publish or remove.
    file.fd_ = made->fd.release();
    return file;
}

// The rename replaces an existing target in one step but works only within one filesystem, so the
// temporary file should be created beside its target. On failure the path and descriptor are kept,
// and remove can still clean up.
MediaResult<void> TempMediaFile::publish(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return err(io_error(errno));
    // With the path forgotten, a later remove leaves the published file alone.
    path_.clear();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    return {};
}

// Can be called repeatedly, since the descriptor and the path are both reset once handled.
void TempMediaFile::remove() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

// A bare name such as "clip.mp4" has an empty parent, which cannot be opened as a folder, so "."
// stands for the current one.
std::filesystem::path parent_folder(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace vexo::media
