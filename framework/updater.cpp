/*
 * Answers both updater calls with a fixed error text, reading none of the stored settings, so
 * neither result holds success.
 */
#include "framework/updater.h"

namespace vexo::fw {

Result<void, std::string> Updater::check() const {
    return err(std::string("Updates are installed manually; this build never checks for updates."));
}

Result<void, std::string> Updater::download() const {
    return err(std::string("Updates are installed manually; this build never downloads updates."));
}

}  // namespace vexo::fw
