// QR fixtures: real codes from qrencode, placed into synthetic screens (scaled, rotated, skewed).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "vexo/src/platform/image_check.h"

namespace vexo::qrtest {

// A failed encode returns the default, with size 0 and no modules. Otherwise `dark` holds size *
// size entries row by row, 1 for dark, so module (mx, my) is at my * size + mx.
struct Module {
    int size = 0;  // modules per side, quiet zone included
    std::vector<std::uint8_t> dark;
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// qrencode at one pixel per module with a 4-module margin; payload given as raw bytes.
inline Module encode(const std::string& payload, char level = 'M', int version = 0) {
    // Named by process id, so test binaries running side by side keep apart. Calls within one
    // process share the folder and must not overlap.
    const auto dir = std::filesystem::temp_directory_path() / ("vexo-qr-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Clears the folder on every way out, the early failure returns included.
    struct Remove {
        std::filesystem::path dir;
        ~Remove() { std::filesystem::remove_all(dir); }
    } remove{dir};
    const auto in = dir / "payload", out = dir / "code.png";
    // The temporary stream closes at the end of this statement, so the payload is on disk before
    // qrencode reads it.
    std::ofstream(in, std::ios::binary) << payload;
    // The payload goes through a file, so quotes and zero bytes in it never meet the shell.
    // Version 0 leaves the size to qrencode: the smallest code has 21 modules, which makes 29 with
    // both margins.
    std::string cmd = "qrencode -8 -s 1 -m 4 -l " + std::string(1, level) +
                      (version ? " -v " + std::to_string(version) : "") + " -r '" + in.string() + "' -o '" +
                      out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    const auto bytes = read_bytes(out);
    auto image = platform::decode_png_rgba(bytes, {});
    if (!image) return {};
    Module m;
    m.size = int(image->width);
    m.dark.resize(size_t(m.size) * m.size);
    // One pixel is one module, and the red channel alone tells black from white.
    for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = image->pixels[i * 4] < 128;
    return m;
}

// Where a code goes: centre, pixels per module, rotation (degrees) and a horizontal skew.
struct Placement {
    // Borrowed: the module must outlive the call to place().
    const Module* code;
    double cx, cy, scale, degrees = 0, skew = 0;
};

struct Screen {
    std::uint32_t width, height;
    std::vector<std::uint8_t> grey;

    Screen(std::uint32_t w, std::uint32_t h, std::uint8_t background = 225) : width(w), height(h), grey(size_t{w} * h) {
        // With the default background the page runs from 225 at the top left down to 225 - 19 - 9
        // = 197.
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)  // a soft gradient, so no pass sees a flat page
                grey[size_t{y} * w + x] = std::uint8_t(background - (x * 20 / w) - (y * 10 / h));
    }

    void place(const Placement& p) {
        const double a = p.degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
        const double half = p.code->size * p.scale / 2;
        // A rotated square's corner lies 1.42 times `half` from the centre. 1.5 covers that, and
        // the skew shifts a row by at most |skew| * half more.
        const double reach = half * (1.5 + std::abs(p.skew));
        // Goes from screen pixel back to module, not the other way, so rotation and skew leave no
        // holes.
        for (int y = int(p.cy - reach); y <= int(p.cy + reach); ++y) {
            for (int x = int(p.cx - reach); x <= int(p.cx + reach); ++x) {
                if (x < 0 || y < 0 || x >= int(width) || y >= int(height)) continue;
                const double dx = x + 0.5 - p.cx, dy = y + 0.5 - p.cy;
                double u = c * dx + s * dy, v = -s * dx + c * dy;
                u -= p.skew * v;
                // floor, since a plain cast would turn -0.3 into 0 and smear the first row and
                // column outwards.
                const int mx = int(std::floor((u + half) / p.scale)), my = int(std::floor((v + half) / p.scale));
                if (mx < 0 || my < 0 || mx >= p.code->size || my >= p.code->size) continue;
                grey[size_t(y) * width + x] = p.code->dark[size_t(my) * p.code->size + mx] ? 20 : 245;
            }
        }
    }

    std::vector<std::uint8_t> png() const {
        platform::RgbaImage image{width, height, std::vector<std::uint8_t>(grey.size() * 4)};
        for (size_t i = 0; i < grey.size(); ++i) {
            image.pixels[i * 4] = image.pixels[i * 4 + 1] = image.pixels[i * 4 + 2] = grey[i];
            image.pixels[i * 4 + 3] = 255;
        }
        return platform::encode_png_rgba(std::move(image)).value();
    }
};

// A fake "xdg-open" first on PATH while it lives; `script` is its /bin/sh body.
class FakeXdgOpen {
public:
    FakeXdgOpen() : dir(std::filesystem::temp_directory_path() / ("vexo-opener-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
        // Kept for the destructor, which restores it even after only_on_path().
        old_path_ = std::getenv("PATH");
        ::setenv("PATH", (dir.string() + ":" + old_path_).c_str(), 1);
    }
    ~FakeXdgOpen() {
        ::setenv("PATH", old_path_.c_str(), 1);
        std::filesystem::remove_all(dir);
    }
    void script(const std::string& body) const {
        const auto path = dir / "xdg-open";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        // A newly written file has no execute bit, and the PATH lookup needs one.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    // Records each argument as [arg] into the file "argv", then exits with `status`.
    void record_arguments(int status = 0) const {
        // Quoting "$@" keeps arguments whole: `a b` and `c` give [a b][c]. Runs append, so a
        // second one adds to the first.
        script("for a in \"$@\"; do printf '[%s]' \"$a\" >> '" + (dir / "argv").string() + "'; done; exit " +
               std::to_string(status));
    }
    std::string recorded() const {
        std::ifstream in(dir / "argv");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Hides any real xdg-open, and also every external command a script might call.
    void only_on_path() const { ::setenv("PATH", dir.c_str(), 1); }

    const std::filesystem::path dir;

private:
    std::string old_path_;
};

}  // namespace vexo::qrtest
