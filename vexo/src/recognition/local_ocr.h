// Local text recognition: the bundled runtime program (vexo-ocr) first, the system's Tesseract as
// fallback. Both run as child processes in their own process group with only the three standard
// streams; every call blocks for up to about a minute, so it runs on a blocking worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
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

inline constexpr std::string_view kTesseractOutputFailed = "Local OCR output exceeds its limit or could not be read";

// Body of the "ocr-input" thread: writes all of `image` to `fd` and closes it. On failure the pipe
// is closed too, `failed` is set, and the error number comes back.
Result<void, int> write_child_stdin(std::string_view image, int fd, std::atomic<bool>& failed);
// Body of the "ocr-output" thread: reads `fd` to its end (at most one byte past the limit) and closes
// it. More than the limit, or a read error, sets `failed`.
Result<std::string, std::string> read_child_stdout(int fd, std::atomic<bool>& failed);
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
Result<std::string, std::string> run_tesseract_ocr(std::string_view image);
// The same with another program and time limit (tests).
Result<std::string, std::string> run_tesseract_program(const std::filesystem::path& program, std::string_view image,
                                                      std::chrono::milliseconds limit);

// Tesseract with `args` (the image on its standard input), its output cleaned into trimmed non-empty lines.
Result<std::string, std::string> run_tesseract_child(const std::filesystem::path& program, std::string_view image,
                                                    std::chrono::milliseconds limit,
                                                    const std::vector<std::string>& args);
// Tesseract's Japanese reading of `image`; absent when its Japanese data is not installed or it fails.
std::optional<std::string> read_japanese_with_tesseract(const std::filesystem::path& program, std::string_view image);
// Whether a text reads as Japanese: kana make up at least a fifth of its kana and kanji.
bool reads_as_japanese(std::string_view text);

// Lines of text in reading order from one JSON line of the runtime's output.
Result<std::string, std::string> parse_ocr_runtime_output(std::string_view line);
// One run of vexo-ocr (beside the running program) with the model files of `resources`/ocr-runtime.
Result<std::string, std::string> run_ocr_runtime(std::string_view image,
                                                const std::optional<std::filesystem::path>& resources);
// The same with another runtime program and time limit (tests).
Result<std::string, std::string> run_ocr_runtime_program(const std::filesystem::path& program, std::string_view image,
                                                        const std::optional<std::filesystem::path>& resources,
                                                        std::chrono::milliseconds limit);

// The runtime, falling back to Tesseract when it fails or finds no text. Errors are Tesseract's,
// written for the user.
Result<std::string, std::string> recognize_text_locally(std::string_view image,
                                                       const std::optional<std::filesystem::path>& resources);
// The same with another runtime program (tests).
Result<std::string, std::string> recognize_text_locally_with(const std::filesystem::path& runtime_program,
                                                            std::string_view image,
                                                            const std::optional<std::filesystem::path>& resources);

// The folder that holds "ocr-runtime": VEXO_RESOURCE_DIR when set, else the installed share folder
// beside the program's bin folder, else the build tree's; absent when none holds it.
std::optional<std::filesystem::path> ocr_resource_folder();

}  // namespace vexo::recognition
