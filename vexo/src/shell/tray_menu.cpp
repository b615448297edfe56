/*
 * Puts the tray icon up, keeps its menu in step with the language and the recording, and routes a
 * chosen item to the library window, capture control or exit. The item ids tie the parts together:
 * tray_menu_items writes them, set_recording_items addresses items by them and on_tray_menu_event
 * dispatches on them, so an id must change in all three. create_tray has to run first, because it
 * registers the TrayState that relabelling and greying look up.
 */
#include "vexo/src/shell/tray_menu.h"

#include "framework/base/log.h"
#include "vexo/config/app_config.h"
#include "vexo/src/shell/capture_control.h"
#include "vexo/src/shell/library_window.h"

namespace vexo::tray_menu {
namespace {

constexpr std::string_view kTarget = "vexo_lib";

struct Labels {
    std::string_view code, open_library, capture, pause, stop, quit;
};

// The first row doubles as the fallback in labels_for, so English must stay on top.
constexpr Labels kLabels[] = {
    {"en", "Open Library", "Capture", "Pause / Resume Recording", "Stop Recording", "Quit Vexo"},
    {"ja", "ライブラリを開く", "キャプチャ", "録画を一時停止 / 再開", "録画を停止", "Vexo を終了"},
    {"de", "Bibliothek öffnen", "Aufnehmen", "Aufnahme pausieren / fortsetzen", "Aufnahme beenden", "Vexo beenden"},
    {"ko", "라이브러리 열기", "캡처", "녹화 일시 정지 / 재개", "녹화 중지", "Vexo 종료"},
    {"fr", "Ouvrir la bibliothèque", "Capturer", "Suspendre / reprendre l’enregistrement",
     "Arrêter l’enregistrement", "Quitter Vexo"},
    {"ru", "Открыть библиотеку", "Захват", "Пауза / продолжить запись", "Остановить запись", "Выйти из Vexo"},
    {"zh-Hans", "打开素材库", "截图 / 录屏", "暂停 / 继续录屏", "停止录屏", "退出 Vexo"},
    {"zh-Hant", "開啟素材庫", "截圖 / 錄影", "暫停 / 繼續錄影", "停止錄影", "結束 Vexo"},
};

// Compares the whole code: "zh-Hans" finds its row, while "zh" or "en-US" matches none and gets
// English. The returned reference points into the static table and stays valid.
const Labels& labels_for(std::string_view language) {
    for (const auto& labels : kLabels)
        if (labels.code == language) return labels;
    return kLabels[0];
}

}  // namespace

std::vector<fw::TrayItem> tray_menu_items(std::string_view language, bool recording) {
    const Labels& l = labels_for(language);
    // Made as open-library, capture, quit; the two recording items are then inserted at 2 and 3.
    std::vector<fw::TrayItem> items = {{"open-library", std::string(l.open_library)},
                                       {"capture", std::string(l.capture)},
                                       {"quit", std::string(l.quit)}};
    fw::TrayItem pause{"pause-recording", std::string(l.pause)}, stop{"stop-recording", std::string(l.stop)};
    pause.enabled = stop.enabled = recording;
    // Each insertion pushes quit back, from index 2 to 3 and then to 4, giving open-library,
    // capture, pause, stop, quit. The pause item has to go in first for index 3 to be right.
    items.insert(items.begin() + 2, std::move(pause));
    items.insert(items.begin() + 3, std::move(stop));
    return items;
}

Result<void, std::string> create_tray(const fw::App& app, std::string_view language) {
    fw::TrayOptions options;
    options.id = std::string(kTrayId);
    options.icon = config::tray_icon();
    options.tooltip = "Vexo";
    options.items = tray_menu_items(language);
    options.on_item = [app](const std::string& id) { on_tray_menu_event(app, id); };
    auto tray = TRY(fw::Tray::create(std::move(options)));
    // Registered only once the icon exists. After a failed creation there is no TrayState, so
    // relabel_tray returns its error and set_recording_items does nothing.
    app.manage<TrayState>(TrayState{std::move(tray)});
    return {};
}

Result<void, std::string> relabel_tray(const fw::App& app, std::string_view language) {
    auto* state = app.state<TrayState>();
    if (!state || !state->tray) return err(std::string("The Vexo tray icon is unavailable."));
    // The rebuilt menu starts from fresh items, so the stored flag is passed on; without it a
    // language change during a recording would grey pause and stop.
    return state->tray->set_menu(tray_menu_items(language, state->recording));
}

void set_recording_items(const fw::App& app, bool recording) {
    app.post_to_main([app, recording] {
        auto* state = app.state<TrayState>();
        // The state is looked up inside the posted task because TrayState belongs to the main
        // thread. A repeated report of the same value ends here.
        if (!state || !state->tray || state->recording == recording) return;
        state->recording = recording;
        for (std::string_view id : {"pause-recording", "stop-recording"})
            if (auto set = state->tray->set_item_enabled(id, recording); !set)
                log::warn(kTarget, "[tray] {} could not be {}: {}", id, recording ? "enabled" : "greyed", set.error());
    });
}

// An id that matches no branch is ignored.
void on_tray_menu_event(const fw::App& app, std::string_view item_id) {
    if (item_id == "open-library") {
        if (auto shown = library_window::show_library_window(app, "tray"); !shown)
            log::error(kTarget, "[tray] library open failed: {}", shown.error());
    } else if (item_id == "quit") {
        app.exit(0);
    } else if (item_id == "capture") {
        capture_control::start_capture_from(app, "tray", capture_start::CaptureMode::screenshot);
    } else if (item_id == "pause-recording") {
        capture_control::control_recording_from(app, capture_start::RecordingAction::toggle_pause);
    } else if (item_id == "stop-recording") {
        capture_control::control_recording_from(app, capture_start::RecordingAction::stop);
    }
}

}  // namespace vexo::tray_menu
