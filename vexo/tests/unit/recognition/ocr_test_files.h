// Files, stub programs and child processes as the recognition tests set them up and check them.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vexo::ocrtest {
namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    explicit TempDir(const fs::path& base = fs::temp_directory_path()) {
        std::string t = (base / "vexo-ocr-test-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

inline void write_file(const fs::path& p, std::string_view bytes,
                       fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::permissions(p, perms);
}

inline void write_script(const fs::path& p, std::string_view body) {
    write_file(p, std::string("#!/bin/sh\n") + std::string(body), fs::perms::owner_all);
}

// True once the process has ended (gone, or a zombie waiting for its parent), within 2 s.
inline bool process_gone(pid_t pid) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A Tesseract in `folder` that notes each of its runs (by its process id), then is the real one.
struct CountedTesseract {
    explicit CountedTesseract(const fs::path& folder) : log(folder / "runs.log"), program(folder / "tesseract") {
        write_script(program, "echo $$ >> '" + log.string() + "'\nexec /usr/bin/tesseract \"$@\"\n");
    }
    // The process ids of the runs noted so far.
    std::vector<int> pids() const {
        std::vector<int> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) out.push_back(std::stoi(line));
        return out;
    }
    // The runs since the last count (or forget), which starts the count again.
    std::size_t runs() const {
        std::size_t n = 0;
        {
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);) ++n;
        }
        forget();
        return n;
    }
    void forget() const { fs::remove(log); }
    fs::path log, program;
};

}  // namespace vexo::ocrtest
