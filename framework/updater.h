// The updater facade: it holds the configured update endpoints and signature key, and refuses
// every check and download, because this program is updated by hand from a downloaded package.
// Nothing here touches the network, writes a file or runs anything.
#pragma once

#include <string>

#include "framework/base/result.h"
#include "framework/context.h"

namespace vexo::fw {

class Updater {
public:
    explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

    const UpdaterSettings& settings() const { return settings_; }

    // Both always answer their refusal.
    Result<void, std::string> check() const;
    Result<void, std::string> download() const;

private:
    UpdaterSettings settings_;
};

}  // namespace vexo::fw
