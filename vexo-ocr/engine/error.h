// The engine's error type (a fixed prefix per kind followed by the inner text) and the per-channel
// pixel normalisation every network input goes through.
#pragma once

#include "vexo-ocr/engine/mnn.h"

#include <array>
#include <optional>
#include <string>

namespace quillet {

struct OcrError {
    enum class Kind {
        Mnn,
        Image,
        Io,
        InvalidParameter,
        ModelLoad,
        Preprocess,
        Postprocess,
        Detection,
        Recognition,
        NotInitialized,
        CharsetParse,
    };
    Kind kind;
    std::string detail;          // the payload's own display text
    std::optional<MnnError> mnn;  // the session error of kind Mnn

    static OcrError from_mnn(MnnError e);
    static OcrError make(Kind kind, std::string detail);
    std::string message() const;  // prefix of the kind followed by the payload's text
};

// value = (v / 255 − mean[c]) / std[c] for tensor channel c, in f32.
struct NormalizeParams {
    std::array<float, 3> mean;
    std::array<float, 3> std;

    float apply(uint8_t value, size_t channel) const {
        return (static_cast<float>(value) / 255.0f - mean[channel]) / std[channel];
    }
    static NormalizeParams imagenet() { return {{0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}}; }
    static NormalizeParams half() { return {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}; }
};

}  // namespace quillet
