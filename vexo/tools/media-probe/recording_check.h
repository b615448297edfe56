// What a recorded file holds, decoded for checks: how many of its pictures differ from the one
// before (a frozen recording repeats one picture), when white flashes begin in its picture and
// when tones begin in its sound.
#pragma once

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vexo/src/media/linux_media.h"

namespace vexo::media {

// Pulls every sample of a one-appsink pipeline to its end.
template <class OnSample>
inline MediaResult<void> pull_all(const std::string& description, OnSample on_sample) {
    Pipeline pipeline = TRY(launch_pipeline(description, "recording check"));
    GstRef<GstElement> sink = pipeline.element("sink");
    GstRef<GstBus> bus = TRY(pipeline_bus(pipeline));
    if (!sink || !pipeline.set_state(GST_STATE_PLAYING)) return err(media_error("The recording check could not start."));
    for (;;) {
        GstMiniRef<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
        if (!sample) break;
        GstBuffer* buffer = gst_sample_get_buffer(sample.get());
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return err(media_error("A decoded buffer could not be read."));
        on_sample(GST_BUFFER_PTS(buffer), map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    TRY(poll_bus(bus.get(), GST_MESSAGE_ERROR, "recording check"));
    if (!gst_app_sink_is_eos(GST_APP_SINK(sink.get()))) return err(media_error("The recording check stalled."));
    return {};
}

struct DecodedPictures {
    std::size_t frames = 0;
    std::size_t distinct = 0;                // frames that differ from the frame before
    std::vector<std::uint64_t> flash_onsets;  // PTS of the first white frame of each flash
};

inline MediaResult<DecodedPictures> decode_pictures(const std::filesystem::path& file) {
    DecodedPictures out;
    std::vector<std::uint8_t> previous;
    bool white = false;
    TRY(pull_all("filesrc location=\"" + file.string() +
                 "\" ! qtdemux ! avdec_h264 ! videoconvert ! video/x-raw,format=GRAY8 ! "
                 "appsink name=sink sync=false",
             [&](std::uint64_t pts, const std::uint8_t* data, std::size_t size) {
                 ++out.frames;
                 std::uint64_t sum = 0;
                 std::size_t changed = 0;
                 for (std::size_t i = 0; i < size; ++i) {
                     sum += data[i];
                     if (previous.size() == size && std::abs(int(data[i]) - int(previous[i])) > 24) ++changed;
                 }
                 // A repeated picture decodes to the same pixels, give or take the encoder's noise.
                 if (!previous.empty() && changed > 20) ++out.distinct;
                 const bool now_white = sum / size > 160;
                 if (now_white && !white) out.flash_onsets.push_back(pts);
                 white = now_white;
                 previous.assign(data, data + size);
             }));
    return out;
}

// PTS at which each tone begins: the first 1 ms window loud after at least 200 ms of quiet.
inline MediaResult<std::vector<std::uint64_t>> decode_tone_onsets(const std::filesystem::path& file) {
    std::vector<std::uint64_t> onsets;
    std::uint64_t quiet_since = 0, window_start = 0;
    bool loud = true;  // the first tone counts only after a quiet stretch
    float peak = 0;
    std::size_t in_window = 0;
    constexpr std::size_t kWindow = 48;
    TRY(pull_all("filesrc location=\"" + file.string() +
                 "\" ! qtdemux ! aacparse ! avdec_aac ! audioconvert ! "
                 "audio/x-raw,format=F32LE,channels=1,rate=48000,layout=interleaved ! appsink name=sink sync=false",
             [&](std::uint64_t pts, const std::uint8_t* data, std::size_t size) {
                 const auto* samples = reinterpret_cast<const float*>(data);
                 for (std::size_t i = 0; i < size / sizeof(float); ++i) {
                     if (in_window == 0) window_start = pts + i * 1'000'000'000ULL / 48'000;
                     peak = std::max(peak, std::fabs(samples[i]));
                     if (++in_window < kWindow) continue;
                     if (peak > 0.1f) {
                         if (!loud && window_start - quiet_since >= 200'000'000) onsets.push_back(window_start);
                         loud = true;
                     } else if (peak < 0.02f) {
                         if (loud) quiet_since = window_start;
                         loud = false;
                     }
                     peak = 0;
                     in_window = 0;
                 }
             }));
    return onsets;
}

}  // namespace vexo::media
