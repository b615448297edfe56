/*
 * Compares parse_web_url with the URL class of Node over a fixed table of addresses. The inputs go
 * into a file, one per line, a small script parses them in a single Node run, and its output is
 * split back into one answer per input. "!" stands for a refusal on both sides, so success and
 * serialisation are checked by one string comparison. Node has to be on PATH, or the test fails.
 */
#include "vexo/src/util/web_url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <filesystem>

namespace vexo::util {
namespace {

// Each input is parsed here and by the browser engine's own URL class in Node; both must agree on
// success and on the serialisation.
TEST(WebUrl, AgreesWithNodeOnATableOfInputs) {
    // An input must not contain a line break, since the file holds one per line.
    const std::vector<std::string> inputs = {
        "http://example.com", "HTTPS://EXAMPLE.com:443/", "http://example.com:80/x", "http://example.com:0080/",
        "https://example.com:65535", "https://example.com:65536", "http://a:b@example.com/",
        "http://@example.com/", "http://example.com/a/./b/../../c/", "http://example.com/%2e%2E/x/.%2e",
        "http://example.com/a b?c d#e f", "http://example.com/?q='\"<>`", "http://example.com/#`x`",
        "http://example.com/ümlaut?ü#ü", "http:example.com", "http:\\\\example.com\\a\\b", "http://",
        "http://exa mple.com", "http://exa%41mple.com/", "http://%zz.com", "http://ex^ample.com",
        "http://0x7f.0.0.1/", "http://127.1", "http://2130706433/", "http://0177.0.0.1/", "http://1.2.3.4.5/",
        "http://256.0.0.1/", "http://1.2.3.256", "http://1.2.3.4./", "http://foo.09/", "http://foo.0x1/",
        "http://[::1]/", "http://[0:0:0:0:0:0:0:1]", "http://[2001:DB8::1:0:0:1]:8080/",
        "http://[::ffff:192.168.0.1]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1", "http://[:1]/",
        "https://bücher.example/", "https://BÜCHER.example/", "https://xn--bcher-kva.example/",
        "https://例え.テスト/パス", "https://example.com./", "ftp://example.com/", "mailto:x@example.com",
        "https://example.com:/", "https://example.com?x", "https://example.com#x",
    };
    const auto dir = std::filesystem::temp_directory_path() / ("vexo-url-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Also cleans up when an ASSERT below returns early.
    struct Remove {
        std::filesystem::path dir;
        ~Remove() { std::filesystem::remove_all(dir); }
    } remove{dir};
    {
        // The block closes both streams before Node starts, so the files are complete when it
        // reads them.
        std::ofstream script(dir / "urls.js");
        // Node accepts ftp: and mailto: addresses, but only http and https count as success here,
        // so those become "!".
        script << "const lines = require('fs').readFileSync(process.argv[2], 'utf8').split('\\n');\n"
                  "for (const l of lines) { let o; try { const u = new URL(l);"
                  " o = (u.protocol === 'http:' || u.protocol === 'https:') ? u.href : '!'; } catch { o = '!'; }"
                  " console.log(o); }\n";
        std::ofstream table(dir / "inputs");
        // No break after the last input: split would see one more, empty line and print an answer
        // too many.
        for (size_t i = 0; i < inputs.size(); ++i) table << inputs[i] << (i + 1 < inputs.size() ? "\n" : "");
    }
    const std::string cmd = "node '" + (dir / "urls.js").string() + "' '" + (dir / "inputs").string() + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // Carries the exit status of the command, so a missing Node or a script error stops the test
    // before anything is compared.
    ASSERT_EQ(::pclose(pipe), 0);
    std::vector<std::string> expected;
    for (size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        expected.push_back(out.substr(start, nl - start));
    // Has to be an ASSERT, as the loop below indexes `expected` by input.
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto parsed = parse_web_url(inputs[i]);
        EXPECT_EQ(parsed.ok() ? parsed->href() : "!", expected[i]) << inputs[i];
    }
}

}  // namespace
}  // namespace vexo::util
