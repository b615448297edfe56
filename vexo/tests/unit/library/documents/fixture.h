// A real library in a temporary folder: the default root and the configuration folder made by the
// program's own start-up path, items added through the library's own calls.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "vexo/src/library/library.h"
#include "vexo/src/library/library_location.h"
#include "vexo/src/library/library_state.h"

namespace vexo::testing {

namespace fs = std::filesystem;

// Creates the folder on disk, and the caller has to remove it. mkdtemp writes the unique suffix
// over the six X in place, so it needs the string's own writable buffer.
inline fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "vexo-docs-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as an empty string, just like an empty file, so a check
    // for absence needs fs::exists.
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct TempLibrary {
    // Stays the first member: the paths below are built from it in declaration order.
    fs::path base = make_temp_dir();
    fs::path config = base / "config";
    fs::path default_root = base / "data" / "vexo";
    fs::path recovery = base / "data" / "Recording Recovery";
    std::unique_ptr<LibraryState> state;

    TempLibrary() {
        fs::create_directories(config);
        auto handle = core::load_library_handle(config, default_root);
        if (!handle.ok()) throw std::runtime_error(handle.error().message());
        state = std::make_unique<LibraryState>(std::move(handle).value(), recovery);
    }
    ~TempLibrary() {
        // With an error code a failed removal cannot throw out of the destructor. The state member
        // is still alive here, as members are destroyed after this body.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    // Needs an available library, since the optional is dereferenced unchecked. It looks the
    // library up on each call, so after a move it gives the one now in the handle.
    core::OpenLibrary& lib() { return *state->handle.library; }

    // Adds a file as an item of `kind` through the library's own import.
    core::CaptureAsset add(core::AssetKind kind, std::string_view bytes, std::string_view ext, std::int64_t w = 4,
                           std::int64_t h = 3, std::optional<double> duration = std::nullopt) {
        const fs::path src = base / ("source." + std::string(ext));
        write_file(src, bytes);
        auto added = core::add_asset_from_file(lib(), src, kind, ext, duration, w, h, std::nullopt, std::nullopt);
        if (!added.ok()) throw std::runtime_error(added.error().message());
        fs::remove(src);
        return added.value();
    }
};

}  // namespace vexo::testing
