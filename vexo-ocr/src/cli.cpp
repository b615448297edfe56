/*
 * Turns the process arguments into a typed record for one of four commands, or into a text and an
 * exit status to finish with. A single table holds the commands and their options, and the help
 * screens, the usage errors and the parser all read it. parse_command_line deals with the words
 * before a command, then parse_command collects checked values as text in a map keyed by argument
 * id. to_record converts that map into fields and relies on those checks having passed.
 * parse_or_exit prints whatever is not a record and ends the process.
 */
#include "vexo-ocr/src/cli.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

namespace vexo::ocr {
namespace {

// --- The declaration -------------------------------------------------------------------------------

enum class Kind { positional, option, flag };
// The type decides the check in check_value: text and path take any string, i32 and u64 must parse
// as whole numbers, and the last three accept just the names in their table.
enum class Type { text, path, i32, u64, output_format, precision, gpu };

struct PossibleValue {
    std::string_view name;
    std::string_view help;
};

// to_format compares these names again as literals and turns one it does not know into text, so a
// name added here needs a branch there too.
constexpr PossibleValue kFormats[] = {
    {"text", "Plain text output"}, {"json", "JSON output"}, {"jsonl", "JSON Lines (one JSON object per line)"}};
constexpr PossibleValue kPrecisions[] = {{"fast", "Fast mode - optimized for speed"}};
// to_gpu tests the first three names and takes whatever is left as cuda, so a fifth name would
// come out as cuda until it gets its own branch.
constexpr PossibleValue kGpus[] = {{"metal", "Metal (macOS/iOS)"},
                                   {"opencl", "OpenCL (cross-platform)"},
                                   {"vulkan", "Vulkan (cross-platform)"},
                                   {"cuda", "CUDA (NVIDIA)"}};

// An empty span means the type has no closed list, and callers test for that. The spans point at
// arrays with static storage, so they stay valid after the return.
std::span<const PossibleValue> possible_values(Type type) {
    switch (type) {
    case Type::output_format: return kFormats;
    case Type::precision: return kPrecisions;
    case Type::gpu: return kGpus;
    default: return {};
    }
}

// Blank fields carry meaning: a positional has no long_name, a flag has no value_name, and a
// short_name of 0 means no short form. Flags use Type::text so that the stored word "true" passes
// check_value.
struct Arg {
    // Key of the value map. with_common_fields and to_record look values up by the same literal,
    // and a different spelling there would read as an absent value instead of failing.
    std::string_view id;
    char short_name;
    std::string_view long_name;
    std::string_view value_name;
    Kind kind;
    Type type;
    std::string_view default_value;  // empty: none
    std::string_view help;
};

struct Command {
    std::string_view name;
    std::string_view alias;
    std::string_view about;
    std::vector<Arg> args;
};

struct Declaration {
    std::string_view name = "pelorn-ocr";
    std::string_view version = "0.2.3";
    std::string_view about = "A powerful and easy-to-use OCR command-line tool based on PaddleOCR";
    std::string_view long_about =
        "Pelorn OCR provides high-performance text recognition with support for multiple languages, batch "
        "processing, and flexible configuration options.";
    std::vector<Command> commands;
};

constexpr std::string_view kDetHelp =
    "Detection/full OCR model version. PP-OCRv6 tiers select matching v6 recognition";

// Built once, on the first call, and kept until the process ends. Pointers from find_command and
// the ids used as map keys stay valid for that reason.
const Declaration& declaration() {
    static const Declaration d = [] {
        Declaration d;
        // Arguments that recognize and batch have in common are written once and copied into both
        // lists. threads and output are spelled out in each because their help differs.
        const Arg language{"language", 'l', "language", "LANGUAGE", Kind::option, Type::text, "chinese",
                           "Recognition model/language to use"};
        const Arg det_model{"det_model", 'd', "det-model", "DET_MODEL", Kind::option, Type::text, "v6-tiny", kDetHelp};
        const Arg models_dir{"models_dir", 'm', "models-dir", "DIR", Kind::option, Type::path, "",
                             "Path to models directory"};
        const Arg format{"format", 'f', "format", "FORMAT", Kind::option, Type::output_format, "text", "Output format"};
        const Arg precision{"precision", 0, "precision", "PRECISION", Kind::option, Type::precision, "fast",
                            "Engine precision mode"};
        const Arg gpu{"gpu", 0, "gpu", "GPU", Kind::option, Type::gpu, "", "GPU backend to use"};
        const Arg verbose{"verbose", 'v', "verbose", "", Kind::flag, Type::text, "", "Verbose output"};
        // Short letters have to be unique only within one command, since parse_command searches
        // that command alone: -d is --det-model for recognize and --detailed for list. The order
        // of the arguments is also the order of the help rows.
        d.commands = {
            {"recognize", "r", "Perform OCR on a single image",
             {{"input", 0, "", "IMAGE", Kind::positional, Type::path, "", "Path to the input image"},
              language, det_model, models_dir, format,
              {"output", 'o', "output", "FILE", Kind::option, Type::path, "", "Output file (default: stdout)"},
              precision,
              {"threads", 't', "threads", "THREADS", Kind::option, Type::i32, "4", "Number of threads"},
              gpu,
              {"timing", 0, "timing", "", Kind::flag, Type::text, "", "Show timing information"},
              verbose}},
            {"batch", "b", "Batch process images in a directory",
             {{"input", 0, "", "DIR", Kind::positional, Type::path, "", "Path to the input directory"},
              language, det_model, models_dir, format,
              {"output", 'o', "output", "DIR", Kind::option, Type::path, "",
               "Output directory (default: print to stdout)"},
              {"recursive", 'r', "recursive", "", Kind::flag, Type::text, "", "Process subdirectories recursively"},
              precision,
              {"threads", 't', "threads", "THREADS", Kind::option, Type::i32, "4", "Number of threads per engine"},
              {"loader_threads", 0, "loader-threads", "LOADER_THREADS", Kind::option, Type::u64, "",
               "Number of image loader threads"},
              gpu,
              {"progress", 0, "progress", "", Kind::flag, Type::text, "true", "Show progress bar"},
              {"stats", 0, "stats", "", Kind::flag, Type::text, "true", "Show statistics after processing"},
              verbose}},
            {"list", "ls", "List available models and supported languages",
             {{"detailed", 'd', "detailed", "", Kind::flag, Type::text, "", "Show detailed information"}}},
            {"info", "", "Show information about a specific model",
             {{"model", 0, "", "MODEL", Kind::positional, Type::text, "", "Model name (e.g., chinese, korean, latin)"}}},
        };
        return d;
    }();
    return d;
}

// --- Help screens ----------------------------------------------------------------------------------

std::string option_label(const Arg& arg) {
    // Four spaces take the place of "-l, " when there is no short form, which keeps the long names
    // in one column.
    std::string label = arg.short_name ? fmt::format("-{}, ", arg.short_name) : "    ";
    label += fmt::format("--{}", arg.long_name);
    if (arg.kind == Kind::option) label += fmt::format(" <{}>", arg.value_name);
    return label;
}

std::string arg_display(const Arg& arg) {
    if (arg.kind == Kind::positional) return fmt::format("<{}>", arg.value_name);
    if (arg.kind == Kind::flag) return fmt::format("--{}", arg.long_name);
    return fmt::format("--{} <{}>", arg.long_name, arg.value_name);
}

// A null command gives the top-level line. For recognize the result is "Usage: pelorn-ocr
// recognize [OPTIONS] <IMAGE>".
std::string usage(const Command* command) {
    const Declaration& d = declaration();
    if (!command) return fmt::format("Usage: {} <COMMAND>", d.name);
    std::string text = fmt::format("Usage: {} {} [OPTIONS]", d.name, command->name);
    for (const Arg& arg : command->args)
        if (arg.kind == Kind::positional) text += fmt::format(" <{}>", arg.value_name);
    return text;
}

struct HelpRow {
    std::string label;
    std::string help;           // the help text with the short extras
    std::vector<std::string> long_lines;  // the long form, below the label
};

// The short form puts label and help on one line and pads labels to the longest: among the
// top-level commands that is "recognize" with 9 characters, so "batch" gets 4 spaces before the 2
// that separate the columns. The long form needs no width, as the help goes below the label.
std::string layout_rows(std::string_view title, const std::vector<HelpRow>& rows, bool long_form) {
    std::string text = fmt::format("{}:\n", title);
    std::size_t width = 0;
    for (const HelpRow& row : rows) width = std::max(width, row.label.size());
    for (const HelpRow& row : rows) {
        if (long_form) {
            text += fmt::format("  {}\n", row.label);
            for (const std::string& line : row.long_lines)
                text += line.empty() ? "\n" : fmt::format("          {}\n", line);
            text += "\n";
        } else {
            text += fmt::format("  {:<{}}  {}\n", row.label, width, row.help);
        }
    }
    if (!long_form) text += "\n";
    return text;
}

// Builds the short and the long text side by side, in the order help, possible values, default.
// For format the short text ends in "[possible values: text, json, jsonl] [default: text]".
HelpRow describe(const Arg& arg) {
    HelpRow row;
    row.label = arg.kind == Kind::positional ? fmt::format("<{}>", arg.value_name) : option_label(arg);
    row.help = std::string(arg.help);
    row.long_lines.push_back(std::string(arg.help));
    const auto values = possible_values(arg.type);
    if (!values.empty()) {
        std::string names;
        for (const PossibleValue& v : values) names += fmt::format("{}{}", names.empty() ? "" : ", ", v.name);
        row.help += fmt::format(" [possible values: {}]", names);
        row.long_lines.push_back("");
        row.long_lines.push_back("Possible values:");
        // Names are padded together with their colon, hence width + 1: the longest format is jsonl
        // with 5, so "text:" and "jsonl:" both fill 6 columns.
        std::size_t width = 0;
        for (const PossibleValue& v : values) width = std::max(width, v.name.size());
        for (const PossibleValue& v : values)
            row.long_lines.push_back(fmt::format("- {:<{}} {}", fmt::format("{}:", v.name), width + 1, v.help));
    }
    if (!arg.default_value.empty()) {
        row.help += fmt::format(" [default: {}]", arg.default_value);
        row.long_lines.push_back("");
        row.long_lines.push_back(fmt::format("[default: {}]", arg.default_value));
    }
    return row;
}

HelpRow help_row(bool long_form) {
    return {"-h, --help", long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')",
            {long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')"}};
}

std::string command_help(const Command& command, bool long_form) {
    std::vector<HelpRow> positionals, options;
    for (const Arg& arg : command.args) (arg.kind == Kind::positional ? positionals : options).push_back(describe(arg));
    options.push_back(help_row(long_form));
    std::string text = fmt::format("{}\n\n{}\n\n", command.about, usage(&command));
    if (!positionals.empty()) text += layout_rows("Arguments", positionals, long_form);
    text += layout_rows("Options", options, long_form);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// long_form changes only the introduction and the wording of the help row. Both tables are laid
// out in the short form, so the long_lines given here are not shown.
std::string top_help(bool long_form) {
    const Declaration& d = declaration();
    std::vector<HelpRow> commands;
    for (const Command& c : d.commands) {
        std::string about(c.about);
        if (!c.alias.empty()) about += fmt::format(" [aliases: {}]", c.alias);
        commands.push_back({std::string(c.name), about, {about}});
    }
    // help is handled in parse_command_line rather than declared as a command, so the list needs
    // this extra row.
    commands.push_back({"help", "Print this message or the help of the given subcommand(s)", {}});
    std::string text = fmt::format("{}\n\n{}\n\n", long_form ? d.long_about : d.about, usage(nullptr));
    text += layout_rows("Commands", commands, false);
    text += layout_rows("Options", {help_row(long_form), {"-V, --version", "Print version", {"Print version"}}}, false);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// --- Parsing ---------------------------------------------------------------------------------------

ParseExit usage_error(const Command* command, std::string message) {
    // A null command selects the top-level usage line. The false sends the text to standard error.
    return {2,
            fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage(command)),
            false};
}

// The alias test skips empty aliases, because an empty word on the command line would otherwise
// match info, which has none. Returns null for an unknown name.
const Command* find_command(std::string_view name) {
    for (const Command& c : declaration().commands)
        if (c.name == name || (!c.alias.empty() && c.alias == name)) return &c;
    return nullptr;
}

// Checks one value against its type; an explanation when it does not fit.
std::optional<std::string> check_value(const Arg& arg, std::string_view value) {
    const auto values = possible_values(arg.type);
    if (!values.empty()) {
        for (const PossibleValue& v : values)
            if (v.name == value) return std::nullopt;
        std::string names;
        for (const PossibleValue& v : values) names += fmt::format("{}{}", names.empty() ? "" : ", ", v.name);
        return fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", value, arg_display(arg), names);
    }
    if (arg.type == Type::i32 || arg.type == Type::u64) {
        std::string_view digits = value;
        // std::from_chars does not accept a leading plus, so one is removed by hand: "+4" passes
        // and "++4" is refused. to_i32 and to_u64 remove it the same way.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        bool ok = !digits.empty() && digits.front() != '+';
        if (ok && arg.type == Type::i32) {
            std::int32_t n;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            // Range errors get their own message: 3000000000 is all digits but exceeds the largest
            // int32, 2147483647.
            if (ec == std::errc::result_out_of_range)
                return fmt::format("invalid value '{}' for '{}': number out of range", value, arg_display(arg));
            // from_chars stops at the first character it cannot use and still reports success, so
            // "4x" is caught by comparing where it stopped with the end of the text.
            ok = ec == std::errc() && end == digits.data() + digits.size();
        } else if (ok) {
            std::uint64_t n;
            ok = digits.front() != '-';
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (ok && ec == std::errc::result_out_of_range)
                return fmt::format("invalid value '{}' for '{}': number out of range", value, arg_display(arg));
            ok = ok && ec == std::errc() && end == digits.data() + digits.size();
        }
        if (!ok) return fmt::format("invalid value '{}' for '{}': not a decimal integer", value, arg_display(arg));
    }
    return std::nullopt;
}

// Reads the words from left to right and stops at help or at the first error. Defaults go in last,
// after the loop, so that store can tell a repeated option from one that merely has a default.
std::variant<std::map<std::string_view, std::string>, ParseExit> parse_command(const Command& command,
                                                                               std::span<const std::string> args) {
    std::map<std::string_view, std::string> values;
    std::vector<const Arg*> positionals;
    for (const Arg& arg : command.args)
        if (arg.kind == Kind::positional) positionals.push_back(&arg);
    std::size_t next_positional = 0;
    bool options_done = false;

    // A repeat is an error rather than the last one winning: "-v --verbose" fails, as both forms
    // share one id. The duplicate test comes first, so a repeated option with a bad value is
    // reported as repeated.
    const auto store = [&](const Arg& arg, std::string value) -> std::optional<ParseExit> {
        if (values.contains(arg.id))
            return usage_error(&command, fmt::format("the argument '{}' cannot be used multiple times", arg_display(arg)));
        if (auto problem = check_value(arg, value)) return usage_error(&command, *problem);
        values.emplace(arg.id, std::move(value));
        return std::nullopt;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (!options_done && word == "--") {
            options_done = true;
            continue;
        }
        // A lone "-" and an empty word are too short to be options and fall through to the
        // positionals, as does every word after a bare "--".
        if (!options_done && word.size() > 1 && word[0] == '-') {
            // Help takes effect when it is reached, before missing positionals are noticed. An
            // error further left wins, and a -h right after an option that needs a value is taken
            // as that value.
            if (word == "-h" || word == "--help") return ParseExit{0, command_help(command, word == "--help") + "\n", true};
            if (word.starts_with("--")) {
                // In "--threads=4" the sign is at 9, so the name is the 7 characters from 2 on. eq
                // cannot be below 2, because the word starts with two dashes.
                const std::size_t eq = word.find('=');
                const std::string_view name = std::string_view(word).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
                const auto found = std::find_if(command.args.begin(), command.args.end(), [&](const Arg& a) {
                    // Positionals have an empty long_name, which "--=x" would otherwise match.
                    return a.kind != Kind::positional && a.long_name == name;
                });
                if (found == command.args.end())
                    return usage_error(&command, fmt::format("unexpected argument '{}' found", word));
                if (found->kind == Kind::flag) {
                    if (eq != std::string::npos)
                        return usage_error(&command, fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                                 word.substr(eq + 1), arg_display(*found)));
                    if (auto e = store(*found, "true")) return *e;
                    continue;
                }
                std::string value;
                // After "=" the value may be empty. Without the sign the next word is taken
                // whatever it looks like, so "--output -x" stores "-x", and i moves on so that the
                // word is not read again.
                if (eq != std::string::npos) value = word.substr(eq + 1);
                else if (i + 1 < args.size()) value = args[++i];
                else
                    return usage_error(&command, fmt::format("a value is required for '{}' but none was supplied",
                                                             arg_display(*found)));
                if (auto e = store(*found, std::move(value))) return *e;
                continue;
            }
            // A cluster of short options: flags, then at most one option taking the rest or the next word.
            for (std::size_t at = 1; at < word.size(); ++at) {
                const char c = word[at];
                const auto found = std::find_if(command.args.begin(), command.args.end(), [&](const Arg& a) {
                    return a.kind != Kind::positional && a.short_name == c;
                });
                if (found == command.args.end())
                    return usage_error(&command, fmt::format("unexpected argument '-{}' found", c));
                if (found->kind == Kind::flag) {
                    // Without this test "-v=yes" would go on to look up '=' as a short option and
                    // report that instead.
                    if (at + 1 < word.size() && word[at + 1] == '=')
                        return usage_error(&command, fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                                 word.substr(at + 2), arg_display(*found)));
                    if (auto e = store(*found, "true")) return *e;
                    continue;
                }
                // For "-vt8" the loop has already stored v, and t takes the rest, "8". "-vt=8"
                // drops the sign and gives the same, and "-vt 8" leaves the rest empty and takes
                // the next word. "-t=" counts as an empty value and does not reach for the next
                // word.
                std::string value = word.substr(at + 1);
                if (!value.empty() && value[0] == '=') value.erase(0, 1);
                else if (value.empty()) {
                    if (i + 1 >= args.size())
                        return usage_error(&command, fmt::format("a value is required for '{}' but none was supplied",
                                                                 arg_display(*found)));
                    value = args[++i];
                }
                if (auto e = store(*found, std::move(value))) return *e;
                break;
            }
            continue;
        }
        if (next_positional >= positionals.size())
            return usage_error(&command, fmt::format("unexpected argument '{}' found", word));
        // Positionals bypass store: each slot is filled once, and their types, text and path, have
        // nothing to check.
        values.emplace(positionals[next_positional++]->id, word);
    }
    for (std::size_t p = next_positional; p < positionals.size(); ++p)
        return usage_error(&command, fmt::format("the following required arguments were not provided:\n  <{}>",
                                                 positionals[p]->value_name));
    // Defaults do not pass through check_value, so those in the declaration have to be valid for
    // their type.
    for (const Arg& arg : command.args)
        if (!values.contains(arg.id) && !arg.default_value.empty()) values.emplace(arg.id, std::string(arg.default_value));
    return values;
}

// --- The record --------------------------------------------------------------------------------------

std::optional<std::string> optional_text(const std::map<std::string_view, std::string>& v, std::string_view id) {
    const auto it = v.find(id);
    if (it == v.end()) return std::nullopt;
    return it->second;
}
// A flag's value is the word "true", written by the parser or taken from a default; an absent one
// reads as false.
bool flag(const std::map<std::string_view, std::string>& v, std::string_view id) {
    return optional_text(v, id) == std::optional<std::string>("true");
}
OutputFormat to_format(std::string_view s) {
    return s == "json" ? OutputFormat::json : s == "jsonl" ? OutputFormat::jsonl : OutputFormat::text;
}
std::optional<GpuBackend> to_gpu(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    if (*s == "metal") return GpuBackend::metal;
    if (*s == "opencl") return GpuBackend::opencl;
    if (*s == "vulkan") return GpuBackend::vulkan;
    return GpuBackend::cuda;
}
// The result of from_chars is not looked at, because check_value has already accepted the same
// text. Text that did not parse would give 0.
std::int32_t to_i32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int32_t n = 0;
    std::from_chars(s.data(), s.data() + s.size(), n);
    return n;
}
std::uint64_t to_u64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::uint64_t n = 0;
    std::from_chars(s.data(), s.data() + s.size(), n);
    return n;
}

// The fields recognize and batch share.
template <class Args>
Args with_common_fields(const std::map<std::string_view, std::string>& v) {
    // The empty string stands in for ids that are not in the map. After parse_command that does
    // not occur for the fields read this way, as input is required and the others have defaults.
    const auto text = [&](std::string_view id) { return optional_text(v, id).value_or(""); };
    // precision is not copied: the one name check_value lets through is fast, and that is already
    // the record's default.
    Args a;
    a.input = text("input");
    a.language = text("language");
    a.det_model = text("det_model");
    a.models_dir = optional_text(v, "models_dir");
    a.format = to_format(text("format"));
    a.output = optional_text(v, "output");
    a.threads = to_i32(text("threads"));
    a.gpu = to_gpu(optional_text(v, "gpu"));
    a.verbose = flag(v, "verbose");
    return a;
}

// Branches on the declared name, not on the word typed, so "r" arrives here as recognize. What
// matches no branch becomes InfoArgs, so a new command needs its branch above that line.
Commands to_record(const Command& command, const std::map<std::string_view, std::string>& v) {
    if (command.name == "recognize") {
        auto a = with_common_fields<RecognizeArgs>(v);
        a.timing = flag(v, "timing");
        return a;
    }
    if (command.name == "batch") {
        auto a = with_common_fields<BatchArgs>(v);
        a.recursive = flag(v, "recursive");
        if (auto n = optional_text(v, "loader_threads")) a.loader_threads = to_u64(*n);
        a.progress = flag(v, "progress");
        a.stats = flag(v, "stats");
        return a;
    }
    if (command.name == "list") return ListArgs{flag(v, "detailed")};
    return InfoArgs{optional_text(v, "model").value_or("")};
}

}  // namespace

std::string_view printed_name(PrecisionModeArg) { return "Fast"; }

std::string_view printed_name(GpuBackend value) {
    switch (value) {
    case GpuBackend::metal: return "Metal";
    case GpuBackend::opencl: return "Opencl";
    case GpuBackend::vulkan: return "Vulkan";
    case GpuBackend::cuda: return "Cuda";
    }
    return "";
}

// Only the first word can be a top-level option, help or a command. help is tested before
// find_command because it is not declared, and other words with a dash are refused before they
// could be reported as an unknown subcommand.
std::variant<Cli, ParseExit> parse_command_line(std::span<const std::string> args) {
    const Declaration& d = declaration();
    // No words at all counts as a wrong command line: the short help goes to standard error with
    // status 2, while an explicit -h prints it on standard output with 0.
    if (args.size() <= 1) return ParseExit{2, top_help(false) + "\n", false};
    const std::span<const std::string> rest = args.subspan(1);
    const std::string& first = rest[0];
    if (first == "-h" || first == "--help") return ParseExit{0, top_help(first == "--help") + "\n", true};
    if (first == "-V" || first == "--version") return ParseExit{0, fmt::format("{} {}\n", d.name, d.version), true};
    if (first == "help") {
        if (rest.size() == 1) return ParseExit{0, top_help(true) + "\n", true};
        const Command* command = find_command(rest[1]);
        if (!command) return usage_error(nullptr, fmt::format("unrecognized subcommand '{}'", rest[1]));
        // "help batch" gives the same screen as "batch --help", and aliases work here too.
        return ParseExit{0, command_help(*command, true) + "\n", true};
    }
    if (first.starts_with("-")) return usage_error(nullptr, fmt::format("unexpected argument '{}' found", first));
    const Command* command = find_command(first);
    if (!command) return usage_error(nullptr, fmt::format("unrecognized subcommand '{}'", first));
    auto parsed = parse_command(*command, rest.subspan(1));
    if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
    return Cli{to_record(*command, std::get<0>(parsed))};
}

Cli parse_or_exit(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    auto parsed = parse_command_line(args);
    if (auto* cli = std::get_if<Cli>(&parsed)) return std::move(*cli);
    const ParseExit& exit = std::get<ParseExit>(parsed);
    std::FILE* stream = exit.to_stdout ? stdout : stderr;
    std::fwrite(exit.text.data(), 1, exit.text.size(), stream);
    std::fflush(stream);
    std::exit(exit.status);
}

}  // namespace vexo::ocr
