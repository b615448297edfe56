#include "vexo/src/recognition/recognition_state.h"

#include "framework/base/panic.h"

namespace vexo {

RecognitionState& recognition_state(const fw::App& app) {
    RecognitionState* state = app.state<RecognitionState>();
    if (!state) panic("RecognitionState is used before setup built it");
    return *state;
}

}  // namespace vexo
