/*
 * Hands out the managed recognition state, and bundles it with the library into the context that
 * recognition flows work from.
 */
#include "vexo/src/recognition/recognition_state.h"

#include "framework/base/panic.h"
#include "vexo/src/page/events.h"
#include "vexo/src/recognition/recognition_context.h"

namespace vexo {

RecognitionState& recognition_state(const fw::App& app) {
    RecognitionState* state = app.state<RecognitionState>();
    if (!state) panic("RecognitionState is used before setup built it");
    return *state;
}

recognition::RecognitionContext recognition::recognition_context(const fw::App& app) {
    // The lambda holds its own copy of app, independent of the caller's reference.
    return {recognition_state(app), library_state(app), [app] { events::emit_library_changed(app); }};
}

}  // namespace vexo
