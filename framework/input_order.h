#pragma once
// Keys in the order they were made among the pointer's presses: the web engine hands a key to the
// page at once but holds pointer events back while the page is busy, so a key can reach the page
// before presses made ahead of it. Once asked for, the page's `window.__vexoPressCounts` gets, for
// each key press ahead of the key itself, how many button presses and releases its window had
// before it: the page takes one per key and applies the key once it has seen as many.
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"

namespace vexo::fw {

// Main thread; once per window is enough (later calls do nothing). The count starts again with
// each page the window loads.
Result<void, std::string> count_presses_for_keys(const App& app, std::string_view label);

}  // namespace vexo::fw
