// Video to animated GIF: at most 720 pixels on the longest edge, 12 frames per second, with a
// checking pass that measures, then the encoding pass (from the checking pass's frames when they fit
// a memory budget, else from a second decoding), a progress callback and a shared cancel. The result is a temporary file its holder imports; dropped, it is deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "vexo/src/capture/gif_cancel.h"

namespace vexo::gif {

inline constexpr std::string_view kCancelled = "GIF_CONVERSION_CANCELLED";


using Progress = std::function<void(std::string_view phase, std::optional<double> progress)>;

// Delays in hundredths of a second whose running sum stays n × 100 / fps, rounded.
class GifFrameTiming {
public:
    explicit GifFrameTiming(std::uint32_t fps = 12) : fps_(fps), carry_(fps / 2) {}
    std::uint32_t next_delay();

private:
    std::uint32_t fps_, carry_;
};

struct GifSize {
    std::uint32_t width = 1, height = 1;
};
GifSize gif_output_size(std::uint32_t width, std::uint32_t height);

// A palette of at most 256 colours for RGBA pixels (alpha ignored) and the index of each pixel.
struct QuantizedFrame {
    std::vector<std::uint8_t> palette;  // RGB triples
    std::vector<std::uint8_t> indices;
};
QuantizedFrame quantize_rgba(std::span<const std::uint8_t> rgba, int sample_factor = 10);

// A file removed when dropped unless released.
class TempGif {
public:
    TempGif() = default;
    explicit TempGif(std::filesystem::path path) : path_(std::move(path)) {}
    TempGif(TempGif&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    TempGif& operator=(TempGif&& o) noexcept;
    TempGif(const TempGif&) = delete;
    TempGif& operator=(const TempGif&) = delete;
    ~TempGif();
    const std::filesystem::path& path() const { return path_; }
    // Hands the file to the caller, who now deletes it.
    std::filesystem::path release() { return std::exchange(path_, {}); }

private:
    std::filesystem::path path_;
};

struct GifResult {
    TempGif file;
    std::uint32_t width = 0, height = 0;
    double duration_seconds = 0;
};

// Removes the GIF files of conversions whose program ended (at start, before any conversion).
std::size_t sweep_gif_leftovers();

Result<GifResult, std::string> convert_video_to_gif(const std::filesystem::path& source, const CancelFlag& cancel,
                                                    const Progress& progress);

}  // namespace vexo::gif
