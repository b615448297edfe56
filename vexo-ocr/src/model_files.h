// Model files: finding a catalogue file in the models folder and, when it is missing, fetching it once
// over HTTPS from the model repository into that folder. The repository's base address is a setting:
// the environment variable VEXO_OCR_MODEL_BASE_URL, else the build's default (empty: no download).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vexo-ocr/src/error.h"

namespace vexo::ocr {

inline constexpr std::string_view kModelReleaseTag = "v2.3.1";

struct ModelResolver {
    std::optional<std::string> models_dir;  // absent: "models" in the current directory

    std::string folder() const { return models_dir.value_or("models"); }
    // The full path when any entry exists there (following links), else nothing.
    std::optional<std::string> resolve_file(std::string_view file_name) const;
};

// The configured base address, without a trailing slash; empty when downloads are not configured.
std::string model_base_url();
// base + "/" + tag + "/models/" + file name.
std::string model_download_url(std::string_view base_url, std::string_view file_name);

// The path of the file, fetched first when missing. `label` names it in messages ("detection model").
Res<std::string> ensure_model_file(const ModelResolver& resolver, std::string_view file_name,
                                   std::string_view label, bool verbose);

}  // namespace vexo::ocr
