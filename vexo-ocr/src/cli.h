// The command line of vexo-ocr: the declaration of the top-level command and its four subcommands
// (every option with its value name, type, default and help text), a parser over that declaration
// with help, version and error screens, and the record a successful parse yields.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexo::ocr {

enum class OutputFormat { text, json, jsonl };
enum class PrecisionModeArg { fast };
enum class GpuBackend { metal, opencl, vulkan, cuda };

// "Fast"; "Metal", "Opencl", "Vulkan", "Cuda": the forms of the verbose summary.
std::string_view printed_name(PrecisionModeArg value);
std::string_view printed_name(GpuBackend value);

struct RecognizeArgs {
    std::string input;
    std::string language = "chinese";
    std::string det_model = "v6-tiny";
    std::optional<std::string> models_dir;
    OutputFormat format = OutputFormat::text;
    std::optional<std::string> output;
    PrecisionModeArg precision = PrecisionModeArg::fast;
    std::int32_t threads = 4;
    std::optional<GpuBackend> gpu;
    bool timing = false;
    bool verbose = false;
};

struct BatchArgs {
    std::string input;
    std::string language = "chinese";
    std::string det_model = "v6-tiny";
    std::optional<std::string> models_dir;
    OutputFormat format = OutputFormat::text;
    std::optional<std::string> output;
    bool recursive = false;
    PrecisionModeArg precision = PrecisionModeArg::fast;
    std::int32_t threads = 4;
    std::optional<std::uint64_t> loader_threads;
    std::optional<GpuBackend> gpu;
    bool progress = true;
    bool stats = true;
    bool verbose = false;
};

struct ListArgs {
    bool detailed = false;
};

struct InfoArgs {
    std::string model;
};

using Commands = std::variant<RecognizeArgs, BatchArgs, ListArgs, InfoArgs>;

struct Cli {
    Commands command;
};

// What the parser does instead of yielding a record: print `text` (on standard output or standard
// error) and end with `status` — help and version with 0, a wrong command line with 2.
struct ParseExit {
    int status;
    std::string text;
    bool to_stdout;
};

// Parses the process arguments (the first is the program path).
std::variant<Cli, ParseExit> parse_command_line(std::span<const std::string> args);
// Parses, or prints the help, version or error screen and ends the process.
Cli parse_or_exit(int argc, char** argv);

}  // namespace vexo::ocr
