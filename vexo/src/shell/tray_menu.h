// The tray icon "main-tray" and its menu in the interface language: open the library, capture,
// pause or resume and stop a recording, quit.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "framework/tray.h"

namespace vexo::tray_menu {

inline constexpr std::string_view kTrayId = "main-tray";

// The managed state holding the tray icon (main thread only).
struct TrayState {
    std::unique_ptr<fw::Tray> tray;
    bool recording = false;  // whether the pause and stop items can act
};

// The five items in order, labelled in `language` (exact code; any other code gives English); the
// two recording items are greyed unless a recording runs.
std::vector<fw::TrayItem> tray_menu_items(std::string_view language, bool recording = false);

// Builds the icon with its menu and registers it as managed state (setup, main thread).
Result<void, std::string> create_tray(const fw::App& app, std::string_view language);
// Rebuilds the menu for a new language (the language command).
Result<void, std::string> relabel_tray(const fw::App& app, std::string_view language);

// Greys or enables the pause and stop items as a recording starts or ends (any thread).
void set_recording_items(const fw::App& app, bool recording);

void on_tray_menu_event(const fw::App& app, std::string_view item_id);

}  // namespace vexo::tray_menu
