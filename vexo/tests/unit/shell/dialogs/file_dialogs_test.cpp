// The file dialogs as the toolkit shows them on an X server: their buttons and titles, read from
// the dialog itself, in each interface language.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "framework/dialogs.h"
#include "vexo/src/settings/ui_language.h"

namespace vexo {
namespace {

// An empty member stands for a missing title or button, and all three stay empty when no dialog
// was found, so such a case ends as a failed comparison and not as a crash.
struct Shown {
    std::string title, accept, cancel;
};

std::string label_of(GtkWidget* button) {
    // The response lookup gives null when no button carries that response, so the pointer is
    // tested before the type and both cases end as an empty text.
    const char* label = button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
    return label ? label : "";
}

// Shows the chooser for the options and reads the dialog window it put on the screen.
Shown show(const fw::FileDialogOptions& options) {
    GtkFileChooserNative* chooser = fw::detail::file_chooser(options, nullptr);
    // Showing returns at once without waiting for an answer; the loop below lets the toolkit do
    // its queued work before the window is read.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    while (gtk_events_pending()) gtk_main_iteration();
    Shown shown;
    // The native chooser is no widget itself, so the dialog it put up has to be found among the
    // program's toplevel windows.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
        GtkWidget* window = GTK_WIDGET(it->data);
        // Hidden choosers are passed over. Were two visible, the later one in the list would
        // overwrite what the earlier one gave.
        if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || !gtk_widget_get_visible(window)) continue;
        const char* title = gtk_window_get_title(GTK_WINDOW(window));
        shown.title = title ? title : "";
        shown.accept = label_of(gtk_dialog_get_widget_for_response(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT));
        shown.cancel = label_of(gtk_dialog_get_widget_for_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL));
    }
    // The caller owns the list but not the windows in it, so the list alone is freed.
    g_list_free(toplevels);
    // Destroying takes the dialog down, and the unref then gives up this function's own reference.
    // The loop after it works off the events this causes, so the next call does not find this
    // dialog still open.
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
    while (gtk_events_pending()) gtk_main_iteration();
    return shown;
}

TEST(FileDialogs, TheButtonsAndTheFolderTitleSpeakTheInterfaceLanguage) {
    // gtk_init_check reports a missing display by its result, where gtk_init would end the whole
    // program.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the test runs on an X server";
    struct Case {
        const char* code;
        const char* open;
        const char* select;
        const char* save;
        const char* cancel;
        const char* folder_title;
    };
    const Case cases[] = {
        {"en", "_Open", "_Select", "_Save", "_Cancel", "Library Location"},
        {"de", "Ö_ffnen", "Aus_wählen", "_Speichern", "_Abbrechen", "Speicherort der Bibliothek"},
        {"ja", "開く(_O)", "選択(_S)", "保存(_S)", "キャンセル(_C)", "ライブラリの場所"},
        {"ko", "열기(_O)", "선택(_S)", "저장(_S)", "취소(_C)", "라이브러리 위치"},
        {"fr", "_Ouvrir", "_Sélectionner", "_Enregistrer", "A_nnuler", "Emplacement de la bibliothèque"},
        {"ru", "_Открыть", "_Выбрать", "_Сохранить", "_Отмена", "Расположение библиотеки"},
        {"zh-Hans", "打开(_O)", "选择(_S)", "保存(_S)", "取消(_C)", "素材库位置"},
        {"zh-Hant", "開啟(_O)", "選取(_S)", "儲存(_S)", "取消(_C)", "素材庫位置"},
        {"en", "_Open", "_Select", "_Save", "_Cancel", "Library Location"},  // and back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The language is set before a chooser is made, and all three dialogs of the row are then
        // built under it.
        ui_language::speak_in_toolkit(c.code);
        fw::FileDialogOptions import;
        import.kind = fw::FileDialogKind::open_files;
        import.title = ui_language::import_dialog_title(c.code);
        auto shown = show(import);
        // This shows that the given title reaches the window unchanged; the folder title below is
        // compared with a literal text as well.
        EXPECT_EQ(shown.title, ui_language::import_dialog_title(c.code));
        EXPECT_EQ(shown.accept, c.open);
        EXPECT_EQ(shown.cancel, c.cancel);

        fw::FileDialogOptions folder;
        folder.kind = fw::FileDialogKind::open_folder;
        folder.title = ui_language::library_location_title(c.code);
        shown = show(folder);
        EXPECT_EQ(shown.title, c.folder_title);
        EXPECT_EQ(shown.accept, c.select);
        EXPECT_EQ(shown.cancel, c.cancel);

        // No title is set for saving, so only the buttons are compared.
        fw::FileDialogOptions save;
        save.kind = fw::FileDialogKind::save_file;
        save.file_name = "picture.png";
        shown = show(save);
        EXPECT_EQ(shown.accept, c.save);
        EXPECT_EQ(shown.cancel, c.cancel);
    }
}

}  // namespace
}  // namespace vexo
