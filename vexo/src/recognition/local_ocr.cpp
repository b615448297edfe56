#include "vexo/src/recognition/local_ocr.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/base/log.h"
#include "framework/base/thread_name.h"
#include "vexo/records/ocr.h"
#include "vexo/src/library/library.h"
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
// vexo-ocr reports each line's box grown by this many pixels on every side; rows are told apart by
// the glyphs' own extent, or the margins of dense lines overlap and interleave them.
constexpr std::int64_t kRuntimeBoxPadding = 5;

std::string errno_text(int e) { return std::system_category().message(e); }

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

    // stdin/stdout as given (-1: the null device), stderr the null device, every other descriptor
    // closed, `cwd` when not empty.
    Result<void, int> start(const fs::path& program, const std::vector<std::string>& args, int in, int out,
                            const fs::path& cwd, char* const* env = environ) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
        else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
        else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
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
        return {};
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
        return status_;
    }

private:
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

bool is_kana(char32_t c) { return (c >= 0x3041 && c <= 0x30FF && c != 0x30FB) || (c >= 0x31F0 && c <= 0x31FF); }

bool is_han(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

bool has_cjk_letters(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = core::next_code_point(text, i);
        if (!c) return false;
        if (is_kana(*c) || is_han(*c)) return true;
    }
    return false;
}

bool regular_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The descriptor of a file with no name in the temporary folder.
Result<int, std::string> open_unnamed_temp() {
    const char* tmp = std::getenv("TMPDIR");
    auto made = core::create_temporary(tmp && *tmp ? tmp : "/tmp", {.prefix = "vexo-ocr-io-", .unnamed = true});
    if (!made) return err(errno_text(made.error().code));
    return made->fd.release();
}

Result<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(errno);
        if (n == 0) return err(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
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

Result<void, std::string> copy_model(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, ec);
    if (ec) return err(ec.message());
    return {};
}

}  // namespace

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

Result<std::string, std::string> read_child_stdout(int fd, std::atomic<bool>& failed) {
    std::string out;
    char buffer[65536];
    bool broken = false;
    while (out.size() <= kTesseractOutputLimit) {
        const std::size_t want = std::min(sizeof buffer, kTesseractOutputLimit + 1 - out.size());
        ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            broken = true;
            break;
        }
        if (n == 0) break;
        try {
            out.append(buffer, static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
            broken = true;
            break;
        }
    }
    ::close(fd);
    if (broken || out.size() > kTesseractOutputLimit) {
        failed.store(true);
        return err(std::string(kTesseractOutputFailed));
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

Result<std::string, std::string> run_tesseract_ocr(std::string_view image) {
    return run_tesseract_program("/usr/bin/tesseract", image, kOcrChildLimit);
}

Result<std::string, std::string> run_tesseract_program(const fs::path& program, std::string_view image,
                                                      std::chrono::milliseconds limit) {
    auto data = find_tessdata();
    if (!data) {
        return err(std::string("Local OCR needs a Tesseract language pack. Install English, Simplified Chinese, "
                               "or Japanese language data."));
    }
    return run_tesseract_child(program, image, limit,
                               {"stdin", "stdout", "--tessdata-dir", data->folder.string(), "-l", data->languages,
                                "--psm", "11"});
}

std::optional<std::string> read_japanese_with_tesseract(const fs::path& program, std::string_view image) {
    auto data = find_tessdata();
    if (!data || data->languages.find("jpn") == std::string::npos) return std::nullopt;
    // Japanese alone and the automatic page layout: the sparse-text mode and the other languages cut
    // kana runs into stray Latin letters.
    auto text = run_tesseract_child(program, image, kOcrChildLimit,
                                    {"stdin", "stdout", "--tessdata-dir", data->folder.string(), "-l", "jpn"});
    if (!text) return std::nullopt;
    return std::move(text).value();
}

bool reads_as_japanese(std::string_view text) {
    std::size_t kana = 0, han = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = core::next_code_point(text, i);
        if (!c) return false;
        if (is_kana(*c)) ++kana;
        else if (is_han(*c)) ++han;
    }
    return kana >= 2 && kana * 5 >= kana + han;
}

Result<std::string, std::string> run_tesseract_child(const fs::path& program, std::string_view image,
                                                    std::chrono::milliseconds limit,
                                                    const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return err(std::string("Local OCR pipe failed"));
    Fd in_read(in[0]), in_write(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return err(std::string("Local OCR pipe failed"));
    Fd out_read(out[0]), out_write(out[1]);

    std::vector<std::string> env = tesseract_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    Child child;
    if (!child.start(program, args, in_read.fd, out_write.fd, {}, envp.data())) {
        return err(std::string("Local OCR could not start system Tesseract. Install the tesseract-ocr package."));
    }
    in_read.reset();
    out_write.reset();

    std::atomic<bool> failed{false};
    std::optional<Result<void, int>> input_result;
    std::optional<Result<std::string, std::string>> output_result;
    std::thread input, output;
    std::optional<std::string> loop_error;
    // Each pipe end passes to its thread only once the thread exists; until then it is ours to close.
    try {
        input = std::thread([&, fd = in_write.fd] {
            set_current_thread_name("ocr-input");
            input_result = write_child_stdin(image, fd, failed);
        });
        in_write.release();
        output = std::thread([&, fd = out_read.fd] {
            set_current_thread_name("ocr-output");
            output_result = read_child_stdout(fd, failed);
        });
        out_read.release();
    } catch (const std::system_error&) {
        loop_error = "Local OCR worker failed";
    }

    int status = -1;
    bool reaped = false;
    const auto start = Clock::now();
    while (!loop_error) {
        if (failed.load()) {
            loop_error = "Local OCR pipe failed";
            break;
        }
        auto ended = child.ended();
        if (!ended) {
            loop_error = "Local OCR process failed";
            break;
        }
        if (*ended) {
            status = child.kill_and_reap();
            reaped = true;
            break;
        }
        const auto elapsed = std::max(Clock::duration::zero(), Clock::now() - start);
        if (elapsed >= limit) {
            loop_error = "Local OCR timed out";
            break;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, limit - elapsed));
    }
    // Killing the group ends both pipes, so the threads finish.
    if (!reaped) child.kill_and_reap();
    if (input.joinable()) input.join();
    if (output.joinable()) output.join();
    if (loop_error) return err(*loop_error);
    if (status != 0) return err(std::string("Text Recognition Failed"));
    if (!input_result || !output_result) return err(std::string("Local OCR worker failed"));
    if (!*input_result) return err(std::string("Local OCR pipe failed"));
    if (!*output_result) return err(std::string(kTesseractOutputFailed));
    const std::string& text = output_result->value();
    if (!core::is_valid_utf8(text)) return err(std::string("Local OCR returned invalid text"));
    return clean_lines(text);
}

Result<std::string, std::string> parse_ocr_runtime_output(std::string_view line) {
    auto parsed = records::deserialize_ocr_output(line);
    if (!parsed) return err(parsed.error().message());
    struct Region {
        std::string_view text;
        std::int32_t x;
        std::int64_t key;
        std::uint32_t height;
    };
    std::vector<Region> regions;
    for (const auto& r : parsed->results) {
        std::string_view text = core::trim_white_space(r.text);
        if (text.empty()) continue;
        regions.push_back({text, r.bbox.x, 2 * static_cast<std::int64_t>(r.bbox.y) + r.bbox.height, r.bbox.height});
    }
    std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.key < b.key; });
    std::string out;
    auto it = regions.begin();
    while (it != regions.end()) {
        // The padding leaves the key (twice the centre) alone and only widens the reach.
        const std::int64_t reach = std::max<std::int64_t>(std::int64_t{it->height} - 2 * kRuntimeBoxPadding, 0);
        const std::int64_t bottom = it->key + reach;
        auto line_end = std::upper_bound(it, regions.end(), bottom, [](std::int64_t v, const Region& r) { return v < r.key; });
        std::stable_sort(it, line_end, [](const Region& a, const Region& b) { return a.x < b.x; });
        if (!out.empty()) out += '\n';
        for (auto r = it; r != line_end; ++r) {
            if (r != it) out += ' ';
            out += r->text;
        }
        it = line_end;
    }
    return out;
}

Result<std::string, std::string> run_ocr_runtime(std::string_view image, const std::optional<fs::path>& resources) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return err(ec.message());
    return run_ocr_runtime_program(self.parent_path() / "vexo-ocr", image, resources, kOcrChildLimit);
}

Result<std::string, std::string> run_ocr_runtime_program(const fs::path& program, std::string_view image,
                                                        const std::optional<fs::path>& resources,
                                                        std::chrono::milliseconds limit) {
    if (!resources) return err(std::string("OCR resource directory unavailable"));
    const fs::path models = *resources / "ocr-runtime";
    if (!regular_file(program)) return err(std::string("Local model is unavailable"));

    const char* tmp = std::getenv("TMPDIR");
    std::string folder_name =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/" + core::prefix_with_pid(kOcrWorkFolderPrefix) + "XXXXXX";
    if (!::mkdtemp(folder_name.data())) return err(errno_text(errno));
    const fs::path work = folder_name;
    struct RemoveFolder {
        fs::path path;
        ~RemoveFolder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove_folder{work};

    for (auto name : kModelFiles) {
        const fs::path installed = models / name;
        if (!regular_file(installed)) return err(std::string("Bundled OCR model file is unavailable"));
        if (::link(installed.c_str(), (work / name).c_str()) != 0) TRY(copy_model(installed, work / name));
    }

    std::vector<std::string> args = {"recognize", "--det-model", "v6-small", "--models-dir", ".",
                                     "--language", "zh", "--format", "jsonl"};
    Fd input(TRY(open_unnamed_temp()));
    if (auto w = write_all(input.fd, image); !w) return err(w.error() == EIO ? std::string("failed to write whole buffer") : errno_text(w.error()));
    if (::lseek(input.fd, 0, SEEK_SET) != 0) return err(errno_text(errno));
    if (::symlink("/dev/fd/0", (work / "input.png").c_str()) != 0) return err(errno_text(errno));
    args.push_back("input.png");
    Fd output(TRY(open_unnamed_temp()));

    std::vector<std::string> env = runtime_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    Child child;
    if (auto started = child.start(program, args, input.fd, output.fd, work, envp.data()); !started) {
        return err(errno_text(started.error()));
    }
    input.reset();
    const auto start = Clock::now();
    int status = -1;
    while (true) {
        auto ended = child.ended();
        if (!ended) return err(errno_text(ended.error()));
        if (*ended) {
            status = child.kill_and_reap();
            break;
        }
        if (Clock::now() - start >= limit) return err(std::string("Local model timed out"));
        struct stat st {};
        if (::fstat(output.fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kRuntimeOutputLimit) {
            return err(std::string("Local model output exceeded its limit"));
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (status != 0) return err(std::string("Local model failed"));

    std::string bytes(kRuntimeOutputLimit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(output.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(errno_text(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    output.reset();
    if (got > kRuntimeOutputLimit) return err(std::string("Local model output exceeded its limit"));
    auto line = first_json_line(bytes);
    if (!line) return err(std::string("Missing local model output"));
    return parse_ocr_runtime_output(*line);
}

Result<std::string, std::string> recognize_text_locally(std::string_view image,
                                                       const std::optional<fs::path>& resources) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Without the program's own path there is no runtime beside it: Tesseract answers.
    return recognize_text_locally_with(ec ? fs::path() : self.parent_path() / "vexo-ocr", image, resources);
}

Result<std::string, std::string> recognize_text_locally_with(const fs::path& runtime_program, std::string_view image,
                                                            const std::optional<fs::path>& resources) {
    auto runtime = run_ocr_runtime_program(runtime_program, image, resources, kOcrChildLimit);
    if (!runtime) {
        log::debug(kOcrLogTarget, "Bundled OCR unavailable; using the local system recognizer");
        return run_tesseract_ocr(image);
    }
    if (!core::trim_white_space(runtime.value()).empty()) {
        // The runtime's networks read Chinese and Latin text; of Japanese they keep the kanji and drop
        // the kana. Tesseract's Japanese reading answers when it shows the kana that make it Japanese.
        if (has_cjk_letters(runtime.value())) {
            auto japanese = read_japanese_with_tesseract("/usr/bin/tesseract", image);
            if (japanese && reads_as_japanese(*japanese)) return std::move(*japanese);
        }
        return runtime;
    }
    auto fallback = run_tesseract_ocr(image);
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
