#include "vexo/src/recognition/local_ocr.h"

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
#include <vector>

#include "framework/base/log.h"
#include "framework/base/thread_name.h"
#include "vexo/records/ocr.h"
#include "vexo/src/library/library.h"
#include "vexo/src/util/png.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/temporary.h"
#include "vexo/src/util/utf8.h"

extern char** environ;

namespace vexo::recognition {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kModelFiles[] = {"PP-OCRv6_small_det.onnx", "PP-OCRv6_small_rec.onnx",
                                            "ppocr_keys_v6_small.txt"};
constexpr std::string_view kTessLanguages[] = {"eng", "chi_sim", "jpn"};
constexpr const char* kTessFolders[] = {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                                        "/usr/share/tesseract-ocr/tessdata", "/usr/share/tessdata",
                                        "/usr/local/share/tessdata"};
constexpr auto kPollInterval = std::chrono::milliseconds(25);
constexpr std::size_t kJapaneseBands = 4;
constexpr std::uint32_t kGapRows = 6;
constexpr std::size_t kLinesPerBand = 6;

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
    Result<void, int> start(const fs::path& program, const std::vector<std::string>& args, int in, int out,
                            const fs::path& cwd, char* const* env = environ, int extra = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
        else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
        else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (extra >= 0) posix_spawn_file_actions_adddup2(&actions, extra, 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, extra >= 0 ? 4 : 3);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A fresh group, and the default signal dispositions and mask whatever the caller's are.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv;
        std::string prog = program.string();
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, prog.c_str(), &actions, &attr, argv.data(), env);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            pid_ = -1;
            return err(rc);
        }
        // Readable once the child ends: a wait wakes then rather than at its next poll.
        exit_fd_.reset();
        exit_fd_.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        return {};
    }

    // Sleeps for `most`, or less when the child ends or `also` turns readable first.
    void wait_a_while(Clock::duration most, int also = -1) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(most, Clock::duration::zero()));
        pollfd p[2] = {{exit_fd_.fd, POLLIN, 0}, {also, POLLIN, 0}};
        (void)::poll(p, 2, static_cast<int>(ms.count()));
    }

    // Whether the child has ended (not yet reaped); the error number when asking fails.
    Result<bool, int> ended() {
        siginfo_t info{};
        while (true) {
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
                return info.si_pid == pid_;
            if (errno != EINTR) return err(errno);
        }
    }

    // Kills what is left of the group and reaps the leader; its raw wait status.
    int kill_and_reap() {
        if (pid_ <= 0) return status_;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        status_ = status;
        pid_ = -1;
        exit_fd_.reset();
        return status_;
    }

    pid_t pid() const { return pid_; }

private:
    Fd exit_fd_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Unicode White_Space trimmed lines, empty ones dropped, joined with "\n".
std::string clean_lines(std::string_view text) {
    std::string out;
    std::size_t start = 0;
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

bool is_han(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

// Hiragana and katakana letters. The prolonged sound mark "ー", the middle dot "・" and the
// iteration marks are left out: Tesseract's Japanese model writes "ー" for ASCII dashes and "・"
// for dots, so they say nothing about a text being Japanese.
bool is_kana_letter(char32_t c) {
    return (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x31F0 && c <= 0x31FF);
}

bool is_kana_mark(char32_t c) { return (c >= 0x309B && c <= 0x309F) || (c >= 0x30FB && c <= 0x30FF); }

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What a reading is made of. "Solid" letters are the ones a misreading does not make up out of
// strokes and rules: ASCII letters and digits, kana letters and Han letters other than "一" (a dash
// to any model).
struct Letters {
    std::size_t kana = 0, han = 0, marks = 0, ascii = 0, other = 0;
    std::u32string solid, ascii_run, han_run;
    std::size_t cjk() const { return kana + han + marks; }
    std::size_t visible() const { return kana + han + marks + ascii + other; }
};

Letters letters_of(std::string_view text) {
    Letters l;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = core::next_code_point(text, i);
        if (!c) {
            ++i;
            continue;
        }
        if (core::is_unicode_space(*c)) continue;
        if (is_kana_letter(*c)) {
            ++l.kana;
            l.solid += *c;
        } else if (is_han(*c)) {
            ++l.han;
            if (*c != 0x4E00) {
                l.solid += *c;
                l.han_run += *c;
            }
        } else if (is_kana_mark(*c)) {
            ++l.marks;
        } else if (is_ascii_alnum(*c)) {
            ++l.ascii;
            l.solid += *c;
            l.ascii_run += *c;
        } else {
            ++l.other;
        }
    }
    return l;
}

std::size_t common_subsequence(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (char32_t x : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = x == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Whether a region's reading holds fewer letters than its box has room for: the runtime's networks
// drop the kana of a Japanese line and keep its kanji, where a Chinese line comes out whole. A CJK
// letter is about as wide as the line is high, a Latin one about half; the runtime's boxes reach
// about 6 px past the glyphs on every side.
bool short_for_its_box(std::string_view text, std::uint32_t width, std::uint32_t height) {
    if (width <= 12 || height <= 12) return false;
    double units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = core::next_code_point(text, i);
        if (!c) {
            ++i;
            continue;
        }
        if (core::is_unicode_space(*c)) units += 0.3;
        else units += *c >= 0x2E80 ? 1.0 : 0.55;
    }
    const double em = std::max(double(height) - 12, double(height) / 2);
    return units * em < 0.6 * (double(width) - 12);
}

bool regular_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The descriptor of a file with no name in the temporary folder.
Result<int, LocalOcrFault> open_unnamed_temp() {
    auto made = core::create_temporary(core::temporary_folder(), {.prefix = "vexo-ocr-io-", .unnamed = true});
    if (!made) return err(LocalOcrFault::system(made.error().code));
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
    if (!::mkdtemp(folder_name.data())) return err(LocalOcrFault::system(errno));
    return fs::path(folder_name);
}

struct RemoveFolder {
    fs::path path;
    ~RemoveFolder() {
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
    auto result = write_all(fd, image);
    ::close(fd);
    if (!result) {
        const timespec zero{};
        while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {}
        failed.store(true);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return result;
}

Result<std::string, LocalOcrFault> read_child_stdout(int fd, std::atomic<bool>& failed) {
    std::string out;
    bool broken = false;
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
        if (end > start && output[start] == '{') return output.substr(start, end - start);
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<TessdataChoice> find_tessdata() {
    std::vector<fs::path> candidates;
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    if (prefix && *prefix) candidates.emplace_back(prefix);
    else candidates.assign(std::begin(kTessFolders), std::end(kTessFolders));
    for (const auto& folder : candidates) {
        std::string langs;
        for (auto lang : kTessLanguages) {
            if (!regular_file(folder / (std::string(lang) + ".traineddata"))) continue;
            if (!langs.empty()) langs += '+';
            langs += lang;
        }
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

bool better_japanese_reading(std::string_view runtime, std::string_view second) {
    const Letters a = letters_of(runtime), b = letters_of(second);
    // Japanese by its kana letters, marks not counted: two at least, and a fifth of its CJK letters.
    if (b.kana < 2 || b.kana * 5 < b.kana + b.han) return false;
    // No fewer letters than the runtime read, its Latin letters and digits nearly all kept (a
    // misreading of a Latin line loses them), and a third of its kanji: the runtime takes many a
    // kana for a kanji of like shape.
    if (b.solid.size() < a.solid.size()) return false;
    if (5 * common_subsequence(a.ascii_run, b.ascii_run) < 4 * a.ascii_run.size()) return false;
    return 3 * common_subsequence(a.han_run, b.han_run) >= a.han_run.size();
}

bool holds_cjk_line(const RuntimeRegion& region) {
    const Letters l = letters_of(region.text);
    const std::size_t cjk = l.kana + l.han;
    // A Latin line with a stray letter the networks took for a kanji does not count, nor an icon
    // read as one ("口" for a check box).
    return cjk >= 2 && 4 * cjk >= l.visible();
}

bool shows_japanese(const RuntimeRegion& region) {
    return holds_cjk_line(region) &&
           (letters_of(region.text).kana > 0 || short_for_its_box(region.text, region.width, region.height));
}

Result<std::string, LocalOcrFault> run_tesseract_child(const fs::path& program, std::string_view image,
                                                       std::chrono::milliseconds limit,
                                                       const std::vector<std::string>& args, const std::atomic<bool>* stop) {
    auto text = run_tesseract_raw(program, image, limit, args, stop);
    if (!text) return err(std::move(text).error());
    return clean_lines(text.value());
}

namespace {

// A Tesseract started on two pipes, the write end of its input and the read end of its output ours.
// Started ahead of its image, it loads its model and then waits on its input.
struct StartedTesseract {
    fs::path program;
    std::vector<std::string> args;
    Child child;
    Fd input, output;
};

Result<std::unique_ptr<StartedTesseract>, LocalOcrFault> start_tesseract(const fs::path& program,
                                                                         const std::vector<std::string>& args) {
    auto started = std::make_unique<StartedTesseract>();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return err(LocalOcrError::pipe_failed);
    Fd in_read(in[0]);
    started->input.fd = in[1];
    if (::pipe2(out, O_CLOEXEC) != 0) return err(LocalOcrError::pipe_failed);
    started->output.fd = out[0];
    Fd out_write(out[1]);

    std::vector<std::string> env = tesseract_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (!started->child.start(program, args, in_read.fd, out_write.fd, {}, envp.data())) {
        return err(LocalOcrError::tesseract_missing);
    }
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
    std::optional<Result<void, int>> input_result;
    std::optional<Result<std::string, LocalOcrFault>> output_result;
    std::thread input, output;
    std::optional<LocalOcrError> loop_error;
    // Each pipe end passes to its thread only once the thread exists; until then it is ours to close.
    try {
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
        loop_error = LocalOcrError::worker_failed;
    }

    int status = -1;
    bool reaped = false;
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
            status = child.kill_and_reap();
            reaped = true;
            break;
        }
        const auto elapsed = std::max(Clock::duration::zero(), Clock::now() - start);
        if (elapsed >= limit) {
            loop_error = LocalOcrError::timed_out;
            break;
        }
        child.wait_a_while(std::min<Clock::duration>(kPollInterval, limit - elapsed));
    }
    // Killing the group ends both pipes, so the threads finish.
    if (!reaped) child.kill_and_reap();
    if (input.joinable()) input.join();
    if (output.joinable()) output.join();
    if (loop_error) return err(*loop_error);
    if (status != 0) return err(LocalOcrError::recognition_failed);
    if (!input_result || !output_result) return err(LocalOcrError::worker_failed);
    if (!*input_result) return err(LocalOcrError::pipe_failed);
    if (!*output_result) return err(LocalOcrError::output_unreadable);
    if (!core::is_valid_utf8(output_result->value())) return err(LocalOcrError::invalid_text);
    return std::move(*output_result).value();
}

}  // namespace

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
        std::vector<Waiting> unused;
        std::size_t have = 0;
        {
            std::lock_guard lock(mutex);
            if (closed || starting) return;
            for (auto it = engines.begin(); it != engines.end();) {
                if (it->engine->program != program || it->engine->args != args) {
                    ++it;
                } else if (have < count) {
                    ++have;
                    ++it;
                } else {
                    unused.push_back(std::move(*it));
                    it = engines.erase(it);
                }
            }
            if (have >= count) return;
            starting = true;
        }
        std::vector<std::unique_ptr<StartedTesseract>> started;
        for (std::size_t i = have; i < count; ++i) {
            auto one = start_tesseract(program, args);
            if (!one) break;
            started.push_back(std::move(one).value());
        }
        std::lock_guard lock(mutex);
        starting = false;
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
        changed.notify_all();
    }

    std::vector<int> waiting() const {
        std::lock_guard lock(mutex);
        std::vector<int> pids;
        for (const auto& w : engines) pids.push_back(w.engine->child.pid());
        return pids;
    }

    void close() {
        std::vector<Waiting> gone;
        {
            std::lock_guard lock(mutex);
            closed = true;
            gone = std::move(engines);
            engines.clear();
        }
        changed.notify_all();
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
                changed.wait(lock);
                continue;
            }
            const auto soonest = std::min_element(engines.begin(), engines.end(), [](const Waiting& a, const Waiting& b) {
                                     return a.expires < b.expires;
                                 })->expires;
            if (Clock::now() < soonest) {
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

Result<std::vector<RuntimeRegion>, LocalOcrFault> parse_ocr_runtime_regions(std::string_view line) {
    auto parsed = records::deserialize_ocr_output(line);
    if (!parsed) return err(LocalOcrFault::with_detail(LocalOcrError::runtime_output, parsed.error().message()));
    std::vector<RuntimeRegion> regions;
    for (const auto& r : parsed->results) {
        std::string_view text = core::trim_white_space(r.text);
        if (text.empty()) continue;
        regions.push_back({std::string(text), r.bbox.x, r.bbox.y, r.bbox.width, r.bbox.height});
    }
    return regions;
}

std::vector<std::vector<std::size_t>> runtime_rows(const std::vector<RuntimeRegion>& regions) {
    // Twice each box's vertical centre, exactly.
    auto key = [&](std::size_t i) { return 2 * std::int64_t{regions[i].y} + regions[i].height; };
    std::vector<std::size_t> order(regions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    // A row takes the boxes whose centre lies in the core of the box that opened it: the middle
    // third of a box of the median height. The runtime's boxes reach well past their glyphs (up to
    // twice the glyph height on a dense terminal), so any wider reach joins neighbouring lines, and
    // one box that spans lines cannot draw them in.
    std::vector<std::uint32_t> heights;
    for (const auto& r : regions) heights.push_back(r.height);
    std::int64_t median = 0;
    if (!heights.empty()) {
        std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
        median = heights[heights.size() / 2];
    }
    std::vector<std::vector<std::size_t>> rows;
    for (auto it = order.begin(); it != order.end();) {
        const std::int64_t first = key(*it);
        auto end = std::find_if(it, order.end(), [&](std::size_t i) { return 3 * (key(i) - first) > median; });
        std::vector<std::size_t> row(it, end);
        std::stable_sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) { return regions[a].x < regions[b].x; });
        rows.push_back(std::move(row));
        it = end;
    }
    return rows;
}

std::string runtime_rows_text(const std::vector<RuntimeRegion>& regions,
                              const std::vector<std::vector<std::size_t>>& rows) {
    std::string out;
    for (const auto& row : rows) {
        if (!out.empty()) out += '\n';
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (k) out += ' ';
            out += regions[row[k]].text;
        }
    }
    return out;
}

Result<std::string, LocalOcrFault> parse_ocr_runtime_output(std::string_view line) {
    auto regions = TRY(parse_ocr_runtime_regions(line));
    return runtime_rows_text(regions, runtime_rows(regions));
}

Result<std::string, LocalOcrFault> run_ocr_runtime(std::string_view image, const std::optional<fs::path>& resources) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return err(LocalOcrFault::system(ec.value()));
    return run_ocr_runtime_program(self.parent_path() / "vexo-ocr", image, resources, kOcrChildLimit);
}

namespace {
using LineSink = std::function<void(const RuntimeRegion&)>;
// The runtime's JSON line. `on_line` sees each region as soon as the runtime has read it, in no set
// order, on this thread.
Result<std::string, LocalOcrFault> run_runtime_line(const fs::path& program, std::string_view image,
                                                    const std::optional<fs::path>& resources,
                                                    std::chrono::milliseconds limit, const LineSink& on_line = {});
}  // namespace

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
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
        read_.fd = ends[0];
        // Never the descriptor it becomes in the child: a dup2 onto itself would keep it closed on exec.
        write_.fd = ends[1] == 3 ? ::fcntl(ends[1], F_DUPFD_CLOEXEC, 4) : ends[1];
        if (ends[1] == 3) ::close(ends[1]);
        if (write_.fd < 0) read_.reset();
    }
    int child_end() const { return write_.fd; }
    int watched() const { return read_.fd; }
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
            if (n <= 0) break;
            pending_.append(chunk, static_cast<std::size_t>(n));
            // A runaway child is held to the output's own limit.
            if (pending_.size() > kRuntimeOutputLimit) {
                pending_.clear();
                read_.reset();
                return;
            }
        }
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
            auto regions = parse_ocr_runtime_regions(std::string_view(pending_).substr(0, end));
            if (!regions) continue;
            for (const auto& r : regions.value()) sink_(r);
        }
    }

private:
    const LineSink& sink_;
    Fd read_, write_;
    std::string pending_;
};

Result<std::string, LocalOcrFault> run_runtime_line(const fs::path& program, std::string_view image,
                                                    const std::optional<fs::path>& resources,
                                                    std::chrono::milliseconds limit, const LineSink& on_line) {
    if (!resources) return err(LocalOcrError::resources_unavailable);
    const fs::path models = *resources / "ocr-runtime";
    if (!regular_file(program)) return err(LocalOcrError::model_unavailable);

    const fs::path work = TRY(make_work_folder());
    RemoveFolder remove_folder{work};

    for (auto name : kModelFiles) {
        const fs::path installed = models / name;
        if (!regular_file(installed)) return err(LocalOcrError::model_file_unavailable);
        if (::link(installed.c_str(), (work / name).c_str()) != 0) TRY(copy_model(installed, work / name));
    }

    std::vector<std::string> args = {"recognize", "--det-model", "v6-small", "--models-dir", ".",
                                     "--language", "zh", "--format", "jsonl"};
    Fd input(TRY(open_unnamed_temp()));
    if (auto w = write_all(input.fd, image); !w) {
        return err(w.error() == EIO ? LocalOcrFault(LocalOcrError::input_incomplete) : LocalOcrFault::system(w.error()));
    }
    if (::lseek(input.fd, 0, SEEK_SET) != 0) return err(LocalOcrFault::system(errno));
    if (::symlink("/dev/fd/0", (work / "input.png").c_str()) != 0) return err(LocalOcrFault::system(errno));
    args.push_back("input.png");
    Fd output(TRY(open_unnamed_temp()));

    EarlyLines early(on_line);
    std::vector<std::string> env = runtime_environment();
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
        if (::fstat(output.fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kRuntimeOutputLimit) {
            return err(LocalOcrError::model_output_too_large);
        }
        child.wait_a_while(kPollInterval, early.watched());
        early.take();
    }
    if (status != 0) return err(LocalOcrError::model_failed);

    std::string bytes(kRuntimeOutputLimit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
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
    return std::string(*line);
}

// Little-endian TIFF fields.
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// The image's pixels inside each box, a page each of one uncompressed RGB TIFF: Tesseract reads
// such a file's pages from its standard input one after another, so the crops need no files and
// can go to an engine that was started before they were cut.
Result<std::string, LocalOcrFault> crops_as_tiff(std::string_view image, const std::vector<const RuntimeRegion*>& boxes) {
    util::PngReadLimits limits;
    limits.max_pixel_bytes = std::uint64_t{1} << 31;
    auto decoded = util::read_png({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()}, limits);
    if (!decoded) return err(LocalOcrFault::with_detail(LocalOcrError::image, decoded.error().message));
    const std::int64_t width = decoded->header.width, height = decoded->header.height;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::string tiff = "II*";
    tiff += '\0';
    std::size_t next_link = tiff.size();  // where the offset of the next page's directory goes
    put32(tiff, 0);
    auto patch32 = [&](std::size_t at, std::size_t value) {
        for (int k = 0; k < 4; ++k) tiff[at + static_cast<std::size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
    };
    for (const RuntimeRegion* box : boxes) {
        const RuntimeRegion& r = *box;
        const std::int64_t left = std::clamp<std::int64_t>(r.x, 0, width), top = std::clamp<std::int64_t>(r.y, 0, height);
        const std::int64_t right = std::clamp<std::int64_t>(std::int64_t{r.x} + r.width, left, width);
        const std::int64_t bottom = std::clamp<std::int64_t>(std::int64_t{r.y} + r.height, top, height);
        if (right - left < 2 || bottom - top < 2) return err(LocalOcrError::box_outside_image);
        const auto w = static_cast<std::uint32_t>(right - left), h = static_cast<std::uint32_t>(bottom - top);
        if (tiff.size() + std::size_t{w} * h * 3 + 256 > std::numeric_limits<std::uint32_t>::max())
            return err(LocalOcrError::crops_too_large);
        const std::size_t pixels = tiff.size();
        for (std::int64_t y = top; y < bottom; ++y) {
            const std::uint8_t* p =
                decoded->rgba.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(left) * 4;
            for (std::uint32_t x = 0; x < w; ++x, p += 4) tiff.append(reinterpret_cast<const char*>(p), 3);
        }
        if (tiff.size() % 2) tiff += '\0';  // a directory starts on a word boundary
        const std::size_t bits = tiff.size();
        put16(tiff, 8), put16(tiff, 8), put16(tiff, 8);
        patch32(next_link, tiff.size());
        struct Entry {
            std::uint16_t tag, type;
            std::uint32_t count, value;
        };
        constexpr std::uint16_t kShort = 3, kLong = 4;
        const Entry entries[] = {
            {256, kLong, 1, w},                                      // width
            {257, kLong, 1, h},                                      // length
            {258, kShort, 3, static_cast<std::uint32_t>(bits)},      // 8 bits a sample
            {259, kShort, 1, 1},                                     // no compression
            {262, kShort, 1, 2},                                     // RGB
            {273, kLong, 1, static_cast<std::uint32_t>(pixels)},     // the one strip
            {277, kShort, 1, 3},                                     // samples a pixel
            {278, kLong, 1, h},                                      // rows a strip
            {279, kLong, 1, w * h * 3},                              // the strip's bytes
            {284, kShort, 1, 1},                                     // samples interleaved
        };
        put16(tiff, static_cast<std::uint16_t>(std::size(entries)));
        for (const Entry& e : entries) {
            put16(tiff, e.tag);
            put16(tiff, e.type);
            put32(tiff, e.count);
            if (e.type == kShort && e.count == 1) {
                put16(tiff, static_cast<std::uint16_t>(e.value));
                put16(tiff, 0);
            } else {
                put32(tiff, e.value);
            }
        }
        next_link = tiff.size();
        put32(tiff, 0);
    }
    return tiff;
}

// Where a picture can be cut across without cutting a glyph or crowding one: the middle rows of
// runs of rows that are all alike (a row equal to its neighbours holds no part of a glyph), runs of
// a few rows at least, away from the picture's edges. A gradient or a photograph has none.
std::vector<std::uint32_t> gaps_between_lines(const util::PngImage& png) {
    const std::size_t stride = std::size_t{png.header.width} * 4;
    auto row = [&](std::uint32_t y) { return png.rgba.data() + y * stride; };
    std::vector<std::uint32_t> gaps;
    std::uint32_t run = 0;
    for (std::uint32_t y = 1; y < png.header.height; ++y) {
        if (std::memcmp(row(y), row(y - 1), stride) == 0) {
            ++run;
            continue;
        }
        const std::uint32_t first = y - 1 - run;
        if (run >= kGapRows && first > 0) gaps.push_back(first + run / 2);
        run = 0;
    }
    return gaps;
}

// The picture as up to `count` bands of about equal height, cut in gaps between lines, as PNG files
// in their order from the top; the whole picture alone when it has nowhere to cut.
Result<std::vector<std::string>, LocalOcrFault> bands_of(const util::PngImage& png, std::size_t count) {
    const std::uint32_t height = png.header.height;
    const std::vector<std::uint32_t> gaps = count > 1 ? gaps_between_lines(png) : std::vector<std::uint32_t>();
    std::vector<std::uint32_t> cuts = {0};
    for (std::size_t i = 1; i < count && !gaps.empty(); ++i) {
        const auto target = static_cast<std::uint32_t>(std::uint64_t{height} * i / count);
        // The gap nearest the even share, if it leaves each band some room.
        auto at = std::lower_bound(gaps.begin(), gaps.end(), target);
        if (at == gaps.end() || (at != gaps.begin() && target - *(at - 1) < *at - target)) --at;
        const std::uint32_t band = height / static_cast<std::uint32_t>(count);
        if (*at > cuts.back() + band / 2 && *at + band / 2 < height) cuts.push_back(*at);
    }
    cuts.push_back(height);
    std::vector<std::string> bands;
    const std::size_t stride = std::size_t{png.header.width} * 4;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        auto encoded = util::encode_fast_png(png.rgba.data() + cuts[i] * stride, png.header.width,
                                             cuts[i + 1] - cuts[i], stride, 4);
        if (!encoded) return err(LocalOcrFault::with_detail(LocalOcrError::image, encoded.error().message));
        bands.emplace_back(reinterpret_cast<const char*>(encoded->data()), encoded->size());
    }
    return bands;
}

// One recognition's use of a standby: the engines it took are replaced once it is done, so that
// their replacements do not load their models while its own readings still run.
class StandbyUse {
public:
    explicit StandbyUse(JapaneseStandby* standby) : standby_(standby) {}
    StandbyUse(const StandbyUse&) = delete;
    StandbyUse& operator=(const StandbyUse&) = delete;
    ~StandbyUse() {
        if (!standby_) return;
        try {
            for (const auto& [way, count] : used_) standby_->impl().refill(way.first, way.second, count);
        } catch (const std::exception&) {
            // None left waiting: the next reading starts its own.
        }
    }
    // A waiting engine for these arguments, if any; as many are left waiting for them as were
    // asked for here.
    std::unique_ptr<StartedTesseract> take(const fs::path& program, const std::vector<std::string>& args) {
        if (!standby_) return nullptr;
        {
            std::lock_guard lock(mutex_);
            auto at = std::find_if(used_.begin(), used_.end(),
                                   [&](const auto& u) { return u.first.first == program && u.first.second == args; });
            if (at == used_.end()) used_.push_back({{program, args}, 1});
            else ++at->second;
        }
        return standby_->impl().take(program, args);
    }
    StandbyUse* or_null() { return standby_ ? this : nullptr; }

private:
    JapaneseStandby* standby_;
    std::mutex mutex_;  // a page's bands are read at once
    // Each way of reading and how many engines it took.
    std::vector<std::pair<std::pair<fs::path, std::vector<std::string>>, std::size_t>> used_;
};

// Tesseract with `args` on `image`, its raw output: the standby's waiting engine when it has one,
// else a new one. A waiting engine that fails is no answer (it may have been killed as it waited):
// a new one reads the image again, unless it used up the time limit, which a second would again.
Result<std::string, LocalOcrFault> run_japanese(const fs::path& tesseract, std::string_view image,
                                                const std::vector<std::string>& args, const std::atomic<bool>* stop,
                                                StandbyUse* standby) {
    if (!standby) return run_tesseract_raw(tesseract, image, kOcrChildLimit, args, stop);
    std::optional<Result<std::string, LocalOcrFault>> text;
    if (auto waiting = standby->take(tesseract, args)) {
        text = finish_tesseract(*waiting, image, kOcrChildLimit, stop);
        if (!*text && !(stop && stop->load()) && text->error().code() != LocalOcrError::timed_out) {
            log::debug(kOcrLogTarget, "a waiting Japanese engine failed ({}); reading with a new one", text->error().text());
            text.reset();
        }
    }
    if (!text) text = run_tesseract_raw(tesseract, image, kOcrChildLimit, args, stop);
    return std::move(*text);
}

// Tesseract's Japanese reading of the whole picture, stopped as a failure once `stop` is raised. A
// page of many lines is cut across into bands, each read by a process of its own at the same time:
// one process reads its lines one after another on one thread. Each band (or the page) goes to one
// of the standby's waiting engines.
Result<std::string, LocalOcrFault> read_page_in_japanese(const fs::path& tesseract, const TessdataChoice& data,
                                                         std::string_view image, const std::atomic<bool>* stop,
                                                         StandbyUse* standby) {
    const std::vector<std::string> args = {"stdin", "stdout", "--tessdata-dir", data.folder.string(), "-l", "jpn"};
    auto read = [&](std::string_view picture, StandbyUse* engines) -> Result<std::string, LocalOcrFault> {
        return clean_lines(TRY(run_japanese(tesseract, picture, args, stop, engines)));
    };
    util::PngReadLimits limits;
    limits.max_pixel_bytes = std::uint64_t{1} << 31;
    auto decoded = util::read_png({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()}, limits);
    std::vector<std::string> bands;
    if (decoded) {
        // Each process pays the model's load (a tenth of a second, 50 MB) again, and Tesseract's
        // layout analysis drops a short line from a band of a few lines that it keeps on the whole
        // page: six lines a band at least.
        const std::size_t lines = gaps_between_lines(decoded.value()).size() + 1;
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t count =
            std::min<std::size_t>({lines / kLinesPerBand, kJapaneseBands, std::max<std::size_t>(1, cores / 2)});
        if (count > 1) bands = TRY(bands_of(decoded.value(), count));
    }
    if (bands.size() <= 1) return read(image, standby);
    std::vector<std::optional<Result<std::string, LocalOcrFault>>> readings(bands.size());
    std::vector<std::thread> readers;
    try {
        for (std::size_t i = 0; i < bands.size(); ++i)
            readers.emplace_back([&, i] {
                try {
                    readings[i] = read(bands[i], standby);
                } catch (const std::exception&) {
                }
            });
    } catch (const std::system_error&) {
        for (auto& t : readers) t.join();
        return err(LocalOcrError::worker_failed);
    }
    for (auto& t : readers) t.join();
    std::string text;
    for (auto& reading : readings) {
        if (!reading || !*reading) return err(reading ? reading->error() : LocalOcrFault(LocalOcrError::worker_failed));
        if (reading->value().empty()) continue;
        if (!text.empty()) text += '\n';
        text += reading->value();
    }
    return text;
}

// The page's Japanese reading started while the runtime still reads, once the lines it has read so
// far make a Japanese page by the rule the whole reading is held to (two lines at least: one CJK
// line of a Latin screen is no page). The whole reading still decides: a reading it does not take
// is stopped.
class EarlyJapanesePage {
public:
    EarlyJapanesePage(const fs::path& tesseract, std::string_view image, StandbyUse* standby)
        : tesseract_(tesseract), image_(image), standby_(standby) {}
    EarlyJapanesePage(const EarlyJapanesePage&) = delete;
    EarlyJapanesePage& operator=(const EarlyJapanesePage&) = delete;
    ~EarlyJapanesePage() { stop(); }

    void seen(const RuntimeRegion& region) {
        if (reader_.joinable()) return;
        const Letters l = letters_of(region.text);
        ++lines_;
        cjk_ += l.kana + l.han;
        visible_ += l.visible();
        japanese_ = japanese_ || shows_japanese(region);
        if (lines_ < 2 || !japanese_ || 2 * cjk_ < visible_) return;
        auto data = find_tessdata();
        if (!data || data->languages.find("jpn") == std::string::npos) return;
        try {
            reader_ = std::thread([this, data = *data] {
                try {
                    reading_ = read_page_in_japanese(tesseract_, data, image_, &stop_, standby_);
                } catch (const std::exception&) {
                }
            });
        } catch (const std::system_error&) {
            // No thread: the page is read once the runtime is done.
        }
    }
    bool started() const { return reader_.joinable(); }
    // The reading, once it is done.
    std::optional<Result<std::string, LocalOcrFault>> take() {
        if (reader_.joinable()) reader_.join();
        return std::move(reading_);
    }
    void stop() {
        stop_.store(true);
        if (reader_.joinable()) reader_.join();
    }

private:
    const fs::path& tesseract_;
    std::string_view image_;
    StandbyUse* standby_;
    std::size_t lines_ = 0, cjk_ = 0, visible_ = 0;
    bool japanese_ = false;
    std::atomic<bool> stop_{false};
    std::optional<Result<std::string, LocalOcrFault>> reading_;
    std::thread reader_;
};

// Tesseract's Japanese reading of each box (one line each), in their order; none when any fails.
std::optional<std::vector<std::string>> read_boxes_in_japanese(const fs::path& tesseract, const TessdataChoice& data,
                                                               std::string_view image,
                                                               const std::vector<const RuntimeRegion*>& boxes,
                                                               StandbyUse* standby) {
    auto crops = crops_as_tiff(image, boxes);
    if (!crops) return std::nullopt;
    // One child for every box: the model is loaded once, and the pages of the output (parted by a
    // form feed) are the boxes' lines.
    auto text = run_japanese(tesseract, crops.value(),
                             {"stdin", "stdout", "--tessdata-dir", data.folder.string(), "-l", "jpn", "--psm", "7"},
                             nullptr, standby);
    if (!text) return std::nullopt;
    std::vector<std::string> readings;
    std::string_view rest = text.value();
    for (bool more = true; more;) {
        std::size_t end = rest.find('\f');
        more = end != std::string_view::npos;
        if (!more) end = rest.size();
        std::string line = clean_lines(rest.substr(0, end));
        std::replace(line.begin(), line.end(), '\n', ' ');
        readings.push_back(std::move(line));
        if (more) rest.remove_prefix(end + 1);
    }
    // A separator after the last page too is no page of its own.
    if (readings.size() == boxes.size() + 1 && readings.back().empty()) readings.pop_back();
    if (readings.size() != boxes.size()) return std::nullopt;
    return readings;
}

// The runtime's reading with Tesseract's Japanese one where that is better. The runtime's networks
// read Latin and Chinese text; of Japanese they keep the kanji and drop the kana or take them for
// kanji of like shape. The lines that hold CJK letters go to Tesseract cropped to their boxes, in
// one run; the whole image goes instead when most of what was read is CJK and some of it shows
// Japanese (kana, or fewer letters than a box holds), since the lines the runtime dropped entirely
// have no box. Every other line stays as the runtime read it.
std::string read_japanese_regions(const fs::path& tesseract, std::string_view image,
                                  std::vector<RuntimeRegion> regions, const std::vector<std::vector<std::size_t>>& rows,
                                  std::string runtime_text, EarlyJapanesePage& early, StandbyUse* standby) {
    std::vector<const RuntimeRegion*> cjk_lines;
    std::size_t cjk = 0, visible = 0;
    bool japanese = false;
    for (const auto& r : regions) {
        const Letters l = letters_of(r.text);
        cjk += l.kana + l.han;
        visible += l.visible();
        if (holds_cjk_line(r)) cjk_lines.push_back(&r);
        japanese = japanese || shows_japanese(r);
    }
    // Most of it CJK and nothing Japanese about it: Chinese, which the runtime reads whole.
    const bool mostly_cjk = 2 * cjk >= visible;
    if (cjk_lines.empty() || (mostly_cjk && !japanese)) return runtime_text;
    auto data = find_tessdata();
    if (!data || data->languages.find("jpn") == std::string::npos) return runtime_text;
    if (mostly_cjk) {
        // Japanese alone and the automatic page layout: the sparse-text mode and the other
        // languages cut kana runs into stray Latin letters.
        Result<std::string, LocalOcrFault> whole = err(LocalOcrError::worker_failed);
        if (!early.started()) whole = read_page_in_japanese(tesseract, *data, image, nullptr, standby);
        else if (auto taken = early.take()) whole = std::move(*taken);
        if (whole && better_japanese_reading(runtime_text, whole.value())) return std::move(whole).value();
        return runtime_text;
    }
    early.stop();
    auto readings = read_boxes_in_japanese(tesseract, *data, image, cjk_lines, standby);
    if (!readings) return runtime_text;
    bool replaced = false;
    for (std::size_t i = 0; i < cjk_lines.size(); ++i) {
        if (!better_japanese_reading(cjk_lines[i]->text, (*readings)[i])) continue;
        regions[static_cast<std::size_t>(cjk_lines[i] - regions.data())].text = std::move((*readings)[i]);
        replaced = true;
    }
    return replaced ? runtime_rows_text(regions, rows) : runtime_text;
}

}  // namespace

Result<std::string, LocalOcrFault> recognize_text_locally(std::string_view image,
                                                          const std::optional<fs::path>& resources,
                                                          JapaneseStandby* standby) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Without the program's own path there is no runtime beside it: Tesseract answers.
    return recognize_text_locally_with(ec ? fs::path() : self.parent_path() / "vexo-ocr", image, resources,
                                       "/usr/bin/tesseract", standby);
}

Result<std::string, LocalOcrFault> recognize_text_locally_with(const fs::path& runtime_program, std::string_view image,
                                                               const std::optional<fs::path>& resources,
                                                               const fs::path& tesseract, JapaneseStandby* standby) {
    // Outlives the early reading, which may take an engine until it is stopped.
    StandbyUse use(standby);
    EarlyJapanesePage early(tesseract, image, use.or_null());
    auto line = run_runtime_line(runtime_program, image, resources, kOcrChildLimit,
                                 [&](const RuntimeRegion& r) { early.seen(r); });
    auto regions = line ? parse_ocr_runtime_regions(line.value())
                        : Result<std::vector<RuntimeRegion>, LocalOcrFault>(err(std::move(line).error()));
    if (!regions) {
        log::debug(kOcrLogTarget, "Bundled OCR unavailable; using the local system recognizer");
        early.stop();
        return run_tesseract_program(tesseract, image, kOcrChildLimit);
    }
    const auto rows = runtime_rows(regions.value());
    std::string text = runtime_rows_text(regions.value(), rows);
    if (!core::trim_white_space(text).empty())
        return read_japanese_regions(tesseract, image, std::move(regions).value(), rows, std::move(text), early,
                                     use.or_null());
    early.stop();
    auto fallback = run_tesseract_program(tesseract, image, kOcrChildLimit);
    if (fallback) return fallback;
    return std::string();
}

std::optional<fs::path> ocr_resource_folder() {
    std::vector<fs::path> candidates;
    if (const char* env = std::getenv("VEXO_RESOURCE_DIR"); env && *env) {
        candidates.emplace_back(env);
    } else {
        std::error_code ec;
        fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
        if (!ec) {
            candidates.push_back(dir.parent_path() / "share" / "vexo");
            candidates.push_back(dir);
        }
    }
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_directory(c / "ocr-runtime", ec)) return c;
    }
    return std::nullopt;
}

}  // namespace vexo::recognition
