// Remote recognition of a prepared OCR request: the profile it was prepared for and its key, the
// shared HTTP clients and one exchange with the provider, abandoned as soon as the request's
// cancellation token is raised. The overlay's and the library window's recognitions both end here
// and word a failed step their own way.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/recognition/ocr_history.h"
#include "vexo/src/recognition/ocr_request_slots.h"
#include "vexo/src/recognition/remote_ocr.h"
#include "vexo/src/recognition/recognition_state.h"

namespace vexo::recognition {

inline constexpr std::string_view kRemoteOcrUnavailable = "Remote OCR is unavailable.";
inline constexpr std::string_view kProfileChangedPrepareAgain =
    "OCR provider profile changed; prepare the request again.";

// The clients of this run, built on first use; none when they could not be built.
std::shared_ptr<RemoteOcrClients> shared_remote_ocr_clients(RecognitionState& state);

struct RemoteRecognitionFailure {
    enum class Kind { canceled, task_failed, refused } kind = Kind::refused;
    std::string text;  // for refused: the text the user sees
};

// The request must have been prepared for `profile_id` at `profile_revision` (else refused with
// kProfileChangedPrepareAgain); with `require_active` that profile must still be the active
// engine. `still_current` is asked just before sending; false answers canceled.
Result<std::string, RemoteRecognitionFailure> recognize_prepared_remote(
    const fw::App& app, RecognitionState& state, const TakenOcrRequest& request, std::string_view profile_id,
    std::uint64_t profile_revision, bool require_active, const std::function<bool()>& still_current);

}  // namespace vexo::recognition
