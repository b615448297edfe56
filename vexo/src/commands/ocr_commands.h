// Text recognition commands of the library side: recognize_asset_local (a library screenshot read,
// recognised on this machine and kept as a text-history record) and set_screenshot_ocr_enabled
// (the switch of background text indexing for new screenshots).
#pragma once

#include <span>
#include <string>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/ocr.h"
#include "vexo/records/uuid.h"
#include "vexo/src/commands/commands.h"
#include "vexo/src/recognition/ocr_history.h"
#include "vexo/src/shell/state.h"

namespace vexo::ocr_commands {

std::span<const commands::Command> table();

// The blocking step of recognize_asset_local: reads the item's image under the library lock,
// recognises it without the lock, stores the history record, and releases `claim` last.
Result<records::OcrResult, std::string> recognize_library_image_task(const fw::App& app, AppState& state,
                                                                      const records::Uuid& id,
                                                                      recognition::OcrBusyClaim claim);

}  // namespace vexo::ocr_commands
