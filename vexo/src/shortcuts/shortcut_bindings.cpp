#include "vexo/src/shortcuts/shortcut_bindings.h"

namespace vexo::shortcuts {

std::uint64_t recording_generation(const fw::App& app) {
    auto* bindings = app.state<ShortcutBindings>();
    return bindings ? bindings->recording_generation.load() : 0;
}

void schedule_shortcut_work(const fw::App& app) {
    // The recording shortcuts are registered and released by the shortcut settings, which keep
    // the bindings; with no binding loaded there is nothing to synchronise.
    (void)app;
}

}  // namespace vexo::shortcuts
