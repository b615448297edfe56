// Stand-in until the toast window exists: the toast is announced to the open pages only.
#include "vexo/src/shell/toast.h"

#include "vexo/records/uuid.h"
#include "vexo/src/shell/events.h"
#include "vexo/src/shell/state.h"

namespace vexo::toast {

void show_toast(const fw::App& app, std::string_view title, std::string_view symbol) {
    if (auto* state = app.state<AppState>()) {
        std::lock_guard lock(state->recording_mutex);
        if (state->recording) return;
    }
    events::emit_toast(app, records::random_uuid().to_string(), title, symbol);
}

}  // namespace vexo::toast
