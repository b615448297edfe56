// Local text recognition: the bundled runtime program (vexo-ocr) first, the system's Tesseract as
// fallback and as the reader of the Japanese lines the runtime cannot read (from an engine left
// waiting by the last such reading, when there is one). Both run as child processes in their own
// process group with only the three standard streams; every call blocks for up to about a minute,
// so it runs on a blocking worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"

namespace vexo::recognition {

inline constexpr std::string_view kOcrLogTarget = "vexo_lib::ocr";

inline constexpr std::size_t kTesseractOutputLimit = 1'048'576;
inline constexpr std::size_t kRuntimeOutputLimit = 8'388'608;
inline constexpr std::chrono::milliseconds kOcrChildLimit{60'000};
// A run's private work folder in TMPDIR: this prefix, the maker's pid, "-" and six random characters.
inline constexpr std::string_view kOcrWorkFolderPrefix = "vexo-ocr-";

// The fixed failures of local recognition, each with its text beside it.
enum class LocalOcrError : std::uint8_t {
    language_pack_missing,
    tesseract_missing,
    recognition_failed,
    pipe_failed,
    worker_failed,
    process_failed,
    stopped,
    timed_out,
    output_unreadable,
    invalid_text,
    resources_unavailable,
    model_unavailable,
    model_file_unavailable,
    model_timed_out,
    model_output_too_large,
    model_failed,
    model_output_missing,
    input_incomplete,
    box_outside_image,
    crops_too_large,
    system,          // an error number's text
    runtime_output,  // the runtime's line as the JSON layer read it
    image,           // the picture as the PNG layer read it
};

constexpr std::string_view message(LocalOcrError e) {
    switch (e) {
        case LocalOcrError::language_pack_missing:
            return "Local OCR needs a Tesseract language pack. Install English, Simplified Chinese, or Japanese "
                   "language data.";
        case LocalOcrError::tesseract_missing:
            return "Local OCR could not start system Tesseract. Install the tesseract-ocr package.";
        case LocalOcrError::recognition_failed: return "Text Recognition Failed";
        case LocalOcrError::pipe_failed: return "Local OCR pipe failed";
        case LocalOcrError::worker_failed: return "Local OCR worker failed";
        case LocalOcrError::process_failed: return "Local OCR process failed";
        case LocalOcrError::stopped: return "Local OCR stopped";
        case LocalOcrError::timed_out: return "Local OCR timed out";
        case LocalOcrError::output_unreadable: return "Local OCR output exceeds its limit or could not be read";
        case LocalOcrError::invalid_text: return "Local OCR returned invalid text";
        case LocalOcrError::resources_unavailable: return "OCR resource directory unavailable";
        case LocalOcrError::model_unavailable: return "Local model is unavailable";
        case LocalOcrError::model_file_unavailable: return "Bundled OCR model file is unavailable";
        case LocalOcrError::model_timed_out: return "Local model timed out";
        case LocalOcrError::model_output_too_large: return "Local model output exceeded its limit";
        case LocalOcrError::model_failed: return "Local model failed";
        case LocalOcrError::model_output_missing: return "Missing local model output";
        case LocalOcrError::input_incomplete: return "failed to write whole buffer";
        case LocalOcrError::box_outside_image: return "box outside the image";
        case LocalOcrError::crops_too_large: return "crops too large";
        case LocalOcrError::system: return "system error";
        case LocalOcrError::runtime_output: return "unreadable runtime output";
        case LocalOcrError::image: return "unreadable image";
    }
    return "Local OCR failed";
}

// A local recognition's failure: a fixed one, or one whose text comes from below it (an error
// number, the JSON or the PNG layer). Its text is made only where it is shown or logged.
class LocalOcrFault {
public:
    LocalOcrFault(LocalOcrError code) : code_(code) {}  // NOLINT: a fixed failure is a fault
    static LocalOcrFault system(int error_number);
    static LocalOcrFault with_detail(LocalOcrError code, std::string detail);

    LocalOcrError code() const { return code_; }
    // The text for the log or the page.
    std::string text() const;
    bool operator==(const LocalOcrFault&) const = default;

private:
    LocalOcrError code_;
    int error_number_ = 0;
    std::string detail_;
};

// Body of the "ocr-input" thread: writes all of `image` to `fd` and closes it. On failure the pipe
// is closed too, `failed` is set, and the error number comes back.
Result<void, int> write_child_stdin(std::string_view image, int fd, std::atomic<bool>& failed);
// Body of the "ocr-output" thread: reads `fd` to its end (at most one byte past the limit) and closes
// it. More than the limit, or a read error, sets `failed` (output_unreadable).
Result<std::string, LocalOcrFault> read_child_stdout(int fd, std::atomic<bool>& failed);
// The first line (split at '\n', not trimmed) that begins with '{'.
std::optional<std::string_view> first_json_line(std::string_view output);

struct TessdataChoice {
    std::filesystem::path folder;
    std::string languages;  // "eng+chi_sim+jpn", a subset in that order
    bool operator==(const TessdataChoice&) const = default;
};
// TESSDATA_PREFIX when set and not empty (that folder only), else the distribution's folders.
std::optional<TessdataChoice> find_tessdata();

// Tesseract on `image` (a PNG), its output cleaned into trimmed non-empty lines.
Result<std::string, LocalOcrFault> run_tesseract_ocr(std::string_view image);
// The same with another program and time limit (tests).
Result<std::string, LocalOcrFault> run_tesseract_program(const std::filesystem::path& program, std::string_view image,
                                                         std::chrono::milliseconds limit);

// Tesseract with `args` (the image on its standard input), its output cleaned into trimmed non-empty
// lines; stopped early, as a failure, once `stop` is raised.
Result<std::string, LocalOcrFault> run_tesseract_child(const std::filesystem::path& program, std::string_view image,
                                                       std::chrono::milliseconds limit,
                                                       const std::vector<std::string>& args,
                                                       const std::atomic<bool>* stop = nullptr);
// Tesseract's raw output with `args` (the image on its standard input), stopped as above.
Result<std::string, LocalOcrFault> run_tesseract_raw(const std::filesystem::path& program, std::string_view image,
                                                     std::chrono::milliseconds limit,
                                                     const std::vector<std::string>& args,
                                                     const std::atomic<bool>* stop = nullptr);

// How long a waiting Japanese engine is kept unused before it is killed: a user reads one screen
// after another within it, and the 50 MB each engine holds are not held for long past the last.
inline constexpr std::chrono::milliseconds kJapaneseStandbyIdle{90'000};

// Tesseract's Japanese engines kept waiting for their input with the model loaded, so that the next
// Japanese reading of the resident program skips the model's load (most of a small page's time).
// They are started, for each way of reading, only after a reading that used the Japanese engine, as
// many as it used at once (a tall page is read in bands), so a program that never meets Japanese
// never starts one. Each is killed and reaped once it has waited
// `idle`, and all at close or destruction. Safe to use from any thread; nothing here blocks but on a
// killed child's reaping.
class JapaneseStandby {
public:
    explicit JapaneseStandby(std::chrono::milliseconds idle = kJapaneseStandbyIdle);
    ~JapaneseStandby();
    JapaneseStandby(const JapaneseStandby&) = delete;
    JapaneseStandby& operator=(const JapaneseStandby&) = delete;

    // The process ids of the engines waiting now.
    std::vector<int> waiting() const;
    // Kills and reaps every waiting engine; none is started afterwards (the program quits).
    void close();

    struct Impl;  // local_ocr.cpp
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// One text region of the runtime's output, its text trimmed; width 0 when the line gave none.
struct RuntimeRegion {
    std::string text;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};
// The regions of one JSON line of the runtime's output that hold text, in their order.
Result<std::vector<RuntimeRegion>, LocalOcrFault> parse_ocr_runtime_regions(std::string_view line);
// The regions' indices by rows, top down, each row left to right.
std::vector<std::vector<std::size_t>> runtime_rows(const std::vector<RuntimeRegion>& regions);
// The rows' texts, regions joined with a space, rows with a line feed.
std::string runtime_rows_text(const std::vector<RuntimeRegion>& regions,
                              const std::vector<std::vector<std::size_t>>& rows);

// Whether a region holds a CJK phrase: two CJK letters in a row at least (white space between them
// aside), however much Latin text is around them.
bool holds_cjk_line(const RuntimeRegion& region);
// Whether such a region shows Japanese that the runtime could not read: kana, one reading mixing
// simplified-only and traditional forms, a Latin letter glued between CJK letters, or fewer letters
// than its box has room for. A line in traditional forms alone is Chinese as much as Japanese.
bool shows_japanese(const RuntimeRegion& region);
// Whether Tesseract's Japanese reading `second` of one line is better than the runtime's `runtime`:
// the runtime read CJK letters there, `second` holds the kana (marks such as "ー" and "・" do not
// count) or, on a page already shown Japanese (`japanese_page`), the Japanese forms of Han letters
// the runtime lacks, and it keeps no fewer CJK letters, a third of the runtime's kanji and half of
// its Latin letters and digits (the runtime's Latin is put back where the two differ).
bool better_japanese_reading(std::string_view runtime, std::string_view second, bool japanese_page = false);

// Lines of text in reading order from one JSON line of the runtime's output.
Result<std::string, LocalOcrFault> parse_ocr_runtime_output(std::string_view line);
// One run of vexo-ocr (beside the running program) with the model files of `resources`/ocr-runtime.
Result<std::string, LocalOcrFault> run_ocr_runtime(std::string_view image,
                                                   const std::optional<std::filesystem::path>& resources);
// The same with another runtime program and time limit (tests).
Result<std::string, LocalOcrFault> run_ocr_runtime_program(const std::filesystem::path& program, std::string_view image,
                                                           const std::optional<std::filesystem::path>& resources,
                                                           std::chrono::milliseconds limit);

// The runtime, falling back to Tesseract when it fails or finds no text. Errors are Tesseract's,
// written for the user. A Japanese reading feeds a waiting engine of `standby` when it has one and
// leaves one waiting there; without a standby every Japanese reading starts its own.
Result<std::string, LocalOcrFault> recognize_text_locally(std::string_view image,
                                                          const std::optional<std::filesystem::path>& resources,
                                                          JapaneseStandby* standby = nullptr);
// The same with another runtime program and Tesseract (tests).
Result<std::string, LocalOcrFault> recognize_text_locally_with(const std::filesystem::path& runtime_program,
                                                               std::string_view image,
                                                               const std::optional<std::filesystem::path>& resources,
                                                               const std::filesystem::path& tesseract = "/usr/bin/tesseract",
                                                               JapaneseStandby* standby = nullptr);

// The folder that holds "ocr-runtime": VEXO_RESOURCE_DIR when set, else the installed share folder
// beside the program's bin folder, else the build tree's; absent when none holds it.
std::optional<std::filesystem::path> ocr_resource_folder();

}  // namespace vexo::recognition
