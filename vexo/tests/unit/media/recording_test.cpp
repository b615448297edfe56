// Whole recording sections on the test session's X server and sound server: a region recorded with
// system audio and microphone, checked by the finished-file check and by gst-discoverer-1.0;
// paused sections merged, every picture of the join as each decoder reads it; and the section's
// failure paths.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <random>
#include <variant>

#include <fmt/format.h>

#include "media_fixture.h"
#include "moving_picture.h"
#include "vexo/src/media/linux_media_decode.h"
#include "vexo/src/media/linux_media_merge.h"
#include "vexo/src/media/mp4_boxes.h"
#include "vexo/tools/media-probe/record_section.h"
#include "vexo/tools/media-probe/recording_check.h"

namespace vexo::media {
namespace {

using namespace std::chrono_literals;
using testing::scratch_dir;

const X11DisplayGeometry kXvfb{0, 0, 1920, 1080, 1.0};

EncoderConfig config_with_audio(bool audio) {
    return EncoderConfig{std::nullopt, 320, 240, 2'000'000, audio, audio, 30};
}

TEST(Recording, RegionWithSystemAudioAndMicrophoneIsAVerifiedMp4) {
    auto runtime = std::move(fw::Runtime::start()).value();
    const auto out = scratch_dir() / "section.mp4";
    auto published = record_x11_section(*runtime, kXvfb, {100, 80, 320, 240}, config_with_audio(true), out, 3300ms);
    ASSERT_TRUE(published.ok()) << published.error().chain();
    EXPECT_EQ(published->path, out);
    auto verified = verify_finalized_mp4(out, 320, 240, true);
    ASSERT_TRUE(verified.ok()) << verified.error().chain();
    // Counted from the section's clock start (after the source's warm-up and the audio pre-roll),
    // the file holds the whole length asked for.
    EXPECT_GT(verified->duration_seconds, 3.26);
    EXPECT_LT(verified->duration_seconds, 3.5);
    std::printf("start loss: %.0f ms\n", published->start_loss.count() / 1e6);

    const std::string report = testing::run_command("gst-discoverer-1.0 -v '" + out.string() + "' 2>&1");
    EXPECT_NE(report.find("profile=(string)constrained-baseline"), std::string::npos) << report;
    EXPECT_NE(report.find("audio/mpeg"), std::string::npos) << report;
    EXPECT_NE(report.find("Sample rate: 48000"), std::string::npos) << report;
    EXPECT_NE(report.find("Channels: 2"), std::string::npos) << report;
    // Nothing but the published file is left in the folder.
    int files = 0;
    for (auto& entry : std::filesystem::directory_iterator(out.parent_path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

// A clock on the screen: at the top-left corner, sixteen columns 20 px wide spell in binary the
// millisecond (modulo 65536) of the monotonic clock at which the picture is shown, in the top half,
// and its complement in the bottom half, so that a picture a decoder made up is told from one shown.
class ClockPicture {
public:
    static constexpr int kColumns = 16, kColumnWidth = 20;

    static std::unique_ptr<ClockPicture> show() {
        auto picture = std::unique_ptr<ClockPicture>(new ClockPicture());
        auto pipeline = testing::launch_on_system_clock(
            "videotestsrc is-live=true pattern=black ! video/x-raw,format=BGRx,width=320,height=240,framerate=60/1 ! "
            "identity name=clock ! ximagesink sync=true",
            "clock picture");
        if (!pipeline) return nullptr;
        picture->pipeline_ = std::move(*pipeline);
        GstRef<GstElement> element = picture->pipeline_.element("clock");
        GstRef<GstPad> pad(gst_element_get_static_pad(element.get(), "src"));
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, draw_time, picture->pipeline_.get(), nullptr);
        EXPECT_TRUE(picture->pipeline_.set_state(GST_STATE_PLAYING));
        return picture;
    }

    // The millisecond a GRAY8 picture of 320 x 240 (rows `stride` bytes apart) shows; none when a
    // column is grey or its halves agree.
    static std::optional<std::uint32_t> read(const std::uint8_t* gray, std::size_t stride = 320) {
        std::uint32_t ms = 0;
        for (int bit = 0; bit < kColumns; ++bit) {
            const int x = bit * kColumnWidth + kColumnWidth / 2;
            const std::uint8_t top = gray[60 * stride + x], bottom = gray[180 * stride + x];
            const bool on = top > 192, off = top < 64;
            if (!(on || off) || (on ? bottom >= 64 : bottom <= 192)) return std::nullopt;
            if (on) ms |= 1u << bit;
        }
        return ms;
    }

private:
    ClockPicture() = default;

    // The buffer is shown at its running time on the system clock (the sink syncs), which is the
    // monotonic clock the recorder reads.
    static GstPadProbeReturn draw_time(GstPad*, GstPadProbeInfo* info, gpointer pipeline) {
        GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        if (!GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
        const GstClockTime shown = gst_element_get_base_time(GST_ELEMENT(pipeline)) + GST_BUFFER_PTS(buffer);
        const std::uint32_t ms = static_cast<std::uint32_t>(shown / GST_MSECOND) & 0xffff;
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_PAD_PROBE_OK;
        for (int row = 0; row < 240; ++row)
            for (int x = 0; x < kColumns * kColumnWidth; ++x)
                std::memset(map.data + (row * 320 + x) * 4, ((ms >> (x / kColumnWidth)) & 1) != (row >= 120) ? 0xff : 0, 4);
        gst_buffer_unmap(buffer, &map);
        return GST_PAD_PROBE_OK;
    }

    Pipeline pipeline_;
};

// A section made ready ahead (as during the countdown) records from its release on: its first
// picture is the screen at that moment, not after the source's warm-up and the encoder's start.
TEST(Recording, HeldSectionStartsWithTheScreenAtItsRelease) {
    auto clock = ClockPicture::show();
    ASSERT_TRUE(clock);
    auto runtime = std::move(fw::Runtime::start()).value();
    const auto out = scratch_dir() / "held.mp4";
    EncoderConfig config = config_with_audio(false);
    config.held = true;
    auto [sender, receiver] = make_frame_queue();
    auto encoder = start_linux_encoder(config, out, std::move(receiver));
    ASSERT_TRUE(encoder.ok()) << encoder.error().chain();
    auto backend = start_linux_recorder(
        *runtime,
        [&runtime](FrameSender frames, const std::atomic<bool>& stop) {
            return run_x11_capture(*runtime, kXvfb, {0, 0, 320, 240}, false, std::move(frames), stop);
        },
        std::move(sender));
    ASSERT_TRUE(backend.ok()) << backend.error().chain();
    // Held, the section does not record, however long its source has delivered.
    EXPECT_FALSE(encoder->wait_recording_started(1s));
    const auto released = std::chrono::steady_clock::now();
    encoder->release();
    const auto started = encoder->wait_recording_started(20s);
    ASSERT_TRUE(started);
    std::this_thread::sleep_until(*started + 1s);
    auto stopped = (*backend)->stop();
    auto published = join_encoder_worker(std::move(encoder).value());
    ASSERT_TRUE(published.ok()) << published.error().chain();
    ASSERT_TRUE(stopped.ok()) << stopped.error().chain();

    std::optional<std::uint32_t> first;
    auto pulled = pull_all("filesrc location=\"" + out.string() +
                               "\" ! qtdemux ! avdec_h264 ! videoconvert ! video/x-raw,format=GRAY8 ! "
                               "appsink name=sink sync=false",
                           [&, seen = false](std::uint64_t, const std::uint8_t* gray, std::size_t size) mutable {
                               if (!seen && size >= 320 * 240) first = ClockPicture::read(gray);
                               seen = true;
                           });
    ASSERT_TRUE(pulled.ok()) << pulled.error().chain();
    ASSERT_TRUE(first);
    const auto released_ms = std::chrono::duration_cast<std::chrono::milliseconds>(released.time_since_epoch()).count();
    // Signed distance on the 16-bit millisecond ring.
    const int late = static_cast<std::int16_t>(static_cast<std::uint16_t>(*first - (released_ms & 0xffff)));
    std::printf("first picture shows the screen %+d ms from the release\n", late);
    // One frame interval of the recording either way: the frame waiting in the queue at the
    // release, or the next grab; the clock's own picture lasts 17 ms and the screen draws it late.
    EXPECT_LE(std::abs(late), 33 + 17) << late;
}

TEST(Recording, PausedSectionsMergeToTheSumOfTheirDurations) {
    auto runtime = std::move(fw::Runtime::start()).value();
    const auto dir = scratch_dir();
    std::vector<std::filesystem::path> sections;
    double sum = 0;
    for (int i = 0; i < 2; ++i) {
        const auto path = dir / ("section-" + std::to_string(i) + ".mp4");
        auto published = record_x11_section(*runtime, kXvfb, {0, 0, 320, 240}, config_with_audio(true), path, 1300ms);
        ASSERT_TRUE(published.ok()) << published.error().chain();
        sum += verify_finalized_mp4(path, 320, 240, true)->duration_seconds;
        sections.push_back(path);
    }
    // A resume that ended before its first picture left no file: it must not sink the merge.
    sections.insert(sections.begin() + 1, dir / "never-written.mp4");
    auto merged = merge_section_files(sections, dir / "merged.mp4");
    ASSERT_TRUE(merged.ok()) << merged.error().chain();
    EXPECT_EQ(merged->sections, 2u);
    EXPECT_TRUE(merged->has_audio);
    EXPECT_NEAR(merged->video.duration_seconds, sum, 0.020);
    EXPECT_TRUE(verify_finalized_mp4(dir / "merged.mp4", 320, 240, true).ok());

    // One section is the recording, rewritten under one index; none at all is refused.
    auto single = merge_section_files({sections[0]}, dir / "single.mp4");
    ASSERT_TRUE(single.ok()) << single.error().chain();
    EXPECT_EQ(single->sections, 1u);
    EXPECT_NEAR(verify_finalized_mp4(dir / "single.mp4", 320, 240, true)->duration_seconds,
                verify_finalized_mp4(sections[0], 320, 240, true)->duration_seconds, 0.001);
    EXPECT_EQ(merge_section_files({dir / "never-written.mp4"}, dir / "none.mp4").error().message,
              "No recording segments to merge.");

    // Of several sections one held pictures: it is rewritten as the recording, and stays a section.
    auto alone = merge_section_files({dir / "never-written.mp4", sections[2]}, dir / "alone.mp4");
    ASSERT_TRUE(alone.ok()) << alone.error().chain();
    EXPECT_EQ(alone->sections, 1u);
    EXPECT_TRUE(std::filesystem::exists(sections[2]));
    EXPECT_NEAR(verify_finalized_mp4(dir / "alone.mp4", 320, 240, true)->duration_seconds,
                verify_finalized_mp4(sections[2], 320, 240, true)->duration_seconds, 0.001);
}

// The clock each picture of `file` shows as decoded by `decoder`: GStreamer's decodebin, the
// program's own decoder for GIF conversion and thumbnails, or ffmpeg. None for a picture that does
// not show the clock.
enum class Decoder { decodebin, program, ffmpeg };
using Readings = std::vector<std::optional<std::uint32_t>>;

Readings read_clock(const std::filesystem::path& file, Decoder decoder) {
    Readings out;
    if (decoder == Decoder::decodebin) {
        auto pulled = pull_all("filesrc location=\"" + file.string() +
                                   "\" ! decodebin ! videoconvert ! video/x-raw,format=GRAY8 ! appsink name=sink sync=false",
                               [&](std::uint64_t, const std::uint8_t* gray, std::size_t size) {
                                   out.push_back(size >= 320 * 240 ? ClockPicture::read(gray) : std::nullopt);
                               });
        EXPECT_TRUE(pulled.ok()) << pulled.error().chain();
    } else if (decoder == Decoder::program) {
        auto started = start_video_decoder(file, 320, 240, false);
        EXPECT_TRUE(started.ok()) << started.error().chain();
        if (!started.ok()) return out;
        auto bus = pipeline_bus(started->pipeline);
        std::atomic<bool> cancel{false};
        auto last = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> gray(320 * 240);
        for (;;) {
            auto pulled = pull_gif_frame(started->sink.get(), bus->get(), cancel, last);
            EXPECT_TRUE(pulled.ok()) << pulled.error().chain();
            if (!pulled.ok() || std::holds_alternative<EndOfVideo>(*pulled)) break;
            GstBuffer* buffer = gst_sample_get_buffer(std::get<GstMiniRef<GstSample>>(*pulled).get());
            GstMapInfo map;
            if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) break;
            for (std::size_t i = 0; i < gray.size() && 4 * i < map.size; ++i) gray[i] = map.data[4 * i + 1];
            gst_buffer_unmap(buffer, &map);
            out.push_back(map.size >= 320 * 240 * 4 ? ClockPicture::read(gray.data()) : std::nullopt);
        }
    } else {
        // Every coded picture once: without passthrough ffmpeg repeats pictures to a constant rate.
        const std::string command =
            "ffmpeg -v error -i '" + file.string() + "' -fps_mode passthrough -f rawvideo -pix_fmt gray -";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::vector<std::uint8_t> gray(320 * 240);
        while (pipe && std::fread(gray.data(), 1, gray.size(), pipe.get()) == gray.size())
            out.push_back(ClockPicture::read(gray.data()));
    }
    return out;
}

std::size_t sample_descriptions(const std::filesystem::path& file, std::string_view handler) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> d{std::istreambuf_iterator<char>(in), {}};
    std::size_t found = 0;
    std::function<void(std::size_t, std::size_t, bool)> walk = [&](std::size_t begin, std::size_t end, bool in_track) {
        for (const auto& box : mp4::children(d, begin, end)) {
            if (box.type == "moov" || box.type == "mdia" || box.type == "minf" || box.type == "stbl") walk(box.body, box.end, in_track);
            if (box.type == "trak") {
                const auto parts = mp4::children(d, box.body, box.end);
                const auto* mdia = mp4::find(parts, "mdia");
                const auto media = mdia ? mp4::children(d, mdia->body, mdia->end) : std::vector<mp4::Box>{};
                const auto* hdlr = mp4::find(media, "hdlr");
                if (hdlr && std::string_view(reinterpret_cast<const char*>(&d[hdlr->body + 8]), 4) == handler)
                    walk(box.body, box.end, true);
            }
            if (box.type == "stsd" && in_track) found += mp4::be32(&d[box.body + 4]);
        }
    };
    walk(0, d.size(), false);
    return found;
}

// Sections recorded over the clock and joined: every picture of the recording, decoded by each
// decoder, is the clock that section recorded at that place, one sample description per track
// whatever the number of sections and fragments.
TEST(Recording, JoinedSectionsShowEveryRecordedPictureInEveryDecoder) {
    struct Case {
        const char* name;
        bool audio;
        int sections;
        std::chrono::milliseconds length;
    };
    const Case cases[] = {{"silent, one section", false, 1, 4500ms},
                          {"silent, three sections", false, 3, 1700ms},
                          {"with sound, two sections", true, 2, 2300ms}};
    auto clock = ClockPicture::show();
    ASSERT_TRUE(clock);
    auto runtime = std::move(fw::Runtime::start()).value();
    const auto dir = scratch_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::filesystem::path> sections;
        Readings recorded;
        for (int i = 0; i < c.sections; ++i) {
            const auto path = dir / fmt::format("{}-{}.mp4", c.sections, i);
            auto published = record_x11_section(*runtime, kXvfb, {0, 0, 320, 240}, config_with_audio(c.audio), path, c.length);
            ASSERT_TRUE(published.ok()) << published.error().chain();
            const Readings section = read_clock(path, Decoder::ffmpeg);
            recorded.insert(recorded.end(), section.begin(), section.end());
            sections.push_back(path);
        }
        const auto joined = dir / fmt::format("joined-{}.mp4", c.sections);
        auto merged = merge_section_files(sections, joined);
        ASSERT_TRUE(merged.ok()) << merged.error().chain();
        EXPECT_EQ(sample_descriptions(joined, "vide"), 1u);
        EXPECT_EQ(sample_descriptions(joined, "soun"), c.audio ? 1u : 0u);
        // What the sections held, read from each on its own: a picture in every frame.
        ASSERT_GT(recorded.size(), 40u);
        for (const std::optional<std::uint32_t>& ms : recorded) EXPECT_TRUE(ms) << "a section's own picture shows the clock";
        for (Decoder decoder : {Decoder::decodebin, Decoder::program, Decoder::ffmpeg}) {
            SCOPED_TRACE(static_cast<int>(decoder));
            const Readings read = read_clock(joined, decoder);
            ASSERT_EQ(read.size(), recorded.size());
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < read.size(); ++i) wrong += read[i] != recorded[i];
            EXPECT_EQ(wrong, 0u) << "pictures other than recorded, of " << read.size();
        }
    }
}

// A still picture recorded over several key frames: each key frame shows the screen at least as
// well as the picture before it did. (A key frame starved by the rate control decodes blurred for a
// frame, and the frames after it spend their bits to repair it.)
TEST(Recording, KeyFramesOfAStillScreenKeepItsDetail) {
    auto picture = testing::launch_on_system_clock(
        "videotestsrc is-live=true pattern=pinwheel ! video/x-raw,format=BGRx,width=320,height=240,framerate=30/1 ! "
        "ximagesink sync=true",
        "still picture");
    ASSERT_TRUE(picture);
    ASSERT_TRUE(picture->set_state(GST_STATE_PLAYING));
    std::vector<std::uint8_t> screen;
    for (int i = 0; i < 100 && screen.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        auto grabbed = pull_all("ximagesrc startx=0 starty=0 endx=319 endy=239 use-damage=false num-buffers=1 ! "
                                "videoconvert ! video/x-raw,format=GRAY8 ! appsink name=sink sync=false",
                                [&](std::uint64_t, const std::uint8_t* gray, std::size_t size) {
                                    if (size >= 320 * 240 && gray[120 * 320 + 160] > 16) screen.assign(gray, gray + 320 * 240);
                                });
        ASSERT_TRUE(grabbed.ok()) << grabbed.error().chain();
    }
    ASSERT_FALSE(screen.empty()) << "the picture is on the screen";
    auto runtime = std::move(fw::Runtime::start()).value();
    const auto out = scratch_dir() / "still.mp4";
    auto published = record_x11_section(*runtime, kXvfb, {0, 0, 320, 240}, config_with_audio(false), out, 4500ms);
    ASSERT_TRUE(published.ok()) << published.error().chain();

    std::vector<bool> key;
    std::istringstream packets(testing::run_command("ffprobe -v error -select_streams v -show_entries packet=flags "
                                                    "-of csv=p=0 '" + out.string() + "'"));
    for (std::string line; std::getline(packets, line);) key.push_back(!line.empty() && line[0] == 'K');
    std::vector<double> psnr;
    {
        const std::string command =
            "ffmpeg -v error -i '" + out.string() + "' -fps_mode passthrough -f rawvideo -pix_fmt gray -";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::vector<std::uint8_t> gray(320 * 240);
        while (pipe && std::fread(gray.data(), 1, gray.size(), pipe.get()) == gray.size()) {
            double squared = 0;
            for (std::size_t i = 0; i < gray.size(); ++i) squared += double(gray[i] - screen[i]) * (gray[i] - screen[i]);
            const double mse = squared / gray.size();
            psnr.push_back(mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99);
        }
    }
    ASSERT_EQ(psnr.size(), key.size());
    std::size_t keys = 0;
    std::string shown;
    for (std::size_t i = 1; i < psnr.size(); ++i) {
        if (!key[i]) continue;
        ++keys;
        shown += fmt::format(" frame {}: {:.1f} dB after {:.1f} dB;", i, psnr[i], psnr[i - 1]);
        EXPECT_GE(psnr[i], psnr[i - 1] - 0.5) << "key frame " << i;
    }
    EXPECT_GE(keys, 2u);
    for (double p : psnr) EXPECT_GT(p, 30.0);
    std::printf("key frames:%s\n", shown.c_str());
}

// The pictures of `file` as ffmpeg decodes them, one digest each, and whether it said nothing else.
std::pair<std::vector<std::string>, bool> picture_digests(const std::filesystem::path& file) {
    const std::string out = testing::run_command("ffmpeg -v error -i '" + file.string() +
                                                 "' -map 0:v -fps_mode passthrough -f framemd5 - 2>&1");
    std::vector<std::string> digests;
    bool clean = true;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto comma = line.rfind(',');
        if (comma == std::string::npos || line.size() - comma != 34) clean = false;
        else digests.push_back(line.substr(comma + 2));
    }
    return {digests, clean};
}

// A section cut anywhere, as a kill leaves it: its join is nothing at all (cut before its first
// whole fragment) or the first pictures it recorded, never fewer than a shorter cut gave, decoded
// without a complaint.
TEST(Recording, SectionsCutAnywhereJoinToTheirFirstPictures) {
    const auto dir = scratch_dir();
    const auto whole = dir / "whole.mp4";
    testing::make_media("videotestsrc num-buffers=90 pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! "
                        "x264enc tune=zerolatency speed-preset=superfast key-int-max=60 ! "
                        "video/x-h264,profile=baseline ! mp4mux name=mux fragment-duration=250 ! filesink name=output "
                        "audiotestsrc num-buffers=140 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! "
                        "avenc_aac ! aacparse ! mux.",
                        whole);
    const auto [all, whole_clean] = picture_digests(whole);
    ASSERT_TRUE(whole_clean);
    ASSERT_EQ(all.size(), 90u);
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::size_t> cuts{0, 8, 100, bytes.size() - 1, bytes.size()};
    std::mt19937 random(20261229);
    for (int i = 0; i < 60; ++i) cuts.push_back(std::uniform_int_distribution<std::size_t>(0, bytes.size())(random));
    std::sort(cuts.begin(), cuts.end());
    std::size_t before = 0, empty = 0;
    for (std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        const auto section = dir / "cut.mp4", joined = dir / "joined.mp4";
        std::ofstream(section, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(cut));
        std::filesystem::remove(joined);
        auto merged = merge_section_files({section}, joined);
        if (!merged) {
            EXPECT_EQ(merged.error().message, "No recording segments to merge.");
            EXPECT_EQ(before, 0u) << "a longer cut holds nothing where a shorter one held pictures";
            EXPECT_FALSE(std::filesystem::exists(joined));
            ++empty;
            continue;
        }
        const auto [pictures, clean] = picture_digests(joined);
        EXPECT_TRUE(clean) << "ffmpeg decodes the join without a complaint";
        ASSERT_LE(pictures.size(), all.size());
        EXPECT_TRUE(std::equal(pictures.begin(), pictures.end(), all.begin())) << "the first pictures recorded";
        EXPECT_GE(pictures.size(), before);
        EXPECT_EQ(sample_descriptions(joined, "vide"), 1u);
        before = pictures.size();
    }
    EXPECT_EQ(before, all.size()) << "the whole section joins to all its pictures";
    EXPECT_GT(empty, 0u);
    EXPECT_LT(empty, cuts.size() / 2);
}

TEST(Recording, SectionsWithoutAudioMergeAndMismatchedSectionsAreRefused) {
    const auto dir = scratch_dir();
    testing::make_media(testing::mp4_description(320, 240, 20), dir / "a.mp4");
    testing::make_media(testing::mp4_description(320, 240, 25), dir / "b.mp4");
    testing::make_media(testing::mp4_description(320, 240, 20, 48000, 2), dir / "with-audio.mp4");
    testing::make_media(testing::mp4_description(322, 240, 20), dir / "wider.mp4");
    auto merged = merge_section_files({dir / "a.mp4", dir / "b.mp4"}, dir / "merged.mp4");
    ASSERT_TRUE(merged.ok()) << merged.error().chain();
    EXPECT_FALSE(merged->has_audio);
    EXPECT_NEAR(merged->video.duration_seconds, 1.5, 0.02);
    EXPECT_EQ(merge_section_files({dir / "a.mp4", dir / "with-audio.mp4"}, dir / "x.mp4").error().message,
              "The Linux recording contains unexpected media tracks.");
    EXPECT_EQ(merge_section_files({dir / "a.mp4", dir / "wider.mp4"}, dir / "y.mp4").error().message,
              "The finalized recording has invalid dimensions.");
    EXPECT_FALSE(std::filesystem::exists(dir / "x.mp4"));
    for (auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".vexo-media-", 0), std::string::npos);
}

TEST(Recording, StopBeforeAnyFrameAndCancelLeaveNothing) {
    const auto dir = scratch_dir();
    {
        auto [sender, receiver] = make_frame_queue();
        auto encoder = start_linux_encoder(config_with_audio(false), dir / "empty.mp4", std::move(receiver));
        ASSERT_TRUE(encoder.ok()) << encoder.error().chain();
        sender.reset();  // the capture source ended without a picture
        EXPECT_EQ(encoder->wait_recording_started(10s), std::nullopt);  // never started
        auto joined = join_encoder_worker(std::move(*encoder));
        ASSERT_FALSE(joined.ok());
        EXPECT_EQ(joined.error().message, "The Linux recorder produced no video frames.");
    }
    {
        auto [sender, receiver] = make_frame_queue();
        auto encoder = start_linux_encoder(config_with_audio(false), dir / "cancelled.mp4", std::move(receiver));
        ASSERT_TRUE(encoder.ok());
        sender.try_send(Frame(320 * 240 * 4, 0x80));
        encoder->cancel();
        auto joined = join_encoder_worker(std::move(*encoder));
        ASSERT_FALSE(joined.ok());
        EXPECT_EQ(joined.error().message, kRecordingCancelled);
    }
    {
        auto [sender, receiver] = make_frame_queue();
        auto encoder = start_linux_encoder(config_with_audio(false), dir / "resized.mp4", std::move(receiver));
        ASSERT_TRUE(encoder.ok());
        sender.try_send(Frame(16));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(encoder->last_error(), "The Linux capture frame size changed during recording.");
        EXPECT_EQ(join_encoder_worker(std::move(*encoder)).error().message,
                  "The Linux capture frame size changed during recording.");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// A section whose sound output is suspended while it records fails, and keeps every frame up to
// the failure: its file, rewritten by the merge, is at least as long as what was recorded before.
TEST(Recording, SectionWhoseSoundOutputIsSuspendedKeepsWhatItRecorded) {
    const auto dir = scratch_dir();
    const std::string sink = testing::run_command("pactl get-default-sink | tr -d '\\n'");
    auto [sender, receiver] = make_frame_queue();
    auto encoder = start_linux_encoder(EncoderConfig{std::nullopt, 320, 240, 2'000'000, true, false, 30},
                                       dir / "suspended.mp4", std::move(receiver));
    ASSERT_TRUE(encoder.ok()) << encoder.error().chain();
    std::atomic<bool> feeding{true};
    std::thread feeder([&, sender = std::move(sender)]() mutable {
        for (std::uint8_t n = 0; feeding; ++n) {
            sender.try_send(Frame(320 * 240 * 4, n));
            std::this_thread::sleep_for(33ms);
        }
    });
    const auto started = encoder->wait_recording_started(20s);
    ASSERT_TRUE(started.has_value());
    std::this_thread::sleep_until(*started + 2s);
    const double before = std::chrono::duration<double>(std::chrono::steady_clock::now() - *started).count();
    testing::run_command("pactl suspend-sink " + sink + " 1");
    for (int i = 0; i < 300 && !encoder->last_error(); ++i) std::this_thread::sleep_for(100ms);
    testing::run_command("pactl suspend-sink " + sink + " 0");
    feeding = false;
    feeder.join();
    EXPECT_EQ(encoder->last_error(), std::string(kAudioStopped));
    SectionOutcome outcome = finish_encoder_worker(std::move(*encoder));
    ASSERT_TRUE(outcome.failure.has_value());
    ASSERT_TRUE(outcome.file.has_value());
    auto merged = merge_section_files({*outcome.file}, dir / "saved.mp4");
    ASSERT_TRUE(merged.ok()) << merged.error().chain();
    EXPECT_GE(merged->video.duration_seconds, before - 0.3);
    EXPECT_TRUE(verify_finalized_mp4(dir / "saved.mp4", 320, 240, true).ok());
}

// Sources as the recording flow writes them: asynchronous operations on the program's runtime.
CaptureSource source_returning(MediaResult<void> (*body)(const std::atomic<bool>&)) {
    return [body](FrameSender, const std::atomic<bool>& stop) -> fw::Task<MediaResult<void>> {
        co_return body(stop);
    };
}

TEST(Recording, CaptureBackendReportsItsFailureOnceAndRefusesInPlacePause) {
    auto runtime = std::move(fw::Runtime::start()).value();
    auto [sender, receiver] = make_frame_queue();
    auto failing = start_linux_recorder(*runtime, source_returning([](const std::atomic<bool>&) -> MediaResult<void> {
        return err(media_error("The X11 capture worker failed", media_error("inner detail")));
    }), std::move(sender));
    ASSERT_TRUE(failing.ok());
    auto& backend = **failing;
    for (int i = 0; i < 100 && !backend.status(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(backend.status(), "The X11 capture worker failed");  // the outer message only
    EXPECT_EQ(backend.stop().error().message, "The X11 capture worker failed");
    EXPECT_EQ(backend.stop().error().message, "The X11 capture worker failed");  // joined once, text kept
    EXPECT_EQ(backend.pause().error().message, "This capture backend does not support in-place pause.");
    EXPECT_EQ(backend.resume().error().message, "This capture backend does not support in-place resume.");

    // A source that waits on the runtime's timers until the stop records nothing.
    auto [s2, r2] = make_frame_queue();
    auto stopped = start_linux_recorder(
        *runtime,
        [](FrameSender, const std::atomic<bool>& stop) -> fw::Task<MediaResult<void>> {
            while (!stop) (void)co_await fw::sleep_for(5ms);
            co_return MediaResult<void>{};
        },
        std::move(s2));
    EXPECT_TRUE((*stopped)->stop().ok());
    EXPECT_EQ((*stopped)->status(), std::nullopt);

    auto [s3, r3] = make_frame_queue();
    auto ended = start_linux_recorder(
        *runtime, source_returning([](const std::atomic<bool>&) -> MediaResult<void> { return {}; }), std::move(s3));
    for (int i = 0; i < 100 && !(*ended)->status(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ((*ended)->status(), "The Linux capture stream ended unexpectedly.");
    EXPECT_EQ((*ended)->stop().error().message, "The Linux capture stream ended unexpectedly.");

    // A panic inside the source ends only that section.
    auto [s4, r4] = make_frame_queue();
    auto panicking = start_linux_recorder(
        *runtime, source_returning([](const std::atomic<bool>&) -> MediaResult<void> { panic("capture exploded"); }),
        std::move(s4));
    EXPECT_EQ((*panicking)->stop().error().message, kRecorderWorkerPanicked);
    fw::Runtime& rt = *runtime;

    // The X11 source itself runs its pipeline on the blocking pool and ends with the stop.
    auto [s6, r6] = make_frame_queue();
    auto x11 = start_linux_recorder(
        rt,
        [&rt](FrameSender frames, const std::atomic<bool>& stop) {
            return run_x11_capture(rt, kXvfb, {0, 0, 64, 64}, false, std::move(frames), stop);
        },
        std::move(s6));
    FrameQueue::Received first = r6.receive(5s);
    EXPECT_EQ(first.status, FrameQueue::RecvStatus::frame);
    EXPECT_EQ(first.frame.size(), 64u * 64u * 4u);
    EXPECT_TRUE((*x11)->stop().ok());
}

}  // namespace
}  // namespace vexo::media
