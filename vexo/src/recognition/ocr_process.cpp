/*
 * Runs two recognisers as child processes, Tesseract and vexo-ocr, and turns their output into
 * text or a fault. Both go through Child, which gives the process its own group, so that one kill
 * also reaches helpers left in it. Tesseract gets its image through a pipe, with one thread
 * writing and one reading while the caller watches for failure, stop, end and time limit. vexo-ocr
 * works on unnamed files from a temporary folder and can report lines early on descriptor 3. The
 * standby keeps Tesseracts started but without an image, and its keeper thread kills those that
 * wait too long.
 */
#include "vexo/src/recognition/ocr_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "framework/base/log.h"
#include "framework/base/thread_name.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/temporary.h"
#include "vexo/src/library/library.h"
#include "vexo/src/util/utf8.h"

namespace vexo::recognition {
namespace fs = std::filesystem;
namespace {

using Clock = OcrClock;

constexpr std::string_view kModelFiles[] = {"PP-OCRv6_small_det.onnx", "PP-OCRv6_small_rec.onnx",
                                            "ppocr_keys_v6_small.txt"};
constexpr std::string_view kTessLanguages[] = {"eng", "chi_sim", "jpn"};
constexpr const char* kTessFolders[] = {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                                        "/usr/share/tesseract-ocr/tessdata", "/usr/share/tessdata",
                                        "/usr/local/share/tessdata"};
// The longest pause between two looks at the child. Its end wakes the wait earlier, but the stop
// and failure flags have no descriptor to wake it, so they are noticed within about this time.
constexpr auto kPollInterval = std::chrono::milliseconds(25);

}  // namespace

// A negative in or out becomes /dev/null; a non-negative extra becomes descriptor 3 of the child.
// The error is an errno value. The caller's descriptors stay open here, so the caller has to close
// its copies.
Result<void, int> Child::start(const fs::path& program, const std::vector<std::string>& args, int in, int out,
                               const fs::path& cwd, char* const* env, int extra) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 does not inherit close-on-exec, so descriptors opened with O_CLOEXEC
    // still reach the child under their new numbers.
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (extra >= 0) posix_spawn_file_actions_adddup2(&actions, extra, 3);
    // File actions run in the order they were added. Closing has to follow the copies, or it would
    // take their source descriptors away first.
    posix_spawn_file_actions_addclosefrom_np(&actions, extra >= 0 ? 4 : 3);
    // From here on relative paths among the arguments are resolved in this folder; the vexo-ocr
    // call relies on that for its models and its input.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A fresh group, and the default signal dispositions and mask whatever the caller's are.
    sigset_t none, all;
    // Both the signal mask and ignored signals survive an exec, so without these settings the
    // child would inherit whatever the calling thread had blocked or the process ignored.
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Zero makes the child's pid the id of its new group, which the negative pid in kill_and_reap
    // depends on.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    std::string prog = program.string();
    argv.push_back(prog.data());
    // argv needs writable strings, so the arguments are copied; the copy and prog have to live
    // until posix_spawn returns.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns the error number itself; errno is not the place to look.
    int rc = posix_spawn(&pid_, prog.c_str(), &actions, &attr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        pid_ = -1;
        return err(rc);
    }
    // Readable once the child ends: a wait wakes then rather than at its next poll.
    exit_fd_.reset();
    // If the call fails this is -1, which poll ignores: waits then last their full time, and the
    // callers still find the end by polling.
    exit_fd_.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    return {};
}

void Child::wait_a_while(Clock::duration most, int also) {
    // Rounded up, since 0.4 ms left would otherwise become 0 and make the caller's loop spin.
    // Clamped at zero, since poll takes a negative timeout as waiting without end.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(most, Clock::duration::zero()));
    // poll skips negative descriptors, so also may be -1. Its result is ignored because the
    // callers look at the real state after each wait.
    pollfd p[2] = {{exit_fd_.fd, POLLIN, 0}, {also, POLLIN, 0}};
    (void)::poll(p, 2, static_cast<int>(ms.count()));
}

Result<bool, int> Child::ended() {
    siginfo_t info{};
    while (true) {
        // WNOWAIT leaves the ended child unreaped. Its pid therefore cannot be reused yet, and
        // kill_and_reap can still address the group without hitting a stranger. While the child
        // runs, the call succeeds with si_pid at 0, so the comparison gives false.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid_;
        if (errno != EINTR) return err(errno);
    }
}

int Child::kill_and_reap() {
    // A repeated call gives the stored status. The guard also matters for the kill below: with
    // pid_ at -1 it would address process 1, and with 0 the caller's own group.
    if (pid_ <= 0) return status_;
    ::kill(-pid_, SIGKILL);
    // A child that had already ended keeps its own exit status despite the kill, so callers use
    // this for the normal end as well. The value is the raw wait status; 0 means an exit with code
    // 0.
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    status_ = status;
    pid_ = -1;
    exit_fd_.reset();
    return status_;
}

// Unicode White_Space trimmed lines, empty ones dropped, joined with "\n".
std::string clean_lines(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    // Running up to and including the size lets a last line without a newline count. For example "
    // a \n\n b" gives "a\nb".
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = core::trim_white_space(text.substr(start, end - start));
        if (!line.empty()) {
            if (!out.empty()) out += '\n';
            out += line;
        }
        start = end + 1;
    }
    return out;
}

namespace {

bool regular_file(const fs::path& p) {
    struct stat st {};
    // stat follows symbolic links, so a model or language file that is a link to a regular file is
    // accepted.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The descriptor of a file with no name in the temporary folder.
Result<int, LocalOcrFault> open_unnamed_temp() {
    auto made = core::create_temporary(core::temporary_folder(), {.prefix = "vexo-ocr-io-", .unnamed = true});
    if (!made) return err(LocalOcrFault::system(made.error().code));
    // Ownership goes to the caller, which has to wrap or close the descriptor.
    return made->fd.release();
}

// A write that makes no progress is EIO here.
Result<void, int> write_all(int fd, std::string_view bytes) {
    if (const int e = core::write_all(fd, bytes); e != 0) return err(e > 0 ? e : EIO);
    return {};
}

// The environment with the thread settings vexo-ocr wants from its start (idle pool threads that
// sleep, no threads of the unused BLAS). Given here, it need not start itself a second time to set
// them; values of the user's own are kept.
std::vector<std::string> runtime_environment() {
    std::vector<std::string> env;
    bool wait_policy = false, blas_threads = false;
    for (char** e = environ; *e; ++e) {
        // The match includes the equals sign, so a variable the user set to an empty value also
        // counts as set and is left alone.
        const std::string_view entry(*e);
        wait_policy = wait_policy || entry.starts_with("OMP_WAIT_POLICY=");
        blas_threads = blas_threads || entry.starts_with("OPENBLAS_NUM_THREADS=");
        env.emplace_back(entry);
    }
    if (!wait_policy) env.emplace_back("OMP_WAIT_POLICY=passive");
    if (!blas_threads) env.emplace_back("OPENBLAS_NUM_THREADS=1");
    return env;
}

// Tesseract's OpenMP threads contend for busy cores: with every core taken a selection then takes
// tens of seconds, past the time limit, where one thread reads it in about one.
std::vector<std::string> tesseract_environment() {
    std::vector<std::string> env = runtime_environment();
    if (!std::getenv("OMP_THREAD_LIMIT")) env.emplace_back("OMP_THREAD_LIMIT=1");
    return env;
}

Result<fs::path, LocalOcrFault> make_work_folder() {
    std::string folder_name =
        (core::temporary_folder() / (core::prefix_with_pid(kOcrWorkFolderPrefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X in this very buffer and creates the folder with access for its
    // owner alone, so the string holds the real name afterwards.
    if (!::mkdtemp(folder_name.data())) return err(LocalOcrFault::system(errno));
    return fs::path(folder_name);
}

struct RemoveFolder {
    fs::path path;
    ~RemoveFolder() {
        // The form with an error code is needed because a destructor must not throw; a folder that
        // cannot be removed is left behind silently.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

Result<void, LocalOcrFault> copy_model(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, ec);
    if (ec) return err(LocalOcrFault::system(ec.value()));
    return {};
}

}  // namespace

LocalOcrFault LocalOcrFault::system(int error_number) {
    LocalOcrFault fault(LocalOcrError::system);
    fault.error_number_ = error_number;
    return fault;
}

LocalOcrFault LocalOcrFault::with_detail(LocalOcrError code, std::string detail) {
    LocalOcrFault fault(code);
    fault.detail_ = std::move(detail);
    return fault;
}

std::string LocalOcrFault::text() const {
    // A system error takes its wording from the error number. Otherwise a detail, if there is one,
    // replaces the fixed message of the code.
    if (code_ == LocalOcrError::system) return std::system_category().message(error_number_);
    if (!detail_.empty()) return detail_;
    return std::string(message(code_));
}

Result<void, int> write_child_stdin(std::string_view image, int fd, std::atomic<bool>& failed) {
    // A reader that went away must give EPIPE here, not end the program: SIGPIPE of a write goes to
    // the writing thread, so it is blocked on this one and any pending one taken before leaving.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    // The descriptor is closed after success and failure alike. Closing is what signals the end of
    // input; a child reading up to it would otherwise go on waiting.
    auto result = write_all(fd, image);
    ::close(fd);
    if (!result) {
        const timespec zero{};
        // A SIGPIPE still pending when the old mask returns would be delivered then, so it is
        // taken here with a zero timeout, which does not wait if there is none.
        while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {}
        // Wakes no one by itself; the loop in finish_tesseract reads the flag on its next turn and
        // gives up before the time limit.
        failed.store(true);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return result;
}

Result<std::string, LocalOcrFault> read_child_stdout(int fd, std::atomic<bool>& failed) {
    std::string out;
    bool broken = false;
    // This runs as the body of a thread, where an exception that escaped would end the whole
    // program. Running out of memory therefore becomes an ordinary failure.
    try {
        auto read = core::read_fd(fd, kTesseractOutputLimit);
        if (read) out = std::move(read.value());
        else broken = true;
    } catch (const std::bad_alloc&) {
        broken = true;
    }
    ::close(fd);
    if (broken || out.size() > kTesseractOutputLimit) {
        failed.store(true);
        return err(LocalOcrError::output_unreadable);
    }
    return out;
}

std::optional<std::string_view> first_json_line(std::string_view output) {
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        // The brace has to be the first character of the line, so messages and indented text are
        // passed over: "loading\n{...}\n" gives the second line. The view points into output and
        // is valid as long as that is.
        if (end > start && output[start] == '{') return output.substr(start, end - start);
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<TessdataChoice> find_tessdata() {
    std::vector<fs::path> candidates;
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    // A folder set by the user replaces the standard ones instead of going ahead of them; an empty
    // value counts as not set.
    if (prefix && *prefix) candidates.emplace_back(prefix);
    else candidates.assign(std::begin(kTessFolders), std::end(kTessFolders));
    for (const auto& folder : candidates) {
        std::string langs;
        for (auto lang : kTessLanguages) {
            if (!regular_file(folder / (std::string(lang) + ".traineddata"))) continue;
            if (!langs.empty()) langs += '+';
            langs += lang;
        }
        // The first folder with at least one of the languages wins, even if a later one has more.
        // With eng and jpn present the result is "eng+jpn", in the order of the table.
        if (!langs.empty()) return TessdataChoice{folder, langs};
    }
    return std::nullopt;
}

Result<std::string, LocalOcrFault> run_tesseract_ocr(std::string_view image) {
    return run_tesseract_program("/usr/bin/tesseract", image, kOcrChildLimit);
}

Result<std::string, LocalOcrFault> run_tesseract_program(const fs::path& program, std::string_view image,
                                                         std::chrono::milliseconds limit) {
    auto data = find_tessdata();
    if (!data) {
        return err(LocalOcrError::language_pack_missing);
    }
    return run_tesseract_child(program, image, limit,
                               {"stdin", "stdout", "--tessdata-dir", data->folder.string(), "-l", data->languages,
                                "--psm", "11"});
}

Result<std::string, LocalOcrFault> run_tesseract_child(const fs::path& program, std::string_view image,
                                                       std::chrono::milliseconds limit,
                                                       const std::vector<std::string>& args, const std::atomic<bool>* stop) {
    auto text = run_tesseract_raw(program, image, limit, args, stop);
    if (!text) return err(std::move(text).error());
    // The cleaning happens here; callers of run_tesseract_raw get the text as Tesseract wrote it.
    return clean_lines(text.value());
}

// Starts Tesseract without an image. It sits waiting on its standard input until finish_tesseract
// writes one, which is what allows an engine to be started ahead and kept in the standby.
Result<std::unique_ptr<StartedTesseract>, LocalOcrFault> start_tesseract(const fs::path& program,
                                                                         const std::vector<std::string>& args) {
    auto started = std::make_unique<StartedTesseract>();
    int in[2], out[2];
    // Close-on-exec keeps a program started by another thread from inheriting the write end; while
    // that copy lived, this Tesseract would see no end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0) return err(LocalOcrError::pipe_failed);
    Fd in_read(in[0]);
    started->input.fd = in[1];
    if (::pipe2(out, O_CLOEXEC) != 0) return err(LocalOcrError::pipe_failed);
    started->output.fd = out[0];
    // The child's ends belong to this function and close when it returns. A write end left open on
    // this side would keep the output reader from ever seeing the end.
    Fd out_write(out[1]);

    std::vector<std::string> env = tesseract_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (!started->child.start(program, args, in_read.fd, out_write.fd, {}, envp.data())) {
        // Whatever the error number, a failed start is reported as Tesseract missing.
        return err(LocalOcrError::tesseract_missing);
    }
    // The standby compares these two to find an engine that suits a later request.
    started->program = program;
    started->args = args;
    return started;
}

// Gives the started Tesseract `image`, and its raw output once it ends; the child is reaped whatever
// comes of it.
Result<std::string, LocalOcrFault> finish_tesseract(StartedTesseract& started, std::string_view image,
                                                    std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
    Child& child = started.child;
    std::atomic<bool> failed{false};
    // Each result is written by one thread and read here after that thread was joined, so no lock
    // is needed.
    std::optional<Result<void, int>> input_result;
    std::optional<Result<std::string, LocalOcrFault>> output_result;
    std::thread input, output;
    std::optional<LocalOcrError> loop_error;
    // Each pipe end passes to its thread only once the thread exists; until then it is ours to close.
    try {
        // The threads refer to locals of this function, so each way out has to pass the joins
        // below; inside the loop an error therefore breaks and does not return.
        input = std::thread([&, fd = started.input.fd] {
            set_current_thread_name("ocr-input");
            input_result = write_child_stdin(image, fd, failed);
        });
        started.input.release();
        output = std::thread([&, fd = started.output.fd] {
            set_current_thread_name("ocr-output");
            output_result = read_child_stdout(fd, failed);
        });
        started.output.release();
    } catch (const std::system_error&) {
        // If the second thread could not be created, the first is already running. The loop is
        // then skipped, and the kill below breaks its pipe so that it can be joined.
        loop_error = LocalOcrError::worker_failed;
    }

    int status = -1;
    bool reaped = false;
    // The limit runs from handing over the image; time spent waiting in the standby is not
    // counted.
    const auto start = Clock::now();
    while (!loop_error) {
        if (failed.load()) {
            loop_error = LocalOcrError::pipe_failed;
            break;
        }
        if (stop && stop->load()) {
            loop_error = LocalOcrError::stopped;
            break;
        }
        auto ended = child.ended();
        if (!ended) {
            loop_error = LocalOcrError::process_failed;
            break;
        }
        if (*ended) {
            // The kill is wanted even though the child has ended: a helper left in the group could
            // hold the output pipe open and keep the reader from finishing.
            status = child.kill_and_reap();
            reaped = true;
            break;
        }
        const auto elapsed = std::max(Clock::duration::zero(), Clock::now() - start);
        // Tested after the end of the child, so one that finished just as the limit passed still
        // counts.
        if (elapsed >= limit) {
            loop_error = LocalOcrError::timed_out;
            break;
        }
        // Never past the limit: with 10 ms left it waits 10 ms, not 25.
        child.wait_a_while(std::min<Clock::duration>(kPollInterval, limit - elapsed));
    }
    // Killing the group ends both pipes, so the threads finish.
    if (!reaped) child.kill_and_reap();
    if (input.joinable()) input.join();
    if (output.joinable()) output.join();
    // Reported first, since the kill itself produces a bad status and broken pipes that would hide
    // the real cause, such as the time limit.
    if (loop_error) return err(*loop_error);
    if (status != 0) return err(LocalOcrError::recognition_failed);
    if (!input_result || !output_result) return err(LocalOcrError::worker_failed);
    // An exit with code 0 is not enough: a child that stopped reading early leaves part of the
    // image unwritten.
    if (!*input_result) return err(LocalOcrError::pipe_failed);
    if (!*output_result) return err(LocalOcrError::output_unreadable);
    if (!core::is_valid_utf8(output_result->value())) return err(LocalOcrError::invalid_text);
    return std::move(*output_result).value();
}

Result<std::string, LocalOcrFault> run_tesseract_raw(const fs::path& program, std::string_view image,
                                                     std::chrono::milliseconds limit, const std::vector<std::string>& args,
                                                     const std::atomic<bool>* stop) {
    auto started = TRY(start_tesseract(program, args));
    return finish_tesseract(*started, image, limit, stop);
}

// The standby's engines, one per program and arguments, each with the time it is killed.
struct JapaneseStandby::Impl {
    struct Waiting {
        std::unique_ptr<StartedTesseract> engine;
        Clock::time_point expires;
    };
    explicit Impl(std::chrono::milliseconds i) : idle(i) {}

    // The live engine waiting with these arguments, taken from the standby; none when there is none
    // or the one there has died (it is reaped here).
    std::unique_ptr<StartedTesseract> take(const fs::path& program, const std::vector<std::string>& args) {
        std::unique_ptr<StartedTesseract> engine;
        {
            std::lock_guard lock(mutex);
            auto at = find(program, args);
            if (at == engines.end()) return nullptr;
            engine = std::move(at->engine);
            engines.erase(at);
        }
        // Asked without the lock; the engine has already left the list, so no other reading can
        // take it meanwhile.
        auto ended = engine->child.ended();
        if (!ended || *ended) {
            log::debug(kOcrLogTarget, "a waiting Japanese engine had ended; starting another");
            return nullptr;  // reaped as it goes
        }
        return engine;
    }

    // Leaves `count` engines waiting with these arguments: as many as the reading that ends used at
    // once, the ones waiting already kept and the rest started; none while another reading starts its
    // own.
    void refill(const fs::path& program, const std::vector<std::string>& args, std::size_t count) {
        count = std::min(count, kJapaneseBands);
        // Declared ahead of both locks, so surplus engines are destroyed after the lock is
        // released and their reaping holds nobody up.
        std::vector<Waiting> unused;
        std::size_t have = 0;
        {
            std::lock_guard lock(mutex);
            if (closed || starting) return;
            for (auto it = engines.begin(); it != engines.end();) {
                if (it->engine->program != program || it->engine->args != args) {
                    ++it;
                } else if (have < count) {
                    // Matching engines are kept up to count, with the expiry they already had; the
                    // rest of the matches go.
                    ++have;
                    ++it;
                } else {
                    unused.push_back(std::move(*it));
                    it = engines.erase(it);
                }
            }
            if (have >= count) return;
            // Set before the lock is let go, because starting processes takes time. Another refill
            // that arrives meanwhile sees the flag and returns instead of starting a second set.
            starting = true;
        }
        std::vector<std::unique_ptr<StartedTesseract>> started;
        // With one engine kept and count at 3, two are started.
        for (std::size_t i = have; i < count; ++i) {
            auto one = start_tesseract(program, args);
            // Leaves the loop rather than the function, so that the flag is cleared below and the
            // engines that did start are used.
            if (!one) break;
            started.push_back(std::move(one).value());
        }
        std::lock_guard lock(mutex);
        starting = false;
        // The standby may have been closed while the lock was free. Without a keeper thread the
        // engines would never expire, so none are kept then either.
        if (closed || !keeper_running()) return;  // the started ones are killed on the way out
        const auto expires = Clock::now() + idle;
        for (auto& engine : started) {
            // The page's bands and the line crops at most: other arguments (the language data moved)
            // take the place of the one that would expire first.
            if (engines.size() >= kMostWaiting) {
                auto first = std::min_element(engines.begin(), engines.end(),
                                              [](const Waiting& a, const Waiting& b) { return a.expires < b.expires; });
                unused.push_back(std::move(*first));
                engines.erase(first);
            }
            engines.push_back({std::move(engine), expires});
        }
        // The keeper may be waiting for a first engine or for an older deadline, and has to look
        // at the list again.
        changed.notify_all();
    }

    std::vector<int> waiting() const {
        // The pids are a snapshot; an engine may be taken or expire as soon as the lock is
        // released.
        std::lock_guard lock(mutex);
        std::vector<int> pids;
        for (const auto& w : engines) pids.push_back(w.engine->child.pid());
        return pids;
    }

    void close() {
        std::vector<Waiting> gone;
        {
            std::lock_guard lock(mutex);
            // Set under the lock, so a refill in progress finds it when it takes the lock again
            // and adds nothing.
            closed = true;
            gone = std::move(engines);
            engines.clear();
        }
        changed.notify_all();
        // Joined without the lock, which the keeper needs in order to see closed. After the join
        // the thread is no longer joinable, so the destructor may close again after an explicit
        // close. A thread joining itself is ruled out by the id.
        if (keeper.joinable() && keeper.get_id() != std::this_thread::get_id()) keeper.join();
        gone.clear();  // killed and reaped
    }

private:
    static constexpr std::size_t kMostWaiting = kJapaneseBands + 1;

    std::vector<Waiting>::iterator find(const fs::path& program, const std::vector<std::string>& args) {
        return std::find_if(engines.begin(), engines.end(),
                            [&](const Waiting& w) { return w.engine->program == program && w.engine->args == args; });
    }

    // Under the lock: the thread that kills the engines that waited too long, started on first need.
    bool keeper_running() {
        // Once started, the keeper stays until close, also through times with no engine waiting.
        if (keeper.joinable()) return true;
        try {
            keeper = std::thread([this] {
                set_current_thread_name("ocr-standby");
                try {
                    keep();
                } catch (const std::exception& e) {
                    log::error(kOcrLogTarget, "the Japanese standby's keeper failed: {}", e.what());
                }
            });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void keep() {
        std::unique_lock lock(mutex);
        while (!closed) {
            if (engines.empty()) {
                // Waking without cause does no harm: the loop tests closed and the list again
                // after every wait.
                changed.wait(lock);
                continue;
            }
            const auto soonest = std::min_element(engines.begin(), engines.end(), [](const Waiting& a, const Waiting& b) {
                                     return a.expires < b.expires;
                                 })->expires;
            if (Clock::now() < soonest) {
                // A notification ends this wait early, so a close does not have to sit out the
                // idle time.
                changed.wait_until(lock, soonest);
                continue;
            }
            std::vector<Waiting> expired;
            const auto now = Clock::now();
            for (auto it = engines.begin(); it != engines.end();) {
                if (it->expires <= now) {
                    expired.push_back(std::move(*it));
                    it = engines.erase(it);
                } else {
                    ++it;
                }
            }
            // Reaped without the lock: a reading may take or refill meanwhile.
            lock.unlock();
            log::debug(kOcrLogTarget, "{} waiting Japanese engine(s) expired", expired.size());
            expired.clear();
            // Needed before the loop condition reads closed and the list again.
            lock.lock();
        }
    }

    const std::chrono::milliseconds idle;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Waiting> engines;  // guarded by mutex
    bool starting = false, closed = false;  // guarded by mutex
    std::thread keeper;  // started under mutex; joined at close
};

JapaneseStandby::JapaneseStandby(std::chrono::milliseconds idle) : impl_(std::make_unique<Impl>(idle)) {}
JapaneseStandby::~JapaneseStandby() { impl_->close(); }
std::vector<int> JapaneseStandby::waiting() const { return impl_->waiting(); }
void JapaneseStandby::close() { impl_->close(); }

std::unique_ptr<StartedTesseract> take_waiting(JapaneseStandby& standby, const fs::path& program,
                                               const std::vector<std::string>& args) {
    return standby.impl().take(program, args);
}

void refill_waiting(JapaneseStandby& standby, const fs::path& program, const std::vector<std::string>& args,
                    std::size_t count) {
    standby.impl().refill(program, args, count);
}

Result<std::string, LocalOcrFault> run_ocr_runtime(std::string_view image, const std::optional<fs::path>& resources) {
    std::error_code ec;
    // The link names the running program itself, so vexo-ocr is looked for beside it, whatever the
    // working folder or PATH.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return err(LocalOcrFault::system(ec.value()));
    return run_ocr_runtime_program(self.parent_path() / "vexo-ocr", image, resources, kOcrChildLimit);
}

Result<std::string, LocalOcrFault> run_ocr_runtime_program(const fs::path& program, std::string_view image,
                                                           const std::optional<fs::path>& resources,
                                                           std::chrono::milliseconds limit) {
    return parse_ocr_runtime_output(TRY(run_runtime_line(program, image, resources, limit)));
}

namespace {


// The runtime's early lines as they come: JSON lines of one region each on a pipe.
class EarlyLines {
public:
    explicit EarlyLines(const LineSink& sink) : sink_(sink) {
        if (!sink_) return;
        int ends[2];
        // Failing here is not reported: early lines are an extra, and the full output still comes
        // through its own file. The pipe does not block, so take() can read until it is empty and
        // return.
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
        read_.fd = ends[0];
        // Never the descriptor it becomes in the child: a dup2 onto itself would keep it closed on exec.
        write_.fd = ends[1] == 3 ? ::fcntl(ends[1], F_DUPFD_CLOEXEC, 4) : ends[1];
        if (ends[1] == 3) ::close(ends[1]);
        // Without a write end the read end is useless, so both are dropped and the child is
        // started as if no early lines were wanted.
        if (write_.fd < 0) read_.reset();
    }
    int child_end() const { return write_.fd; }
    int watched() const { return read_.fd; }
    // To be called once the child runs. While this side keeps its own write end, the pipe never
    // reports its end.
    void started() { write_.reset(); }
    // Passes on the complete lines read so far.
    void take() {
        if (read_.fd < 0) return;
        char chunk[4096];
        while (true) {
            const ssize_t n = ::read(read_.fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            // At its end the pipe stays readable: watching it on would spin.
            if (n == 0) read_.reset();
            // Reached when the pipe is empty for now, at its end or on an error; the lines
            // collected so far are still handed on below.
            if (n <= 0) break;
            pending_.append(chunk, static_cast<std::size_t>(n));
            // A runaway child is held to the output's own limit.
            if (pending_.size() > kRuntimeOutputLimit) {
                pending_.clear();
                read_.reset();
                return;
            }
        }
        // The erase in the loop header also runs after a continue, so a line that cannot be parsed
        // is dropped rather than met again. A part without its newline stays for the next call:
        // after "A\nB" the line A goes out and B waits.
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
            auto regions = parse_ocr_runtime_regions(std::string_view(pending_).substr(0, end));
            if (!regions) continue;
            // Runs on the thread that watches the child, so a slow sink also delays the check of
            // the time limit.
            for (const auto& r : regions.value()) sink_(r);
        }
    }

private:
    // A reference, so the sink has to outlive this object.
    const LineSink& sink_;
    Fd read_, write_;
    std::string pending_;
};

}  // namespace

Result<std::string, LocalOcrFault> run_runtime_line(const fs::path& program, std::string_view image,
                                                    const std::optional<fs::path>& resources,
                                                    std::chrono::milliseconds limit, const LineSink& on_line) {
    if (!resources) return err(LocalOcrError::resources_unavailable);
    const fs::path models = *resources / "ocr-runtime";
    if (!regular_file(program)) return err(LocalOcrError::model_unavailable);

    const fs::path work = TRY(make_work_folder());
    // Declared before the descriptors and the child, and therefore destroyed after them.
    RemoveFolder remove_folder{work};

    for (auto name : kModelFiles) {
        const fs::path installed = models / name;
        if (!regular_file(installed)) return err(LocalOcrError::model_file_unavailable);
        // A hard link needs no copying of the model's bytes, but it cannot cross file systems;
        // when it fails for whatever reason, the file is copied.
        if (::link(installed.c_str(), (work / name).c_str()) != 0) TRY(copy_model(installed, work / name));
    }

    std::vector<std::string> args = {"recognize", "--det-model", "v6-small", "--models-dir", ".",
                                     "--language", "zh", "--format", "jsonl"};
    Fd input(TRY(open_unnamed_temp()));
    if (auto w = write_all(input.fd, image); !w) {
        return err(w.error() == EIO ? LocalOcrFault(LocalOcrError::input_incomplete) : LocalOcrFault::system(w.error()));
    }
    // The write left the offset at the end, and the child's descriptor 0 shares it; a read from
    // there would find nothing.
    if (::lseek(input.fd, 0, SEEK_SET) != 0) return err(LocalOcrFault::system(errno));
    // vexo-ocr is given a file name, and this link leads to the standard input of the process that
    // opens it. The image itself thus needs no name in the folder.
    if (::symlink("/dev/fd/0", (work / "input.png").c_str()) != 0) return err(LocalOcrFault::system(errno));
    args.push_back("input.png");
    Fd output(TRY(open_unnamed_temp()));

    EarlyLines early(on_line);
    std::vector<std::string> env = runtime_environment();
    // The number has to match the one Child::start gives to its extra descriptor.
    if (early.child_end() >= 0) env.emplace_back("VEXO_OCR_LINES_FD=3");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    Child child;
    if (auto started = child.start(program, args, input.fd, output.fd, work, envp.data(), early.child_end());
        !started) {
        return err(LocalOcrFault::system(started.error()));
    }
    input.reset();
    // Must follow the start, since the child's copy is made from this descriptor.
    early.started();
    const auto start = Clock::now();
    int status = -1;
    while (true) {
        auto ended = child.ended();
        if (!ended) return err(LocalOcrFault::system(ended.error()));
        if (*ended) {
            status = child.kill_and_reap();
            break;
        }
        if (Clock::now() - start >= limit) return err(LocalOcrError::model_timed_out);
        struct stat st {};
        // Checked while the child runs, so a runaway output is stopped before it fills the disk.
        if (::fstat(output.fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kRuntimeOutputLimit) {
            return err(LocalOcrError::model_output_too_large);
        }
        // The early pipe is watched too, so a line is passed on as it arrives and not at the next
        // poll.
        child.wait_a_while(kPollInterval, early.watched());
        early.take();
    }
    if (status != 0) return err(LocalOcrError::model_failed);

    // One byte more than allowed: if it gets filled, the output was too long, while an output of
    // exactly the limit still passes.
    std::string bytes(kRuntimeOutputLimit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        // Reads at explicit positions, since the child wrote through the same shared offset and
        // left it at the end.
        ssize_t n = ::pread(output.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(LocalOcrFault::system(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    output.reset();
    if (got > kRuntimeOutputLimit) return err(LocalOcrError::model_output_too_large);
    auto line = first_json_line(bytes);
    if (!line) return err(LocalOcrError::model_output_missing);
    // Copied out, because the line is a view into a buffer that ends with this function.
    return std::string(*line);
}

}  // namespace vexo::recognition
