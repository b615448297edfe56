/*
 * Reaches the runtime through the managed RuntimeHandle, which must be added first.
 */
#include "vexo/src/util/app_handles.h"

namespace vexo::app {

fw::Runtime& runtime(const fw::App& app) { return *app.state<RuntimeHandle>()->runtime; }

}  // namespace vexo::app
