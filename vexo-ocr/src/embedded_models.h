// The networks carried inside the program: the built-in detection and recognition pair and its
// character set, linked in byte for byte at build time and never written to disk.
#pragma once

#include <cstdint>
#include <span>

namespace vexo::ocr {

struct EmbeddedModels {
    std::span<const std::uint8_t> detection;
    std::span<const std::uint8_t> recognition;
    std::span<const std::uint8_t> charset;
};

EmbeddedModels embedded_models();

}  // namespace vexo::ocr
