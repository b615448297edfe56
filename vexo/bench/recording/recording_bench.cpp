// What the user waits for after Stop: three finished 20 s 1080p30 sections (H.264 and AAC, as
// the recorder writes them) merged, checked, staged for recovery and imported into a library,
// against ffmpeg in a process of its own joining the same three files with `-f concat`: once doing
// the same user-visible work (video copied, the sound encoded again to AAC as one track, the file
// written into the library folder and flushed to disk), and once as a bare `-c copy` join.
// Prints the median of five runs of each and the ratios.
//
//   recording-bench [runs]
#include <gst/gst.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vexo/src/commands/recovery_commands.h"
#include "vexo/src/library/library_location.h"
#include "vexo/src/media/linux_media.h"
#include "vexo/src/media/recording_save.h"
#include "vexo/src/library/library_state.h"

namespace {
namespace fs = std::filesystem;
using namespace vexo;
using Clock = std::chrono::steady_clock;

// Runs a synthetic pipeline to its end and returns once the file is complete. The lengths of
// picture and sound match: 600 frames at 30 fps are 20 s, and 938 buffers of 1024 samples at 48
// kHz are about 20.01 s. The index selects the test pattern, so the three sections differ in
// content. A failure ends the whole process with status 2, since no timing makes sense without the
// inputs.
void make_section(const fs::path& path, int index) {
    const std::string description =
        "videotestsrc num-buffers=600 pattern=" + std::to_string(index % 3 == 0 ? 0 : index % 3 == 1 ? 18 : 13) +
        " ! video/x-raw,width=1920,height=1080,framerate=30/1 ! x264enc speed-preset=ultrafast bitrate=16000 "
        "key-int-max=60 ! video/x-h264,profile=baseline ! mp4mux name=mux ! filesink name=output "
        "audiotestsrc num-buffers=938 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! avenc_aac "
        "bitrate=192000 ! aacparse ! mux.";
    auto pipeline = media::launch_pipeline(description, "bench section");
    if (!pipeline || !media::set_element_location(*pipeline, "output", path) || !pipeline->set_state(GST_STATE_PLAYING))
        std::exit(2);
    // The MP4 index is written when the muxer sees end of stream, so leaving before that would
    // give a file that can't be read.
    auto bus = media::pipeline_bus(*pipeline);
    if (!bus || !media::wait_pipeline_eos(bus->get(), 120, "bench section")) std::exit(2);
}

// Takes a copy, so the caller's vector keeps its run order. The vector must not be empty; with an
// even count the upper of the two middle values is taken, for example index 2 of 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Starts a program, found through PATH, and blocks until it ends. Gives its exit status, 127 when
// it couldn't be executed, or -1 when a signal ended it.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow from the strings in argv, which outlive the exec call; execvp needs the
    // closing null.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stderr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that isn't a number, zero and negative values all become one run, so the medians have
    // at least one value.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    gst_init(nullptr, nullptr);
    std::string templ = (fs::temp_directory_path() / "vexo-recording-bench-XXXXXX").string();
    // mkdtemp fills in the X's inside the string itself. TMPDIR is then pointed at the new folder,
    // which ffmpeg inherits.
    const fs::path dir = ::mkdtemp(templ.data());
    ::setenv("TMPDIR", dir.c_str(), 1);
    std::vector<fs::path> sections;
    for (int i = 0; i < 3; ++i) {
        sections.push_back(dir / ("section-" + std::to_string(i) + ".mp4"));
        make_section(sections.back(), i);
    }
    // The stream is a temporary, so the list is flushed and closed at the end of this statement,
    // before ffmpeg reads it.
    std::ofstream(dir / "list.txt") << "file '" << sections[0].string() << "'\nfile '" << sections[1].string()
                                    << "'\nfile '" << sections[2].string() << "'\n";

    auto handle = core::load_library_handle(dir / "config", dir / "data" / "vexo");
    if (!handle.ok()) return 2;
    LibraryState state(std::move(handle).value(), dir / "recovery");
    core::RecordingRecoveryLocks locks;

    std::vector<double> ours, theirs, peer_same_work;
    const fs::path library_folder = dir / "data" / "vexo" / "Assets";
    fs::create_directories(library_folder);
    for (int r = 0; r < runs; ++r) {
        // The import takes the sections: each run gets its own copies, made before the clock starts.
        std::vector<fs::path> copies;
        for (const auto& s : sections) {
            copies.push_back(dir / ("run-" + std::to_string(r) + "-" + s.filename().string()));
            fs::copy_file(s, copies.back(), fs::copy_options::overwrite_existing);
        }
        ::sync();
        // The sync just before keeps the writing back of the fresh copies out of the measured
        // time.
        auto t0 = Clock::now();
        auto saved = recording_save::import_finished_recording(state, locks, copies, false, {});
        ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!saved.ok()) {
            std::fprintf(stderr, "import failed: %s\n", saved.error().message.c_str());
            return 1;
        }
        ::sync();
        const fs::path out = dir / ("ffmpeg-" + std::to_string(r) + ".mp4");
        t0 = Clock::now();
        // `-safe 0` lets the concat demuxer accept the absolute paths in the list.
        const int code = run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                              (dir / "list.txt").string(), "-c", "copy", out.string()});
        theirs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (code != 0) {
            std::fprintf(stderr, "ffmpeg failed (%d)\n", code);
            return 1;
        }
        fs::remove(out);

        ::sync();
        const fs::path item = library_folder / ("ffmpeg-" + std::to_string(r) + ".mp4");
        t0 = Clock::now();
        const int same = run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                              (dir / "list.txt").string(), "-c:v", "copy", "-c:a", "aac", "-b:a", "192k",
                              item.string()});
        // fsync works on the file, not on the descriptor that wrote it, so a read-only one opened
        // after ffmpeg has exited is enough. It stays inside the timed part.
        const int fd = ::open(item.c_str(), O_RDONLY | O_CLOEXEC);
        const bool flushed = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        peer_same_work.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (same != 0 || !flushed) {
            std::fprintf(stderr, "ffmpeg with the sound encoded again failed (%d)\n", same);
            return 1;
        }
        fs::remove(item);
    }
    // b is the bare join and c the run with the same work, hence the print order a, c, b.
    const double a = median(ours), b = median(theirs), c = median(peer_same_work);
    std::printf("60 s 1080p30 in three sections, median of %d runs\n", runs);
    std::printf("  vexo  stop to library item (merge, check, recovery copy, import):     %.3f s\n", a);
    std::printf("  ffmpeg -f concat, video copied, sound to AAC, into the library, fsync: %.3f s\n", c);
    std::printf("  ffmpeg -f concat -c copy (join only, one process):                     %.3f s\n", b);
    // Below 1 means vexo was faster: 0.6 s against 1.2 s prints 0.50.
    std::printf("  ratio vexo / ffmpeg with the same work: %.2f\n", a / c);
    std::printf("  ratio vexo / ffmpeg join only:          %.2f\n", a / b);
    fs::remove_all(dir);
    return 0;
}
