/*
 * Runs the four commands and turns failures into an error report and an exit status. run_main sets
 * up logging, gets the parsed record and hands it to run_command, which picks the function for the
 * record's type. The two OCR commands share the model checks and the engine creation, then part
 * ways: a single image is decoded while the engine loads, whereas a directory goes through a
 * pipeline that takes over the engine and yields the results for deliver_batch. Failures travel up
 * as Res values through TRY, and exceptions are caught in run_command.
 */
#include "vexo-ocr/src/commands.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "vexo-ocr/engine/image.h"
#include "vexo-ocr/engine/pipeline.h"
#include "vexo-ocr/src/console.h"
#include "vexo-ocr/src/engine_creation.h"
#include "vexo-ocr/src/files.h"
#include "vexo-ocr/src/image_input.h"
#include "vexo-ocr/src/models.h"
#include "vexo-ocr/src/output.h"
#include "vexo-ocr/src/unicode.h"

namespace vexo::ocr {
namespace {

using Clock = std::chrono::steady_clock;

struct ModelChoice {
    RecognitionModel recognition;
    DetectionModel detection;
};

// The checks that run before any model file is touched, so a bad argument never starts a download.
Res<ModelChoice> choose_models(const std::string& language, const std::string& det_model) {
    // With both names wrong, the language is the one reported. The test that they go together has
    // to come last, since it needs the parsed detection model.
    const auto recognition = parse_recognition_model(language);
    if (!recognition) return vexo::err(error(fmt::format("Unknown language/model: {}", language)));
    const auto detection = parse_detection_model(det_model);
    if (!detection) return vexo::err(error(fmt::format("Unknown detection model: {}", det_model)));
    if (!is_language_supported_by_detection_model(language, *detection))
        return vexo::err(error(unsupported_language_message(language, *detection)));
    return ModelChoice{*recognition, *detection};
}

TextRegion to_region(const quillet::OcrResult_& result) {
    const quillet::Rect& r = result.bbox.rect;
    return {result.text, result.confidence, {r.left, r.top, r.width, r.height}};
}

std::vector<TextRegion> to_regions(const std::vector<quillet::OcrResult_>& results) {
    std::vector<TextRegion> regions;
    regions.reserve(results.size());
    for (const auto& result : results) regions.push_back(to_region(result));
    return regions;
}

// Cuts off rather than rounds: 1,999,999 ns gives 1. Zero and negative durations give 0, since a
// negative count cast to unsigned would become a huge number.
std::uint64_t whole_millis(std::chrono::nanoseconds d) {
    return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count()) / 1'000'000;
}

OcrOutput to_output(const quillet::OcrTaskResult& task) {
    OcrOutput output{to_utf8_lossy(task.path.string()), {}, whole_millis(task.duration)};
    // Alternative 0 holds the recognized lines. For a task that holds an error text instead,
    // results stays empty as initialized above.
    if (const auto* lines = std::get_if<0>(&task.result)) output.results = to_regions(*lines);
    return output;
}

// The descriptor that the program which started this one reads each line on as soon as it is read,
// before the whole text: a caller can start on what it will need while the rest is read. None
// unless VEXO_OCR_LINES_FD names an open descriptor.
int early_lines_fd() {
    const char* value = std::getenv("VEXO_OCR_LINES_FD");
    if (!value || !*value) return -1;
    char* end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    // The whole text must be a number, so "5x" is refused. Descriptors below 3 are standard input,
    // output and error. The shift binds tighter than the comparison, so the cap is 1048576; it
    // keeps the value within an int and rejects what strtol clamps on overflow. fcntl fails for a
    // descriptor that is not open.
    if (*end || fd < 3 || fd > 1 << 20 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0) return -1;
    return static_cast<int>(fd);
}

// The engine's own errors are values; anything it throws still ends only this image.
vexo::Result<std::vector<quillet::OcrResult_>, quillet::OcrError> recognize_guarded(
    const quillet::OcrEngine& engine, const quillet::Image& image, const quillet::OcrEngine::LineSink& on_line = {}) {
    // A std::exception becomes the same kind of value the engine returns for a failure, so the
    // caller has one path to handle. Anything else thrown goes up to run_command.
    try {
        return engine.recognize(image, on_line);
    } catch (const std::exception& e) {
        return vexo::err(quillet::OcrError::make(quillet::OcrError::Kind::Recognition, e.what()));
    }
}

std::string duration_text(Clock::duration d) {
    return quillet::format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

}  // namespace

// The order keeps failures cheap: model names first, then the existence of the file, then the
// networks. The output file is written only after recognition has succeeded, so a failed run
// leaves an existing one alone.
Res<void> cmd_recognize(const RecognizeArgs& args) {
    const ModelChoice models = TRY(choose_models(args.language, args.det_model));
    const std::string input = to_utf8_lossy(args.input);
    // Tests existence only; whether the file is a readable image is left to open_image.
    struct stat st;
    if (::stat(args.input.c_str(), &st) != 0) return vexo::err(error(fmt::format("Input file not found: {}", input)));

    const Console& out = Console::stdout_console();
    if (args.verbose) {
        out.info(fmt::format("Input: {}", input));
        out.info(fmt::format("Language: {} ({})", args.language, display_name(models.recognition)));
        out.info(fmt::format("Detection model: {}", display_name(models.detection)));
        out.info(fmt::format("Precision: {}", printed_name(args.precision)));
        out.info(fmt::format("Threads: {}", args.threads));
        if (args.gpu) out.info(fmt::format("GPU backend: {}", printed_name(*args.gpu)));
        out.line("");
    }

    // The image is decoded while the networks are read: neither needs the other.
    auto decoded = std::async(std::launch::async, [&] { return open_image(args.input); });
    // If creating the engine fails, TRY returns while the image may still be decoding. The
    // destructor of a std::async future waits for its task, so the reference to args stays valid
    // for as long as that task uses it.
    const auto engine_start = Clock::now();
    // Never released: the process ends once the text is out, and the system takes the networks'
    // memory back at once where their destructors would first hand it back block by block.
    const quillet::OcrEngine& engine = *new quillet::OcrEngine(
        TRY(create_engine(models.recognition, models.detection, args.models_dir, args.threads, args.gpu, args.verbose)));
    if (args.verbose) out.success(fmt::format("Engine loaded in {}", duration_text(Clock::now() - engine_start)));

    // Taken before waiting for the image, so the time includes just what is left of the decoding.
    // If that takes 30 ms and the engine 200 ms, the wait adds next to nothing.
    const auto ocr_start = Clock::now();
    auto image = decoded.get();
    if (!image) return vexo::err(error(fmt::format("Failed to open image: {}", input), image.error()));
    quillet::OcrEngine::LineSink on_line;
    // Without a descriptor the sink stays empty and SIGPIPE keeps its handling. With one, a write
    // to a closed pipe would by default end the process; once the signal is ignored, the write
    // fails with EPIPE instead.
    if (const int fd = early_lines_fd(); fd >= 0) {
        // One JSON line each, of the form of the whole output. A reader gone is no fault of ours.
        ::signal(SIGPIPE, SIG_IGN);
        // ok lives in the lambda from one line to the next, hence mutable: after the first failed
        // write no more early lines are sent, and recognition goes on. input is captured by
        // reference and must outlive the sink.
        on_line = [fd, &input, ok = true](const quillet::OcrResult_& line) mutable {
            if (!ok) return;
            const std::string text = to_compact_json(OcrOutput{input, to_regions({line}), std::nullopt}) + "\n";
            for (std::size_t done = 0; ok && done < text.size();) {
                // A write may take part of the text: if 60 of 100 bytes are accepted, the next
                // round sends the last 40. A call interrupted by a signal is repeated; another
                // failure, or a result of 0, ends the early lines.
                const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                if (n > 0) done += static_cast<std::size_t>(n);
                else ok = n < 0 && errno == EINTR;
            }
        };
    }
    auto lines = recognize_guarded(engine, image.value(), on_line);
    if (!lines) return vexo::err(error(fmt::format("OCR failed: {}", lines.error().message())));
    const auto elapsed = Clock::now() - ocr_start;

    OcrOutput record{input, to_regions(lines.value()), std::nullopt};
    if (args.timing) record.time_ms = whole_millis(elapsed);
    const std::string text = args.format == OutputFormat::jsonl  ? to_compact_json(record)
                             : args.format == OutputFormat::json ? to_pretty_json(record)
                                                                 : to_text(record);
    if (args.output) {
        const std::string shown = to_utf8_lossy(*args.output);
        if (auto written = write_file_atomic(*args.output, text); !written)
            return vexo::err(error(fmt::format("Failed to write output: {}", shown), written.error().reason()));
        if (args.verbose) out.success(fmt::format("Output written to: {}", shown));
    } else {
        out.line(text);
    }
    // Printed for plain text only: after JSON this line would break a reader of standard output,
    // and there the time is already in time_ms.
    if (args.format == OutputFormat::text && args.timing) {
        out.line("");
        out.timing(fmt::format("OCR completed in {}", duration_text(elapsed)));
    }
    return {};
}

namespace {

Res<void> write_result_file(const std::filesystem::path& path, std::string_view text) {
    if (auto written = write_file_atomic(path.string(), text); !written)
        return vexo::err(error(written.error().reason()));
    return {};
}

// Each format handles both an output directory and standard output. The first write that fails
// ends the delivery with its error, and files written before it stay.
Res<void> deliver_batch(const BatchArgs& args, const std::vector<quillet::OcrTaskResult>& results) {
    const Console& out = Console::stdout_console();
    switch (args.format) {
    case OutputFormat::json: {
        // JSON is one array for the whole batch, so it has to be complete before anything goes
        // out; the other two formats deliver image by image.
        std::vector<OcrOutput> records;
        records.reserve(results.size());
        for (const auto& task : results) records.push_back(to_output(task));
        const std::string text = to_pretty_json(records);
        if (!args.output) {
            out.line(text);
            return {};
        }
        const std::filesystem::path file = std::filesystem::path(*args.output) / "results.json";
        TRY(write_result_file(file, text));
        out.success(fmt::format("Results written to: {}", to_utf8_lossy(file.string())));
        return {};
    }
    case OutputFormat::jsonl:
        for (const auto& task : results) {
            const std::string text = to_compact_json(to_output(task));
            if (args.output) TRY(write_result_file(std::filesystem::path(*args.output) / (task.path.stem().string() + ".json"), text));
            else out.line(text);
        }
        return {};
    case OutputFormat::text:
        break;
    }

    if (args.output) {
        for (const auto& task : results) {
            std::string text;
            // A failed image still gets its file, holding the error text, and does not stop the
            // rest. The new extension is added to the full name: scan.png gives scan.png.txt.
            if (const auto* lines = std::get_if<0>(&task.result)) {
                for (const auto& line : *lines) text += line.text + "\n";
            } else {
                text = fmt::format("Error: {}\n", std::get<1>(task.result));
            }
            TRY(write_result_file(std::filesystem::path(*args.output) / (task.path.filename().string() + ".txt"), text));
        }
        out.success(fmt::format("Results written to: {}", to_utf8_lossy(*args.output)));
        return {};
    }

    // The character takes 3 bytes in UTF-8, so the rule is built by appending; the string
    // constructor that repeats a single char could not do it.
    std::string rule;
    for (int i = 0; i < 60; ++i) rule += "─";
    for (const auto& task : results) {
        std::string block = out.paint(rule, Style::dim) + "\n";
        block += fmt::format("{} {}\n", out.paint("File:", Style::bright_cyan),
                             to_utf8_lossy(task.path.filename().string()));
        block += out.paint(rule, Style::dim) + "\n";
        if (const auto* lines = std::get_if<0>(&task.result)) {
            if (lines->empty()) block += out.paint("(No text detected)", Style::dim) + "\n";
            for (std::size_t i = 0; i < lines->size(); ++i)
                block += fmt::format("[{}] {} {}\n", i + 1, (*lines)[i].text,
                                     out.paint(fmt::format("({}%)", percentage((*lines)[i].confidence)), Style::dim));
        } else {
            block += fmt::format("{} {}\n", out.paint("Error:", Style::red), std::get<1>(task.result));
        }
        out.line(block);
    }
    return {};
}

}  // namespace

Res<void> cmd_batch(const BatchArgs& args) {
    const ModelChoice models = TRY(choose_models(args.language, args.det_model));
    const std::string input = to_utf8_lossy(args.input);
    struct stat st;
    if (::stat(args.input.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return vexo::err(error(fmt::format("Input path is not a directory: {}", input)));

    auto images = quillet::collect_images(args.input, args.recursive);
    if (!images) return vexo::err(error(std::move(images).error()));
    const Console& out = Console::stdout_console();
    // Finding no images is a warning and still a success, so the exit status is 0. Returning here
    // also means that no output directory is made and no engine is loaded.
    if (images->empty()) {
        out.warning(fmt::format("No images found in: {}", input));
        return {};
    }

    if (args.verbose) {
        out.info(fmt::format("Found {} images", images->size()));
        out.info(fmt::format("Language: {} ({})", args.language, display_name(models.recognition)));
        out.info(fmt::format("Detection model: {}", display_name(models.detection)));
        out.info(fmt::format("Recursive: {}", args.recursive ? "true" : "false"));
        out.line("");
    }

    // Made before the engine loads, so a path that cannot be created is reported without that
    // wait. An existing directory is no error for create_directories, and this overload reports
    // system errors through ec instead of throwing.
    if (args.output) {
        std::error_code ec;
        std::filesystem::create_directories(*args.output, ec);
        if (ec)
            return vexo::err(error(fmt::format("Failed to create output directory: {}", to_utf8_lossy(*args.output)),
                                   system_error_text(ec.value())));
    }

    const auto engine_start = Clock::now();
    quillet::OcrEngine engine =
        TRY(create_engine(models.recognition, models.detection, args.models_dir, args.threads, args.gpu, args.verbose));
    if (args.verbose) {
        out.success(fmt::format("Engine loaded in {}", duration_text(Clock::now() - engine_start)));
        out.line("");
    }

    quillet::PipelineConfig config = quillet::PipelineConfig::create();
    config.show_progress = args.progress;
    // An explicit 0 is raised to 1. When the option is absent, the number from
    // PipelineConfig::create stays.
    if (args.loader_threads) config.loader_threads = std::max<std::uint64_t>(1, *args.loader_threads);
    // The pipeline takes the engine over, so the local engine must not be used after this line.
    const quillet::OcrPipeline pipeline(std::move(engine), config);

    const auto batch_start = Clock::now();
    const std::vector<quillet::OcrTaskResult> results = pipeline.process_batch(std::move(images).value());
    // Covers the processing alone: the engine was loaded before, and the results are delivered
    // after.
    const auto wall = Clock::now() - batch_start;

    TRY(deliver_batch(args, results));

    if (args.stats) {
        quillet::PipelineStats::from_results(results).print();
        out.line(fmt::format("  {} {}\n", out.paint("Total wall time:", Style::bright_cyan), duration_text(wall)));
    }
    return {};
}

void cmd_list(const ListArgs& args) {
    print_models_table();
    if (!args.detailed) return;
    const Console& out = Console::stdout_console();
    // Generic because it is called for the detection and the recognition models, which are
    // different types. The result is empty when none of them is embedded.
    const auto names = [](const auto& models) {
        std::string joined;
        for (auto model : models)
            if (is_embedded(model)) joined += fmt::format("{}{}", joined.empty() ? "" : ", ", display_name(model));
        return joined;
    };
    std::string text = "\n" + out.paint("Embedded Models Status:", Style::bold_bright_white) + "\n";
    text += fmt::format("  {} Detection: {}\n", out.paint("✓", Style::green), names(kDetectionModels));
    text += fmt::format("  {} Recognition: {}\n", out.paint("✓", Style::green), names(kRecognitionModels));
    text += "\n" + out.paint("To embed models, compile with features:", Style::dim) + "\n";
    text += "  " + out.paint("cmake -S . -B build -DVEXO_OCR_EMBED_V5_DET=ON -DVEXO_OCR_EMBED_CHINESE_REC=ON", Style::dim) + "\n";
    out.write(text);
}

// Starts a new row after every fifth language: with 7 of them, i = 4 ends the first row and i = 6
// ends the second as the last entry. An empty span gives just the closing blank line.
std::string language_bullets(std::span<const std::string_view> languages) {
    std::string text;
    for (std::size_t i = 0; i < languages.size(); ++i) {
        text += fmt::format("    • {}", languages[i]);
        const bool row_end = i % 5 == 4 || i + 1 == languages.size();
        text += row_end ? "\n" : ",";
    }
    return text + "\n";
}

// The name is tried as a recognition model first, so one that is also a detection model is
// described as a recognition model.
Res<void> cmd_info(const InfoArgs& args) {
    const Console& out = Console::stdout_console();
    const auto label = [&](std::string_view text) { return out.paint(text, Style::bright_cyan); };
    const auto yes_no = [&](bool yes) { return yes ? out.paint("Yes", Style::green) : out.paint("No", Style::yellow); };
    if (const auto model = parse_recognition_model(args.model)) {
        std::string text = "\n";
        text += fmt::format("{} {}\n\n", out.paint("Recognition Model:", Style::bold_bright_white),
                            label(display_name(*model)));
        text += fmt::format("  {} {}\n", label("Model file:"), network_file(*model));
        text += fmt::format("  {} {}\n", label("Charset file:"), charset_file(*model));
        text += fmt::format("  {} {}\n\n", label("Embedded:"), yes_no(is_embedded(*model)));
        text += fmt::format("  {}\n", label("Supported Languages:"));
        text += language_bullets(languages(*model));
        out.write(text);
        return {};
    }
    if (const auto model = parse_detection_model(args.model)) {
        // Every v6 detection name is also a recognition name, so only these three reach here.
        const std::string_view about = *model == DetectionModel::v5   ? "PP-OCRv5 detection model - Recommended for most use cases"
                                       : *model == DetectionModel::v5_fp16 ? "PP-OCRv5 FP16 detection model - Faster inference, lower memory"
                                                                           : "PP-OCRv4 detection model - Legacy version, good compatibility";
        std::string text = "\n";
        text += fmt::format("{} {}\n\n", out.paint("Detection Model:", Style::bold_bright_white), label(display_name(*model)));
        text += fmt::format("  {} {}\n", label("Model file:"), network_file(*model));
        text += fmt::format("  {} {}\n", label("Embedded:"), yes_no(false));
        text += fmt::format("  {} {}\n\n", label("Description:"), about);
        out.write(text);
        return {};
    }
    return vexo::err(error(fmt::format("Unknown model: {}. Use 'pelorn-ocr list' to see available models.", args.model)));
}

// The exit status is 0 for success and 1 for a command that failed. A wrong command line does not
// come back here, as parse_or_exit ends the process with 2, or with 0 after help or version.
int run_main(int argc, char** argv) {
    const char* level = std::getenv("VEXO_LOG");
    // An unset VEXO_LOG means warn, while one set to nothing is passed on as empty text.
    vexo::log::init(level ? level : "warn", std::getenv("VEXO_LOG_STYLE"));
    const Cli cli = parse_or_exit(argc, argv);
    Res<void> outcome = run_command(cli);
    if (outcome) return 0;
    // Failures go to standard error, which keeps standard output for the results.
    Console::stderr_console().write(error_report(outcome.error()));
    return 1;
}

Res<void> run_command(const Cli& cli) {
    // Whatever a command or a library throws is reported like any other failure.
    try {
        return std::visit(
        [](const auto& args) -> Res<void> {
            using T = std::decay_t<decltype(args)>;
            // A new record type without its own branch would end in the last one and fail to
            // compile unless it converts to InfoArgs, so it cannot be forgotten unnoticed.
            if constexpr (std::is_same_v<T, RecognizeArgs>) return cmd_recognize(args);
            else if constexpr (std::is_same_v<T, BatchArgs>) return cmd_batch(args);
            else if constexpr (std::is_same_v<T, ListArgs>) {
                cmd_list(args);
                return {};
            } else return cmd_info(args);
        },
        cli.command);
    } catch (const std::exception& e) {
        return vexo::err(error(e.what()));
    } catch (...) {
        return vexo::err(error("unexpected failure"));
    }
}

}  // namespace vexo::ocr
