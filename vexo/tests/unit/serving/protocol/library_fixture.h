// A real library in a private folder, opened the way setup opens it, with items added through the
// library's own import path; shared by the scheme and media-server tests.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vexo/src/library/library.h"
#include "vexo/src/library/library_location.h"
#include "vexo/src/serving/protocol_thumbnail.h"
#include "vexo/src/library/library_state.h"

namespace vexo::testing {

namespace fs = std::filesystem;

inline fs::path fresh_dir(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    auto dir = fs::path(tmp ? tmp : "/tmp") / ("vexo-serving-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An RGB PNG of the given size, a gradient so that scaling has something to average.
inline std::vector<std::uint8_t> make_png(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 7);
    return protocol::encode_png(pixels.data(), width, height, std::size_t(width) * 3, 3).value();
}

// A 1 × 1 GIF (one red pixel).
inline std::vector<std::uint8_t> tiny_gif() {
    static const unsigned char kGif[] = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0, 0, 0, 0, 0, ',', 0, 0, 0, 0,
        1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
    return {std::begin(kGif), std::end(kGif)};
}

// Width and height from a PNG's header.
inline protocol::PixelSize png_size(const std::vector<std::uint8_t>& png) {
    if (png.size() < 24) return {};
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
               std::uint32_t(png[at + 3]);
    };
    return {be32(16), be32(20)};
}

// A library opened from a fresh configuration folder: the first-start default library.
struct LibraryFixture {
    fs::path dir;
    std::unique_ptr<LibraryState> state;

    explicit LibraryFixture(const std::string& name) : dir(fresh_dir(name)) {
        fs::create_directories(dir / "config");
        auto handle = core::load_library_handle(dir / "config", dir / "data" / "vexo");
        EXPECT_TRUE(handle.ok());
        state = std::make_unique<LibraryState>(std::move(handle).value(), dir / "recovery");
    }
    ~LibraryFixture() { fs::remove_all(dir); }

    core::OpenLibrary& library() { return *state->handle.library; }

    // Adds `bytes` as an item of `kind` with the given extension; answers the new record.
    records::CaptureAsset add(records::AssetKind kind, const std::string& extension,
                              const std::vector<std::uint8_t>& bytes, std::int64_t width = 10, std::int64_t height = 10) {
        fs::path source = dir / ("source." + extension);
        write_bytes(source, bytes);
        return add_file(kind, extension, source, width, height);
    }
    records::CaptureAsset add_file(records::AssetKind kind, const std::string& extension, const fs::path& source,
                                   std::int64_t width = 10, std::int64_t height = 10) {
        std::optional<double> duration;
        if (kind == records::AssetKind::Video) duration = 1.0;
        auto added = core::add_asset_from_file(library(), source, kind, extension, duration, std::uint64_t(width),
                                               std::uint64_t(height), std::nullopt, std::nullopt);
        EXPECT_TRUE(added.ok()) << (added.ok() ? "" : added.error().message());
        return added.ok() ? added.value() : records::CaptureAsset{};
    }
    fs::path file_of(const records::CaptureAsset& item) { return library().assets / item.filename; }
};

}  // namespace vexo::testing
