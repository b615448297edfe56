// media-probe: the media core from the command line, for black-box checks.
//   media-probe probe FILE                          width, height and duration as JSON
//   media-probe verify FILE WIDTH HEIGHT audio|silent
//   media-probe record OUT SECONDS X Y W H [--audio] [--mic DEVICE-ID] [--fps N] [--bitrate BPS]
//                                                   (SECONDS from the clock start; prints the start loss)
//   media-probe merge OUT SECTION...
//   media-probe frames FILE                         decoded frames and how many differ from the one before
// Errors go to standard error with the whole cause chain; the exit status is 1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "framework/base/log.h"

#include "vexo/src/media/linux_media.h"
#include "vexo/src/media/linux_media_merge.h"
#include "vexo/tools/media-probe/record_section.h"
#include "vexo/tools/media-probe/recording_check.h"

namespace {

using namespace vexo::media;

int fail(const MediaError& error) {
    fmt::print(stderr, "Error: {}\n", error.chain());
    return 1;
}

int usage() {
    std::fputs("usage: media-probe probe FILE | verify FILE W H audio|silent | "
               "record OUT SECONDS X Y W H [--audio] [--mic ID] [--fps N] [--bitrate BPS] | merge OUT SECTION... | "
               "frames FILE\n",
               stderr);
    return 2;
}

int probe(const char* file) {
    auto info = probe_media_info(file);
    if (!info) return fail(media_error("The media file could not be probed."));
    std::string duration = info->duration_seconds ? fmt::format("{:.6f}", *info->duration_seconds) : "null";
    fmt::print("{{\"width\":{},\"height\":{},\"durationSeconds\":{}}}\n", info->width, info->height, duration);
    return 0;
}

int verify(char** argv) {
    auto r = verify_finalized_mp4(argv[0], std::strtoul(argv[1], nullptr, 10), std::strtoul(argv[2], nullptr, 10),
                                  std::string_view(argv[3]) == "audio");
    if (!r) return fail(r.error());
    fmt::print("{{\"width\":{},\"height\":{},\"durationSeconds\":{:.6f}}}\n", r->width, r->height, r->duration_seconds);
    return 0;
}

int record(int argc, char** argv) {
    if (argc < 6) return usage();
    EncoderConfig config;
    SelectionRect selection{std::atof(argv[2]), std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5])};
    config.width = static_cast<std::int64_t>(selection.width);
    config.height = static_cast<std::int64_t>(selection.height);
    config.bitrate = 8'000'000;
    for (int i = 6; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--audio") config.system_audio = true;
        else if (a == "--mic" && i + 1 < argc) { config.microphone = true; config.microphone_device_id = argv[++i]; }
        else if (a == "--mic-default") config.microphone = true;
        else if (a == "--fps" && i + 1 < argc) config.fps = static_cast<std::uint32_t>(std::atoi(argv[++i]));
        else if (a == "--bitrate" && i + 1 < argc) config.bitrate = std::atoll(argv[++i]);
        else return usage();
    }
    // The X11 screen as the capture sees it: the root window at the origin, scale 1.
    X11DisplayGeometry display{0, 0, 0, 0, 1.0};
    if (const char* size = std::getenv("MEDIA_PROBE_SCREEN")) {
        std::sscanf(size, "%ux%u", &display.width, &display.height);
    } else {
        display.width = 1920;
        display.height = 1080;
    }
    auto length = std::chrono::milliseconds(static_cast<long>(std::atof(argv[1]) * 1000));
    auto runtime = vexo::fw::Runtime::start();
    if (!runtime) return fail(media_error("the asynchronous runtime could not start: " + runtime.error()));
    auto r = record_x11_section(*runtime.value(), display, selection, config, argv[0], length);
    if (!r) return fail(r.error());
    fmt::print("{{\"startLossMs\":{:.1f}}}\n", std::chrono::duration<double, std::milli>(r->start_loss).count());
    return 0;
}

int frames(const char* file) {
    auto r = decode_pictures(file);
    if (!r) return fail(r.error());
    fmt::print("{{\"frames\":{},\"distinct\":{}}}\n", r->frames, r->distinct);
    return 0;
}

int merge(int argc, char** argv) {
    std::vector<std::filesystem::path> sections(argv + 1, argv + argc);
    auto r = merge_section_files(sections, argv[0]);
    if (!r) return fail(r.error());
    fmt::print("{{\"sections\":{},\"hasAudio\":{},\"durationSeconds\":{:.6f}}}\n", r->sections, r->has_audio,
               r->video.duration_seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // VEXO_LOG=vexo_lib::linux_media=debug shows the recorder's state changes.
    vexo::log::init_from_env();
    if (argc < 3) return usage();
    std::string_view command = argv[1];
    if (command == "probe") return probe(argv[2]);
    if (command == "verify" && argc == 6) return verify(argv + 2);
    if (command == "record") return record(argc - 2, argv + 2);
    if (command == "frames") return frames(argv[2]);
    if (command == "merge" && argc >= 4) return merge(argc - 2, argv + 2);
    return usage();
}
