#include "vexo/src/recognition/local_ocr.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/base/log.h"
#include "vexo/src/recognition/ocr_crops.h"
#include "vexo/src/recognition/ocr_process.h"
#include "vexo/src/recognition/ocr_reading_rules.h"
#include "vexo/src/util/png.h"
#include "vexo/src/library/library.h"
#include "vexo/src/util/utf8.h"

namespace vexo::recognition {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kLinesPerBand = 6;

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
            for (const auto& [way, count] : used_) refill_waiting(*standby_, way.first, way.second, count);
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
        return take_waiting(*standby_, program, args);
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
// line of a Latin screen is no page). Once started, the page is merged from it line by line; a
// reading that finds no Japanese at all stops it.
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

// The rows of the runtime's reading with the lines of Tesseract's reading of the page put in where
// they are better, line by line: the lines are paired in order by the letters they share, a pair
// takes the Japanese line by the rule of one line (its Latin as the runtime read it), and a Japanese
// line the runtime left out (no box of it) goes in at its place.
std::string merge_page_reading(const std::vector<std::string>& rows, std::string_view page) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= page.size();) {
        std::size_t end = page.find('\n', start);
        if (end == std::string_view::npos) end = page.size();
        if (end > start) lines.emplace_back(page.substr(start, end - start));
        start = end + 1;
    }
    std::vector<Letters> row_letters, line_letters;
    for (const auto& r : rows) row_letters.push_back(letters_of(r));
    for (const auto& l : lines) line_letters.push_back(letters_of(l));
    const auto pairs = align_in_order(rows.size(), lines.size(), [&](std::size_t i, std::size_t j) {
        const std::size_t common = common_subsequence(row_letters[i].solid, line_letters[j].solid);
        const std::size_t shorter = std::min(row_letters[i].solid.size(), line_letters[j].solid.size());
        return 3 * common >= shorter ? common : 0;
    });
    auto japanese_alone = [&](std::size_t j) {
        const Letters& l = line_letters[j];
        return l.kana >= 2 && l.kana * 5 >= l.kana + l.han && l.ascii * 2 <= l.visible();
    };
    // The forms of kanji tell Japanese only on a page whose kana told it first.
    bool japanese_page = false;
    for (const auto& [i, j] : pairs) japanese_page = japanese_page || better_japanese_reading(rows[i], lines[j]);
    std::vector<std::string> out;
    std::size_t next_row = 0, next_line = 0;
    auto left_out_lines = [&](std::size_t until) {
        for (; next_line < until; ++next_line)
            if (japanese_alone(next_line)) out.push_back(lines[next_line]);
    };
    for (const auto& [i, j] : pairs) {
        for (; next_row < i; ++next_row) out.push_back(rows[next_row]);
        left_out_lines(j);
        out.push_back(better_japanese_reading(rows[i], lines[j], japanese_page) ? with_runtime_latin(rows[i], lines[j])
                                                                                 : rows[i]);
        next_row = i + 1;
        next_line = j + 1;
    }
    for (; next_row < rows.size(); ++next_row) out.push_back(rows[next_row]);
    left_out_lines(lines.size());
    std::string text;
    for (const auto& line : out) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// Whether a region goes to the Japanese line engine once the page shows Japanese: a CJK phrase, a
// kana letter, or a kanji in a box with room for many more (the kana the runtime dropped).
bool worth_a_japanese_reading(const RuntimeRegion& r) {
    if (holds_cjk_line(r)) return true;
    const Letters l = letters_of(r.text);
    return l.kana > 0 || (l.han > 0 && short_for_its_box(r.text, r.width, r.height));
}

// The runtime's reading with Tesseract's Japanese one where that is better, line by line. The
// runtime's networks read Latin and Chinese text; of Japanese they keep the kanji and drop the kana
// or take them for kanji of like shape. Tesseract starts only when some region shows Japanese (a
// Chinese or Latin screen never starts it); then the regions that hold CJK letters go to it
// cropped to their boxes, in one run, or the whole image when most of what was read is CJK, since
// the lines the runtime dropped entirely have no box. Each line takes the Japanese reading by
// itself; every other line stays as the runtime read it.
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
        if (worth_a_japanese_reading(r)) cjk_lines.push_back(&r);
        japanese = japanese || shows_japanese(r);
    }
    if (cjk_lines.empty() || !japanese) return runtime_text;
    auto data = find_tessdata();
    if (!data || data->languages.find("jpn") == std::string::npos) return runtime_text;
    // A page the early reading took for Japanese is merged from that reading: line by line, it
    // keeps what the runtime read better, and a second run would be one more engine started.
    if (2 * cjk >= visible || early.started()) {
        // Japanese alone and the automatic page layout: the sparse-text mode and the other
        // languages cut kana runs into stray Latin letters.
        Result<std::string, LocalOcrFault> whole = err(LocalOcrError::worker_failed);
        if (!early.started()) whole = read_page_in_japanese(tesseract, *data, image, nullptr, standby);
        else if (auto taken = early.take()) whole = std::move(*taken);
        if (!whole) return runtime_text;
        std::vector<std::string> row_texts;
        for (const auto& row : rows) row_texts.push_back(runtime_rows_text(regions, {row}));
        return merge_page_reading(row_texts, whole.value());
    }
    early.stop();
    auto readings = read_boxes_in_japanese(tesseract, *data, image, cjk_lines, standby);
    if (!readings) return runtime_text;
    bool replaced = false, japanese_page = false;
    for (std::size_t i = 0; i < cjk_lines.size(); ++i)
        japanese_page = japanese_page || better_japanese_reading(cjk_lines[i]->text, (*readings)[i]);
    for (std::size_t i = 0; i < cjk_lines.size(); ++i) {
        if (!better_japanese_reading(cjk_lines[i]->text, (*readings)[i], japanese_page)) continue;
        regions[static_cast<std::size_t>(cjk_lines[i] - regions.data())].text =
            with_runtime_latin(cjk_lines[i]->text, (*readings)[i]);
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
