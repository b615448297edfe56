// A moving picture with sound for real recordings: a bouncing ball in an X window at 60 frames per
// second that turns white for 50 ms every 504 ms, and a 1 kHz tone of 100 ms played at the same
// instants into a sound card of its own (whose monitor is the default sink's monitor and
// whose remapped copy the default microphone).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vexo/src/media/linux_media.h"

namespace vexo::media::testing {

inline std::string run_command(const std::string& command) {
    std::array<char, 4096> buffer;
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    while (pipe && fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
    return out;
}

// A test picture's pipeline, paced by the system clock (the monotonic clock the recorder reads).
inline std::optional<Pipeline> launch_on_system_clock(const std::string& description, const char* label) {
    auto pipeline = launch_pipeline(description, label);
    EXPECT_TRUE(pipeline.ok()) << pipeline.error().chain();
    if (!pipeline.ok()) return std::nullopt;
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline.value().get()), clock);
    gst_object_unref(clock);
    return std::move(pipeline).value();
}

inline constexpr std::uint32_t kPictureWidth = 320, kPictureHeight = 240;
// Not a whole number of 30 fps frames: each flash meets a recorder's frame grid 4 ms later than the
// one before, so some nine flashes sample every phase of a frame.
inline constexpr std::uint64_t kFlashPeriodNs = 504'000'000, kFlashNs = 50'000'000, kToneNs = 100'000'000;

class MovingPicture {
public:
    // Shown at the top-left corner of the X screen (no window manager moves it) until dropped.
    static std::unique_ptr<MovingPicture> show() {
        run_command("pactl load-module module-null-sink sink_name=vexo_av_sink >/dev/null && "
                    "pactl load-module module-remap-source master=vexo_av_sink.monitor source_name=vexo_av_mic "
                    ">/dev/null && pactl set-default-sink vexo_av_sink && pactl set-default-source vexo_av_mic && "
                    // A new default sink takes the session's own tone along: send it back.
                    "for input in $(pactl list short sink-inputs | cut -f1); do "
                    "pactl move-sink-input $input vexo_test_sink; done");
        auto picture = std::unique_ptr<MovingPicture>(new MovingPicture());
        // The system clock, not the sound card's, paces both sinks, as it paces the recorder.
        auto pipeline = launch_on_system_clock(
            "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=60/1 ! "
            "identity name=flash ! ximagesink sync=true "
            "audiotestsrc is-live=true freq=1000 volume=0.8 ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! "
            "identity name=tone ! pulsesink device=vexo_av_sink buffer-time=40000 latency-time=10000 "
            "drift-tolerance=2000 alignment-threshold=2000000",
            "moving picture");
        if (!pipeline) return nullptr;
        picture->pipeline_ = std::move(*pipeline);
        const std::pair<const char*, GstPadProbeCallback> probes[] = {{"flash", whiten_flash_frames},
                                                                      {"tone", silence_between_tones}};
        for (auto [name, probe] : probes) {
            GstRef<GstElement> element = picture->pipeline_.element(name);
            GstRef<GstPad> pad(gst_element_get_static_pad(element.get(), "src"));
            gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, probe, nullptr, nullptr);
        }
        EXPECT_TRUE(picture->pipeline_.set_state(GST_STATE_PLAYING));
        // The null sink renders in 2 s blocks until a low-latency client has been playing a while
        // (seconds on a loaded machine).
        for (int i = 0; i < 600; ++i) {
            const std::string sinks = run_command("pactl list sinks 2>/dev/null");
            const auto at = sinks.find("Name: vexo_av_sink");
            const auto latency = sinks.find("Latency: ", at);
            if (at != std::string::npos && latency != std::string::npos &&
                std::strtoul(sinks.c_str() + latency + 9, nullptr, 10) < 100'000)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Even then the player's sound may run some 40 ms off its picture for a second or so before
        // the two settle into step; a recording of that stretch would measure the player. (The sink's
        // small drift and alignment tolerances keep it in step afterwards.)
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return picture;
    }

private:
    MovingPicture() = default;

    // Both probes rewrite the buffer by its own timestamp, so picture and sound change together on
    // the pipeline's clock, whatever the sinks' latencies.
    static GstBuffer* writable_buffer(GstPadProbeInfo* info, GstMapInfo& map) {
        GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        return gst_buffer_map(buffer, &map, GST_MAP_WRITE) ? buffer : nullptr;
    }

    static GstPadProbeReturn whiten_flash_frames(GstPad*, GstPadProbeInfo* info, gpointer) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!GST_BUFFER_PTS_IS_VALID(buffer) || GST_BUFFER_PTS(buffer) % kFlashPeriodNs >= kFlashNs) return GST_PAD_PROBE_OK;
        GstMapInfo map;
        if ((buffer = writable_buffer(info, map))) {
            std::memset(map.data, 0xff, map.size);
            gst_buffer_unmap(buffer, &map);
        }
        return GST_PAD_PROBE_OK;
    }

    // Keeps the tone only in the first 100 ms of every flash period.
    static GstPadProbeReturn silence_between_tones(GstPad*, GstPadProbeInfo* info, gpointer) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
        const std::uint64_t pts = GST_BUFFER_PTS(buffer);
        GstMapInfo map;
        if (!(buffer = writable_buffer(info, map))) return GST_PAD_PROBE_OK;
        auto* samples = reinterpret_cast<float*>(map.data);
        for (std::size_t frame = 0; frame < map.size / 8; ++frame) {
            const std::uint64_t t = pts + frame * 1'000'000'000ULL / 48'000;
            if (t % kFlashPeriodNs >= kToneNs) samples[2 * frame] = samples[2 * frame + 1] = 0;
        }
        gst_buffer_unmap(buffer, &map);
        return GST_PAD_PROBE_OK;
    }

    Pipeline pipeline_;
};

}  // namespace vexo::media::testing
