// Passive toasts: a title and a symbol shown outside the library window.
#pragma once

#include <string_view>

#include "framework/app.h"

namespace vexo::toast {

// A new toast id, then the toast shown (nothing while a recording session exists).
void show_toast(const fw::App& app, std::string_view title, std::string_view symbol);

}  // namespace vexo::toast
