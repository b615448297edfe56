// Text recognition commands of the library side: recognize_asset_local (a library screenshot read,
// recognised on this machine and kept as a text-history record) and set_screenshot_ocr_enabled
// (the switch of background text indexing for new screenshots), update_ocr_history_text (correct
// or restore a record's text), and the cancels of prepared requests.
#pragma once

#include <span>
#include <string>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/ocr.h"
#include "vexo/records/uuid.h"
#include "vexo/src/commands/commands.h"
#include "vexo/src/recognition/ocr_history.h"
#include "vexo/src/recognition/ocr_request_slots.h"
#include "vexo/src/shell/state.h"

namespace vexo::ocr_commands {

std::span<const commands::Command> table();

// The request owner of a window of the active capture session's overlay; other windows are refused.
Result<recognition::OcrRequestOwner, std::string> check_overlay_window(AppState& state, std::string_view label);

// The blocking step of recognize_asset_local: reads the item's image under the library lock,
// recognises it without the lock, stores the history record, and releases `claim` last.
Result<records::OcrResult, std::string> recognize_library_image_task(const fw::App& app, AppState& state,
                                                                      const records::Uuid& id,
                                                                      recognition::OcrBusyClaim claim);

}  // namespace vexo::ocr_commands
