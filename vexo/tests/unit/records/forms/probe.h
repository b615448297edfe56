// Runs vexo-records-probe with standard input and collects its output and exit status.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vexo::records::testing {

struct ProbeResult {
    int status = -1;
    std::string out;
};

inline std::string probe_path() { return std::string(VEXO_BINARY_DIR) + "/vexo/tools/records-probe/vexo-records-probe"; }

inline std::string quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// Writes `input` to a temporary file and runs the probe with it as standard input.
inline ProbeResult run_probe(const std::string& args, const std::string& input) {
    char path[] = "/tmp/vexo-probe-input-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    if (!input.empty() && write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        close(fd);
        return {};
    }
    close(fd);
    std::string cmd = quote(probe_path()) + " " + args + " < " + path;
    ProbeResult r;
    FILE* p = popen(cmd.c_str(), "r");
    if (p) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    unlink(path);
    return r;
}

// One probe run: its arguments, standard input, and the whole expected output. Unless `status`
// says otherwise, an output ending in a newline is a reading error (status 1) and one without a
// written record (status 0); files that end with a newline give their status.
struct ProbeCase {
    std::string args;
    std::string in;
    std::string out;
    int status = -1;
};

inline void expect_probe_cases(std::initializer_list<ProbeCase> cases) {
    for (const ProbeCase& c : cases) {
        ProbeResult r = run_probe(c.args, c.in);
        EXPECT_EQ(r.out, c.out) << c.args << " < " << c.in;
        int status = c.status >= 0 ? c.status : (!c.out.empty() && c.out.back() == '\n') ? 1 : 0;
        EXPECT_EQ(r.status, status) << c.args << " < " << c.in;
    }
}

inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VEXO_SOURCE_DIR) + "/vexo/tests/unit/records/forms/fixtures/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vexo::records::testing
