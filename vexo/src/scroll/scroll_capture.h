// A scrolling capture from the overlay's selection to the saved tall image: its start, the two
// control windows, Escape, and the teardown that every capture ends with.
#pragma once

#include <string>

#include "framework/app.h"
#include "framework/global_shortcuts.h"
#include "framework/base/result.h"
#include "vexo/records/uuid.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/scroll/scroll_context.h"

namespace vexo::scroll {

// Escape, held as a global shortcut while a scrolling capture runs, cancels it.
void on_escape_shortcut(const fw::App& app, const fw::Shortcut& shortcut, fw::ShortcutState state);

// The capture's windows over the program's own (ScrollWindows, which scroll_context builds from
// these).
ScrollWindows scroll_windows(const fw::App& app);

// The whole start of `start_scroll_capture`; blocking.
Result<void, std::string> start_scroll_session(const ScrollContext& ctx, const std::string& caller,
                                               const records::Uuid& capture_id, const capture::SelectionRect& selection);

}  // namespace vexo::scroll
