// The child processes of local recognition: the runtime and Tesseract, each in a process group of
// its own on pipes or unnamed files, and the Japanese engines kept waiting for their next image.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexo/src/recognition/local_ocr.h"

extern char** environ;

namespace vexo::recognition {

using OcrClock = std::chrono::steady_clock;

// A page of many lines is read in this many bands at most, one engine each.
inline constexpr std::size_t kJapaneseBands = 4;

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int release() { return std::exchange(fd, -1); }
};

// A started child, leader of its own process group. Until it is reaped its pid stays reserved, so
// the group can be killed by that id without hitting a stranger.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { kill_and_reap(); }

    // stdin/stdout as given (-1: the null device), stderr the null device, `extra` (when given) as
    // descriptor 3, every other descriptor closed, `cwd` when not empty.
    Result<void, int> start(const std::filesystem::path& program, const std::vector<std::string>& args, int in,
                            int out, const std::filesystem::path& cwd, char* const* env = environ, int extra = -1);
    // Sleeps for `most`, or less when the child ends or `also` turns readable first.
    void wait_a_while(OcrClock::duration most, int also = -1);
    // Whether the child has ended (not yet reaped); the error number when asking fails.
    Result<bool, int> ended();
    // Kills what is left of the group and reaps the leader; its raw wait status.
    int kill_and_reap();
    pid_t pid() const { return pid_; }

private:
    Fd exit_fd_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Unicode White_Space trimmed lines, empty ones dropped, joined with "\n".
std::string clean_lines(std::string_view text);

// A Tesseract started on two pipes, the write end of its input and the read end of its output ours.
// Started ahead of its image, it loads its model and then waits on its input.
struct StartedTesseract {
    std::filesystem::path program;
    std::vector<std::string> args;
    Child child;
    Fd input, output;
};

Result<std::unique_ptr<StartedTesseract>, LocalOcrFault> start_tesseract(const std::filesystem::path& program,
                                                                         const std::vector<std::string>& args);
// Gives the started Tesseract `image`, and its raw output once it ends; the child is reaped whatever
// comes of it.
Result<std::string, LocalOcrFault> finish_tesseract(StartedTesseract& started, std::string_view image,
                                                    std::chrono::milliseconds limit, const std::atomic<bool>* stop);

// The live engine of `standby` waiting with these arguments, taken from it; none when there is none
// or the one there has died.
std::unique_ptr<StartedTesseract> take_waiting(JapaneseStandby& standby, const std::filesystem::path& program,
                                               const std::vector<std::string>& args);
// Leaves `count` engines of `standby` waiting with these arguments: as many as the reading that ends
// used at once, the ones waiting already kept and the rest started; none while another reading
// starts its own.
void refill_waiting(JapaneseStandby& standby, const std::filesystem::path& program,
                    const std::vector<std::string>& args, std::size_t count);

using LineSink = std::function<void(const RuntimeRegion&)>;
// The runtime's JSON line. `on_line` sees each region as soon as the runtime has read it, in no set
// order, on this thread.
Result<std::string, LocalOcrFault> run_runtime_line(const std::filesystem::path& program, std::string_view image,
                                                    const std::optional<std::filesystem::path>& resources,
                                                    std::chrono::milliseconds limit, const LineSink& on_line = {});

}  // namespace vexo::recognition
