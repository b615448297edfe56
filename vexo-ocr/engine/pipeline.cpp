/*
 * Runs a batch of image files through OCR on several threads and reports on the run. A producer
 * sends numbered paths to the loader threads, these send decoded images or error messages to one
 * worker, and the calling thread collects the worker's results and sorts them by number. The
 * threads share three bounded channels, and each drops its end of a channel when it stops, which
 * is how the end of the input, or an early stop, reaches the others. The free functions around
 * this find the images, size the loader pool and format the statistics.
 */
#include "vexo-ocr/engine/pipeline.h"

#include "vexo-ocr/engine/dnn.h"

#include <fmt/format.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace quillet {

namespace {

// A bounded queue with counted senders and receivers: a full queue blocks its sender, a send fails
// once every receiver is gone, a receive ends once every sender is gone and the queue is empty.
// With a byte limit, a send also waits while the items queued and its own would pass it (an item
// larger than the limit goes alone).
template <class T>
class Channel {
public:
    // The counts must match the threads that will each call drop_sender or drop_receiver once: a
    // count too high leaves the other side waiting for ever, one too low ends the channel early. A
    // capacity of 0 becomes 1, since with 0 no send could pass.
    Channel(size_t capacity, size_t senders, size_t receivers, size_t byte_limit = 0)
        : capacity_(std::max<size_t>(capacity, 1)), byte_limit_(byte_limit), senders_(senders), receivers_(receivers) {}

    // The value is used up even when this returns false. The byte figure is the caller's own and
    // is kept beside the item, so that receive subtracts exactly what was added.
    bool send(T value, size_t bytes = 0) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] {
            const bool room = items_.size() < capacity_ &&
                              (byte_limit_ == 0 || items_.empty() || queued_bytes_ + bytes <= byte_limit_);
            return room || receivers_ == 0;
        });
        if (receivers_ == 0) return false;
        items_.push_back({std::move(value), bytes});
        queued_bytes_ += bytes;
        not_empty_.notify_one();
        return true;
    }
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        // Items still queued after the last sender has gone are handed out first; nullopt comes
        // only once the queue is empty as well.
        not_empty_.wait(lock, [&] { return !items_.empty() || senders_ == 0; });
        if (items_.empty()) return std::nullopt;
        T v = std::move(items_.front().first);
        queued_bytes_ -= items_.front().second;
        items_.pop_front();
        // A byte limit may let more than one waiting sender in.
        not_full_.notify_all();
        return v;
    }
    void drop_sender() {
        std::lock_guard lock(mutex_);
        if (--senders_ == 0) not_empty_.notify_all();
    }
    void drop_receiver() {
        std::lock_guard lock(mutex_);
        if (--receivers_ == 0) {
            // Nobody will take the queued items now, so they are freed here instead of living as
            // long as the channel. Blocked senders wake and their send returns false.
            items_.clear();
            queued_bytes_ = 0;
            not_full_.notify_all();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable not_full_, not_empty_;
    std::deque<std::pair<T, size_t>> items_;  // with their bytes
    size_t capacity_, byte_limit_, queued_bytes_ = 0, senders_, receivers_;
};

struct ImageTask {
    size_t index;
    std::filesystem::path path;
};

struct LoadedImage {
    size_t index;
    std::filesystem::path path;
    std::variant<Image, std::string> image;
};

// The progress bar on standard error: "{spinner} [{elapsed}] [{bar:40}] {pos}/{len} ({eta}) {msg}".
class ProgressBar {
public:
    explicit ProgressBar(size_t len) : len_(len), start_(std::chrono::steady_clock::now()), colour_(colour_enabled(2)) {}

    void set_message(std::string m) {
        std::lock_guard lock(mutex_);
        message_ = std::move(m);
        draw();
    }
    void inc() {
        std::lock_guard lock(mutex_);
        ++pos_;
        draw();
    }
    void finish(std::string m) {
        std::lock_guard lock(mutex_);
        message_ = std::move(m);
        draw();
        std::fputc('\n', stderr);
    }

private:
    static std::string clock(std::chrono::seconds s) {
        long v = static_cast<long>(s.count());
        return fmt::format("{:02}:{:02}:{:02}", v / 3600, v / 60 % 60, v % 60);
    }
    // The caller must hold mutex_; it is not recursive, so locking it again here would deadlock.
    // Nothing redraws on a timer: the clock, the spinner and the estimate move only when a message
    // is set or an image is counted.
    void draw() {
        static const char* spinner[] = {"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈"};
        static const char* parts[] = {" ", "░", "▒", "▓"};
        auto elapsed = std::chrono::steady_clock::now() - start_;
        double frac = len_ ? static_cast<double>(pos_) / static_cast<double>(len_) : 1.0;
        // Each of the 40 cells fills in four steps. At 1 of 3 images, cells is 53: 13 cells are
        // full (52 steps), the next shows the first shade and the other 26 are blank.
        size_t cells = static_cast<size_t>(frac * 40 * 4);
        std::string filled, empty;
        for (size_t i = 0; i < 40; ++i) {
            size_t v = cells >= (i + 1) * 4 ? 4 : cells > i * 4 ? cells - i * 4 : 0;
            (v == 4 ? filled : empty) += v == 4 ? "█" : parts[v];
        }
        // The mean time per finished image times the images left: 10 of 40 done in 5 s leaves 15
        // s. Before the first image there is no mean, so 0 is shown.
        auto eta = pos_ ? std::chrono::duration_cast<std::chrono::seconds>(elapsed * static_cast<double>(len_ - pos_) /
                                                                             static_cast<double>(pos_))
                        : std::chrono::seconds(0);
        auto paint = [&](const char* code, const std::string& s) { return colour_ ? fmt::format("\x1b[{}m{}\x1b[0m", code, s) : s; };
        std::fprintf(stderr, "\r\x1b[2K%s [%s] [%s%s] %zu/%zu (%lds) %s", paint("32", spinner[tick_++ % 8]).c_str(),
                     clock(std::chrono::duration_cast<std::chrono::seconds>(elapsed)).c_str(), paint("36", filled).c_str(),
                     paint("34", empty).c_str(), pos_, len_, static_cast<long>(eta.count()), message_.c_str());
        std::fflush(stderr);
    }

    std::mutex mutex_;
    size_t len_, pos_ = 0, tick_ = 0;
    std::string message_;
    std::chrono::steady_clock::time_point start_;
    bool colour_;
};

// The file holds a quota and a period, or the word max for no limit. The division rounds down but
// never below 1: 250000 100000 gives 2 processors, 50000 100000 gives 1. With no limit or no
// readable file the result is nullopt, and available_parallelism goes on to the affinity mask.
std::optional<size_t> cgroup_quota() {
    std::ifstream in("/sys/fs/cgroup/cpu.max");
    std::string quota;
    long period = 0;
    if (in >> quota >> period && quota != "max" && period > 0) {
        long q = std::atol(quota.c_str());
        if (q > 0) return std::max<size_t>(1, static_cast<size_t>(q / period));
    }
    return std::nullopt;
}

// The process's resident bytes; 0 when they cannot be read.
size_t resident_bytes() {
    std::ifstream in("/proc/self/statm");
    size_t total = 0, resident = 0;
    if (!(in >> total >> resident)) return 0;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

bool is_image_name(const std::filesystem::path& p) {
    std::string name = p.filename().string();
    size_t dot = name.rfind('.');
    if (name == ".." || dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* kinds[] = {"jpg", "jpeg", "png", "bmp", "gif", "webp", "tiff", "tif"};
    return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return ext == k; });
}

std::string paint(bool colour, const char* code, const std::string& text) {
    return colour ? fmt::format("\x1b[{}m{}\x1b[0m", code, text) : text;
}

}  // namespace

size_t available_parallelism() {
    if (auto q = cgroup_quota()) return *q;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<size_t>(n);
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<size_t>(n) : 1;
}

PipelineConfig PipelineConfig::create() {
    PipelineConfig c;
    c.loader_threads = std::max<size_t>(2, available_parallelism() / 4);
    return c;
}

OcrPipeline::OcrPipeline(OcrEngine engine, PipelineConfig config)
    : engine_(std::make_shared<const OcrEngine>(std::move(engine))), config_(config) {}
OcrPipeline::OcrPipeline(std::shared_ptr<const OcrEngine> engine, PipelineConfig config)
    : engine_(std::move(engine)), config_(config) {}

// Joins every thread it started before returning, because their lambdas hold references to the
// channels in this stack frame.
std::vector<OcrTaskResult> OcrPipeline::process_batch(std::vector<std::filesystem::path> paths) const {
    std::vector<OcrTaskResult> results;
    if (paths.empty()) return results;
    std::shared_ptr<ProgressBar> bar;
    if (config_.show_progress) {
        bar = std::make_shared<ProgressBar>(paths.size());
        bar->set_message("Processing...");
    }
    size_t loaders = std::max<size_t>(config_.loader_threads, 1);
    Channel<ImageTask> tasks(config_.queue_capacity, 1, loaders);
    // The byte limit applies here because this queue holds decoded pixels. With the default 48 MiB
    // (50,331,648 bytes), 1920 × 1080 RGB images of 6,220,800 bytes wait eight at a time, well
    // before the count of 32 is reached.
    Channel<LoadedImage> loaded(config_.queue_capacity, loaders, 1, config_.queued_image_bytes);
    Channel<OcrTaskResult> done(config_.queue_capacity, 1, 1);

    std::thread producer([&tasks, paths] {
        for (size_t i = 0; i < paths.size(); ++i)
            if (!tasks.send(ImageTask{i, paths[i]})) break;
        tasks.drop_sender();
    });
    std::vector<std::thread> loader_threads;
    for (size_t n = 0; n < loaders; ++n)
        loader_threads.emplace_back([&tasks, &loaded] {
            while (auto task = tasks.receive()) {
                std::variant<Image, std::string> image;
                // An exception that left a thread's function would end the whole process, so it
                // becomes an error message like any other failed load.
                try {
                    auto img = load_image(task->path);
                    if (img) image = std::move(img).value();
                    else image = "Failed to load image: " + img.error();
                } catch (const std::exception& e) {
                    image = "Failed to load image: " + std::string(e.what());
                }
                const auto* pixels = std::get_if<Image>(&image);
                const size_t bytes = pixels ? pixels->data.size() : 0;
                if (!loaded.send(LoadedImage{task->index, std::move(task->path), std::move(image)}, bytes)) break;
            }
            // Both ends are dropped on either way out of the loop. On a normal end the last
            // loader's drop_sender lets the worker finish; after a failed send, dropping the task
            // receivers stops the producer too.
            tasks.drop_receiver();
            loaded.drop_sender();
        });
    // The clock starts after receive, so a result's duration leaves out loading and waiting in the
    // queue but includes the memory trimming below.
    std::thread worker([engine = engine_, bar, &loaded, &done, budget = config_.memory_budget] {
        while (auto item = loaded.receive()) {
            auto start = std::chrono::steady_clock::now();
            OcrTaskResult r{std::move(item->path), item->index, std::string(), {}};
            if (auto* message = std::get_if<std::string>(&item->image)) {
                r.result = std::move(*message);
            } else {
                try {
                    auto lines = engine->recognize(std::get<Image>(item->image));
                    if (lines) r.result = std::move(lines).value();
                    else r.result = "OCR failed: " + lines.error().message();
                } catch (const std::exception& e) {
                    r.result = "OCR failed: " + std::string(e.what());
                }
            }
            item->image = std::string();  // the decoded image goes as soon as it is recognised
            // Each new size of image or line leaves primitives behind, and the heap keeps what the
            // image's activations held. Past the budget the heap gives back its free memory first;
            // the primitives go only when that was not enough.
            if (budget && resident_bytes() > budget) {
                malloc_trim(0);
                if (resident_bytes() > budget) {
                    dnn::forget_prepared();
                    malloc_trim(0);
                }
            }
            r.duration = std::max(std::chrono::steady_clock::now() - start, std::chrono::steady_clock::duration::zero());
            if (bar) bar->inc();
            if (!done.send(std::move(r))) break;
        }
        loaded.drop_receiver();
        done.drop_sender();
    });
    while (auto r = done.receive()) results.push_back(std::move(*r));
    // The loop above ends once the worker has dropped its sender and the queue is empty. The joins
    // have to follow it: the queue is bounded, so joining first could leave the worker blocked in
    // send with nobody receiving.
    done.drop_receiver();
    producer.join();
    for (auto& t : loader_threads) t.join();
    worker.join();
    // Loaders finish in any order, so images can reach the worker out of sequence; the index
    // restores the input order.
    std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    if (bar) bar->finish("Done!");
    return results;
}

// Times are summed over the images, failed ones included, so total_time is the worker's busy time
// and not the elapsed time of the run. Empty input returns early with zeros, which also keeps the
// average from dividing by 0.
PipelineStats PipelineStats::from_results(const std::vector<OcrTaskResult>& results) {
    PipelineStats s;
    if (results.empty()) return s;
    s.total_images = results.size();
    s.min_time = results.front().duration;
    for (const auto& r : results) {
        if (r.ok()) {
            ++s.successful;
            s.total_regions += std::get<0>(r.result).size();
        } else {
            ++s.failed;
        }
        s.total_time += r.duration;
        s.min_time = std::min(s.min_time, r.duration);
        s.max_time = std::max(s.max_time, r.duration);
    }
    s.avg_time = s.total_time / static_cast<long>(s.total_images);
    return s;
}

// Takes the first unit that fits and writes the remainder as a decimal fraction. 1,050,000 ns is 1
// ms with 50,000 left over; padded to six digits this is 050000, and without its trailing zeros
// the text is 1.05ms.
std::string format_duration(std::chrono::nanoseconds d) {
    long long ns = d.count();
    struct Unit {
        long long size;
        const char* name;
    };
    static const Unit units[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}, {1, "ns"}};
    for (const Unit& u : units) {
        if (ns < u.size && u.size != 1) continue;
        std::string text = std::to_string(ns / u.size);
        long long rest = ns % u.size;
        if (rest) {
            std::string frac = fmt::format("{:0{}}", rest, std::to_string(u.size).size() - 1);
            while (!frac.empty() && frac.back() == '0') frac.pop_back();
            text += "." + frac;
        }
        return text + u.name;
    }
    return "0ns";
}

// The order decides: CLICOLOR_FORCE wins over NO_COLOR, and that over CLICOLOR. An empty
// CLICOLOR_FORCE or NO_COLOR counts as unset, and a CLICOLOR other than 0 still leaves the choice
// to isatty.
bool colour_enabled(int fd) {
    const char* force = std::getenv("CLICOLOR_FORCE");
    if (force && *force && std::string(force) != "0") return true;
    const char* no = std::getenv("NO_COLOR");
    if (no && *no) return false;
    const char* cli = std::getenv("CLICOLOR");
    if (cli && std::string(cli) == "0") return false;
    return isatty(fd) != 0;
}

std::string PipelineStats::render(bool colour) const {
    std::string rule;
    for (int i = 0; i < 51; ++i) rule += "═";
    std::string out = "\n" + paint(colour, "94", rule) + "\n" +
                      paint(colour, "97;1", "                  Processing Statistics") + "\n" + paint(colour, "94", rule) + "\n\n";
    auto line = [&](const char* code, const char* label, const std::string& value) {
        out += "  " + paint(colour, code, label) + " " + value + "\n";
    };
    line("96", "Total images:", std::to_string(total_images));
    line("32", "Successful:", std::to_string(successful));
    line("31", "Failed:", std::to_string(failed));
    line("96", "Text regions found:", std::to_string(total_regions));
    out += "\n";
    line("96", "Total time:", format_duration(total_time));
    line("96", "Average per image:", format_duration(avg_time));
    line("32", "Fastest:", format_duration(min_time));
    line("33", "Slowest:", format_duration(max_time));
    double seconds = static_cast<double>(total_time.count()) / 1e9;
    if (seconds > 0) line("96", "Throughput:", fmt::format("{:.2f} images/sec", static_cast<double>(total_images) / seconds));
    return out + "\n";
}

void PipelineStats::print() const {
    std::string text = render(colour_enabled(1));
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

vexo::Result<std::vector<std::filesystem::path>, std::string> collect_images(const std::filesystem::path& folder, bool recursive) {
    namespace fs = std::filesystem;
    std::vector<fs::path> out;
    std::error_code ec;
    auto failed = [&] { return vexo::err(fmt::format("{} (os error {})", ec.message(), ec.value())); };
    if (recursive) {
        // A file given in place of a folder walks as itself.
        fs::file_status self = fs::symlink_status(folder, ec);
        if (ec) return failed();
        if (fs::is_regular_file(self)) {
            if (is_image_name(folder)) out.push_back(folder);
            return out;
        }
        fs::recursive_directory_iterator it(folder, ec), end;
        if (ec) return failed();
        for (; it != end; it.increment(ec)) {
            if (ec) return failed();
            // is_regular_file follows links, so links are excluded separately here; without
            // recursion a link to an image is accepted.
            if (it->is_regular_file(ec) && !it->is_symlink() && is_image_name(it->path())) out.push_back(it->path());
            ec.clear();
        }
        // A failed increment turns the iterator into end, which stops the loop, so this check
        // after it is what reports the error.
        if (ec) return failed();
    } else {
        fs::directory_iterator it(folder, ec), end;
        if (ec) return failed();
        for (; it != end; it.increment(ec)) {
            if (ec) return failed();
            fs::path p = folder / it->path().filename();
            std::error_code meta;
            // Follows links. An entry whose status cannot be read is skipped and does not fail the
            // walk.
            fs::file_status st = fs::status(p, meta);
            if (meta) continue;
            if (fs::is_regular_file(st) && is_image_name(p)) out.push_back(p);
        }
        if (ec) return failed();
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace quillet
