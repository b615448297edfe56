// Text recognition commands. Library side: recognize_asset_local (a library screenshot read,
// recognised on this machine and kept as a text-history record), the text history (list, correct
// or restore, copy), the switch of background text indexing for new screenshots, and the cancels
// of prepared requests. Prepared requests (request_table): the overlay's selection and a history
// record's image prepared, then recognised.
#pragma once

#include <span>
#include <string>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/ocr.h"
#include "vexo/records/uuid.h"
#include "vexo/src/page/commands.h"
#include "vexo/src/recognition/ocr_history.h"
#include "vexo/src/recognition/ocr_request_slots.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/recognition/recognition_state.h"

namespace vexo::ocr_commands {

std::span<const commands::Command> table();
std::span<const commands::Command> request_table();

// The request owner of a window of the active capture session's overlay; other windows are refused.
Result<recognition::OcrRequestOwner, std::string> check_overlay_window(CaptureState& state, std::string_view label);

// The blocking step of recognize_asset_local: reads the item's image under the library lock,
// recognises it without the lock, stores the history record, and releases `claim` last.
Result<records::OcrResult, std::string> recognize_library_image_task(const recognition::RecognitionContext& ctx,
                                                                      const records::Uuid& id,
                                                                      recognition::OcrBusyClaim claim);

// The engine a new request will use: the active remote profile while its key can be read, else
// the local engine (a lost key makes the local engine the stored choice). Blocks on the keyring.
Result<recognition::OcrEngineSnapshot, std::string> resolve_active_ocr_engine(RecognitionState& state);

// The blocking step of prepare_ocr_history_request: checks the record and reads its image, then
// registers the request unless the library window let go of its requests meanwhile; releases
// `claim` last.
Result<records::PreparedOcrRequest, std::string> prepare_history_task(const fw::App& app, RecognitionState& state,
                                                                       const records::Uuid& id,
                                                                       const std::optional<records::Uuid>& revision,
                                                                       recognition::OcrBusyClaim claim);

}  // namespace vexo::ocr_commands
