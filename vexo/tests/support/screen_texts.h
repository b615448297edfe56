// The texts of the dense screens the recognition tests and benchmarks render: a terminal of code,
// an `ls -l` listing and a page of prose, many lines each.
#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string>

namespace vexo::test {

// 58 lines of code with aligned comments, a full 1080p terminal at 15 px.
inline std::string dark_terminal() {
    const char* code[] = {
        "let magic = read_u32(bytes, 0)?;          // signature", "let width = read_u32(bytes, 16)?;         // pixels",
        "let height = read_u32(bytes, 20)?;        // rows",      "let depth = bytes[24];                    // bits",
        "if area > LIMIT { return Err(Big); }      // refuse",    "let stride = width * channels(kind);      // bytes",
        "for row in 0..height { copy(row); }       // each",      "fn size_t_of(len: size_t) -> size_t { len }",
        "const MAX_SIZE: size_t = 4096;            // cap",
    };
    std::string text;
    for (int i = 0; i < 58; ++i) text += std::string(code[i % std::size(code)]) + "\n";
    return text;
}

// 46 entries of a long listing.
inline std::string listing() {
    const char* names[] = {"README.md", "build.sh", "config.env", "notes.txt", "Makefile", "main.cpp", "util.h",
                           "assets", "latest", "vexo.desktop", "CHANGES", "LICENSE", "setup.cfg", "index.html"};
    const char* modes[] = {"-rw-r--r--", "-rwxr-xr-x", "drwxr-xr-x", "-rw-------"};
    std::string text;
    for (int i = 0; i < 46; ++i)
        text += fmt::format("{}  1 root root {:>7} Mar {:>2} {:02}:{:02} {}\n", modes[i % 4], 831 + 7919 * i % 90000,
                            1 + i % 28, 8 + i % 12, (i * 7) % 60, names[i % std::size(names)]);
    return text;
}

// 40 lines of prose in four sentences.
inline std::string prose() {
    const char* lines[] = {"The quarterly report covers revenue, costs and the outlook for next year.",
                           "Shipping times improved in every region after the new warehouse opened.",
                           "Customer support answered most tickets within four hours of arrival.",
                           "The team plans to release version 3.2 before the end of the month."};
    std::string text;
    for (int i = 0; i < 40; ++i) text += std::string(lines[i % 4]) + "\n";
    return text;
}

}  // namespace vexo::test
