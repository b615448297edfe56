// The command line: the record a parse yields, and the exits (status, stream, text) of refused,
// help and version calls.
#include <gtest/gtest.h>

#include "vexo-ocr/src/cli.h"

namespace vexo::ocr {
namespace {

// Puts a program name in front, in the place of argv[0], so that the tests list only the words a
// user types. The list is taken by value, so the caller's words stay as they were.
std::variant<Cli, ParseExit> parse(std::vector<std::string> words) {
    words.insert(words.begin(), "vexo-ocr");
    return parse_command_line(words);
}

// Parses words that should be accepted and returns the arguments of subcommand T. A refusal or a
// different subcommand marks the test as failed and yields a default T, so the test runs on
// instead of throwing or reading a null pointer. T must be default-constructible and one of the
// alternatives of Cli::command.
template <class T>
T parse_as(std::vector<std::string> words) {
    auto parsed = parse(words);
    if (auto* exit = std::get_if<ParseExit>(&parsed)) {
        ADD_FAILURE() << "refused: " << exit->text;
        return T{};
    }
    // The refusal was ruled out above, so this get finds a Cli; get_if then returns null if the
    // command is another subcommand.
    const auto* args = std::get_if<T>(&std::get<Cli>(parsed).command);
    if (!args) {
        ADD_FAILURE() << "parsed into another subcommand";
        return T{};
    }
    // Returned as a copy, because the pointer refers into the local parse result.
    return *args;
}

// Counterpart of parse_as for words that should end the program: here acceptance is the failure,
// and an empty ParseExit is returned so that the caller's checks can still run.
ParseExit exit_of(std::vector<std::string> words) {
    auto parsed = parse(words);
    if (auto* exit = std::get_if<ParseExit>(&parsed)) return *exit;
    ADD_FAILURE() << "accepted";
    return {};
}

// Keeps the desktop program's call working: the options come before the image, and everything that
// call leaves out must keep the value checked below.
TEST(CommandLine, DesktopProgramCallParsesIntoRecognizeWithDefaults) {
    const auto a = parse_as<RecognizeArgs>({"recognize", "--det-model", "v6-small", "--models-dir", ".", "--language",
                                            "zh", "--format", "jsonl", "input.png"});
    EXPECT_EQ(a.input, "input.png");
    EXPECT_EQ(a.det_model, "v6-small");
    EXPECT_EQ(a.models_dir, std::optional<std::string>("."));
    EXPECT_EQ(a.language, "zh");
    EXPECT_EQ(a.format, OutputFormat::jsonl);
    EXPECT_EQ(a.threads, 4);
    EXPECT_EQ(a.precision, PrecisionModeArg::fast);
    EXPECT_FALSE(a.gpu);
    EXPECT_FALSE(a.timing);
    EXPECT_FALSE(a.verbose);
    EXPECT_FALSE(a.output);
}

// The short names r, b and ls must reach the same argument records as the full subcommands.
TEST(CommandLine, DefaultsAndAliases) {
    const auto r = parse_as<RecognizeArgs>({"r", "shot.png"});
    EXPECT_EQ(r.input, "shot.png");
    EXPECT_EQ(r.language, "chinese");
    EXPECT_EQ(r.det_model, "v6-tiny");
    EXPECT_EQ(r.format, OutputFormat::text);
    EXPECT_EQ(r.threads, 4);

    const auto b = parse_as<BatchArgs>({"b", "folder"});
    EXPECT_EQ(b.input, "folder");
    // Progress and statistics are on without being asked for.
    EXPECT_TRUE(b.progress);
    EXPECT_TRUE(b.stats);
    EXPECT_FALSE(b.recursive);
    // Left empty when not given, so an absent count can be told from an explicit 0.
    EXPECT_FALSE(b.loader_threads);

    EXPECT_FALSE(parse_as<ListArgs>({"ls"}).detailed);
    EXPECT_TRUE(parse_as<ListArgs>({"list", "-d"}).detailed);
    EXPECT_EQ(parse_as<InfoArgs>({"info", "latin"}).model, "latin");
    EXPECT_EQ(exit_of({"i", "latin"}).status, 2);  // info has no alias
}

TEST(CommandLine, OptionSpellingsAndValues) {
    // Covers the ways of attaching a value: after a space, after "=", or directly as in
    // "-mmodels". In "-vt" the v is a flag and the t takes the next word, so "-7" is read as a
    // number and not as an option. After "--" even "-odd.png" is the input.
    const auto r = parse_as<RecognizeArgs>({"recognize", "-l", "en", "-d=v5", "-vt", "-7", "--gpu=opencl", "--timing",
                                            "-o", "out.txt", "-mmodels", "--precision", "fast", "--", "-odd.png"});
    EXPECT_EQ(r.language, "en");
    EXPECT_EQ(r.det_model, "v5");
    EXPECT_TRUE(r.verbose);
    EXPECT_EQ(r.threads, -7);
    EXPECT_EQ(r.gpu, std::optional<GpuBackend>(GpuBackend::opencl));
    EXPECT_TRUE(r.timing);
    EXPECT_EQ(r.output, std::optional<std::string>("out.txt"));
    EXPECT_EQ(r.models_dir, std::optional<std::string>("models"));
    EXPECT_EQ(r.input, "-odd.png");

    EXPECT_EQ(parse_as<RecognizeArgs>({"recognize", "a.png", "-t", "0"}).threads, 0);
    // The smallest 32-bit value is accepted, so parsing sets no lower bound of its own. The
    // literal on the right has a wider type than int, as 2147483648 does not fit one; the
    // comparison widens the parsed value.
    EXPECT_EQ(parse_as<RecognizeArgs>({"recognize", "a.png", "-t", "-2147483648"}).threads, -2147483648);
    // The loader count must take the full unsigned 64-bit range; this is its largest value. Naming
    // --progress and --stats is allowed even though both are already on.
    const auto b = parse_as<BatchArgs>({"batch", "dir", "--loader-threads", "18446744073709551615", "-r", "--progress",
                                        "--stats", "--format", "json"});
    EXPECT_EQ(b.loader_threads, std::optional<std::uint64_t>(18446744073709551615ULL));
    EXPECT_TRUE(b.recursive);
    EXPECT_TRUE(b.progress);
    EXPECT_EQ(b.format, OutputFormat::json);
}

// Each case looks for a part of the message, while status, stream and the "error: " prefix must
// hold for all of them.
TEST(CommandLine, WrongCommandLinesEndWithStatusTwoOnStandardError) {
    struct Case {
        std::vector<std::string> words;
        std::string says;
    };
    // Values are case-sensitive, so "JSON" is refused. 2147483648 is one more than a 32-bit thread
    // count can hold, and -1 is out of range for the unsigned loader count. Flags take no value,
    // which is why "--progress=false" is an error. A repeated option is refused too; the last one
    // does not win.
    const Case cases[] = {
        {{"recognize", "--format", "JSON", "a.png"}, "invalid value 'JSON' for '--format <FORMAT>'\n  [possible values: text, json, jsonl]"},
        {{"recognize", "--precision", "slow", "a.png"}, "[possible values: fast]"},
        {{"recognize", "--gpu", "rocm", "a.png"}, "[possible values: metal, opencl, vulkan, cuda]"},
        {{"recognize", "-t", "four", "a.png"}, "invalid value 'four' for '--threads <THREADS>'"},
        {{"recognize", "-t", "2147483648", "a.png"}, "'--threads <THREADS>'"},
        {{"batch", "dir", "--loader-threads", "-1"}, "'--loader-threads <LOADER_THREADS>'"},
        {{"batch", "dir", "--progress=false"}, "unexpected value 'false' for '--progress'"},
        {{"recognize"}, "the following required arguments were not provided:\n  <IMAGE>"},
        {{"info"}, "<MODEL>"},
        {{"recognize", "a.png", "b.png"}, "unexpected argument 'b.png'"},
        {{"recognize", "--version", "a.png"}, "unexpected argument '--version'"},
        {{"recognize", "a.png", "-l", "en", "-l", "de"}, "cannot be used multiple times"},
        {{"recognize", "a.png", "--language"}, "a value is required for '--language <LANGUAGE>'"},
        {{"scan", "a.png"}, "unrecognized subcommand 'scan'"},
        {{"--verbose"}, "unexpected argument '--verbose'"},
    };
    for (const Case& c : cases) {
        const ParseExit exit = exit_of(c.words);
        // The first word labels the failure, so each case needs at least one word.
        EXPECT_EQ(exit.status, 2) << c.words[0];
        EXPECT_FALSE(exit.to_stdout);
        EXPECT_NE(exit.text.find(c.says), std::string::npos) << exit.text;
        EXPECT_TRUE(exit.text.starts_with("error: ")) << exit.text;
    }
}

// Help that was asked for goes to standard output with status 0. A call without any words also
// shows the usage, but as an error: status 2 and standard error.
TEST(CommandLine, HelpAndVersion) {
    const ParseExit none = exit_of({});
    EXPECT_EQ(none.status, 2);
    EXPECT_FALSE(none.to_stdout);
    // The expected name differs from the first word that parse() supplies, so the usage text does
    // not take it from there.
    EXPECT_NE(none.text.find("Usage: pelorn-ocr <COMMAND>"), std::string::npos);

    const ParseExit version = exit_of({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.to_stdout);
    EXPECT_EQ(version.text, "pelorn-ocr 0.2.3\n");
    EXPECT_EQ(exit_of({"-V"}).text, "pelorn-ocr 0.2.3\n");

    // The two help spellings differ at the top level: "-h" opens with the short description and
    // "--help" with the long one.
    const ParseExit short_top = exit_of({"-h"});
    EXPECT_EQ(short_top.status, 0);
    EXPECT_TRUE(short_top.text.starts_with("A powerful and easy-to-use OCR command-line tool based on PaddleOCR\n"));
    // The info line ends in a line break straight after its description, which proves that no
    // alias is listed for it.
    for (const char* line : {"recognize  Perform OCR on a single image [aliases: r]",
                             "batch      Batch process images in a directory [aliases: b]",
                             "list       List available models and supported languages [aliases: ls]",
                             "info       Show information about a specific model\n"})
        EXPECT_NE(short_top.text.find(line), std::string::npos) << line;
    EXPECT_TRUE(exit_of({"--help"}).text.starts_with(
        "Pelorn OCR provides high-performance text recognition with support for multiple languages, batch "
        "processing, and flexible configuration options.\n"));

    // The short form lists values; the long form gives each value its help.
    const ParseExit short_recognize = exit_of({"recognize", "-h"});
    EXPECT_EQ(short_recognize.status, 0);
    EXPECT_TRUE(short_recognize.to_stdout);
    EXPECT_NE(short_recognize.text.find("Output format [possible values: text, json, jsonl] [default: text]"),
              std::string::npos);
    // The run of spaces is part of the check, so a change in the help's column width shows up
    // here.
    EXPECT_NE(short_recognize.text.find("-t, --threads <THREADS>      Number of threads [default: 4]"), std::string::npos);
    const ParseExit long_batch = exit_of({"batch", "--help"});
    for (const char* text : {"- jsonl: JSON Lines (one JSON object per line)", "- fast: Fast mode - optimized for speed",
                             "- opencl: OpenCL (cross-platform)", "Output directory (default: print to stdout)",
                             "--loader-threads <LOADER_THREADS>", "Show statistics after processing",
                             "[default: true]", "Number of threads per engine", "Usage: pelorn-ocr batch [OPTIONS] <DIR>"})
        EXPECT_NE(long_batch.text.find(text), std::string::npos) << text;
    // "help batch" must give the long form, the same text as "batch --help", and not the one for
    // "-h".
    EXPECT_EQ(exit_of({"help", "batch"}).text, long_batch.text);
    EXPECT_NE(exit_of({"info", "--help"}).text.find("Model name (e.g., chinese, korean, latin)"), std::string::npos);
}

}  // namespace
}  // namespace vexo::ocr
