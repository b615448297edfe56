/*
 * Settles, before the application is built, which library folder this start opens and whether this
 * process may have it. mend_before_start loops while a location record exists but cannot be read;
 * offer changes what is on disk, by writing a new record or renaming the old one away, and the
 * loop then reads it again. Only after that is the library's lock taken, on the folder the record
 * names or on the default one. The dialogs run nested GTK loops, so each question blocks the
 * calling thread until it is answered. The lock, once held, is kept until the process ends.
 */
#include "vexo/src/shell/location_recovery.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>

#include "fmt/format.h"
#include "framework/base/log.h"
#include "vexo/records/uuid.h"
#include "vexo/src/library/library_lock.h"
#include "vexo/src/library/library_location.h"
#include "vexo/src/settings/ui_language.h"

namespace vexo::location_recovery {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "vexo_lib";
constexpr std::string_view kRecordName = "library-location.json";

// Mnemonics let the keyboard reach each way forward; CJK labels carry theirs in brackets.
constexpr Texts kTexts[] = {
    {"en", "Vexo", "Vexo can’t use the saved library location. Locate your library folder, or use the default library. No files are changed.",
     "_Locate…", "_Use the default library", "_Quit Vexo", "Choose the Vexo Library folder", "This folder doesn’t hold a Vexo library, or it can’t be read.", "Vexo is already using this library in another session. Quit Vexo there, then try again. No files are changed.", "_Try Again"},
    {"ja", "Vexo", "保存されているライブラリの場所を使用できません。ライブラリのフォルダを探すか、デフォルトのライブラリを使用してください。ファイルは変更されません。",
     "探す…(_L)", "デフォルトのライブラリを使用(_U)", "Vexo を終了(_Q)", "Vexo Library フォルダを選択", "このフォルダには Vexo ライブラリがないか、読み取れません。", "Vexo は別のセッションでこのライブラリをすでに使用しています。そちらの Vexo を終了してから、もう一度お試しください。ファイルは変更されません。", "再試行(_T)"},
    {"de", "Vexo", "Vexo kann den gespeicherten Speicherort der Bibliothek nicht verwenden. Suche den Bibliotheksordner oder verwende die Standardbibliothek. Es werden keine Dateien geändert.",
     "_Suchen…", "Standardbibliothek _verwenden", "Vexo _beenden", "Ordner „Vexo Library“ auswählen", "Dieser Ordner enthält keine Vexo-Bibliothek oder kann nicht gelesen werden.", "Vexo verwendet diese Bibliothek bereits in einer anderen Sitzung. Beende Vexo dort und versuche es dann erneut. Es werden keine Dateien geändert.", "_Erneut versuchen"},
    {"ko", "Vexo", "저장된 라이브러리 위치를 사용할 수 없습니다. 라이브러리 폴더를 찾거나 기본 라이브러리를 사용하세요. 파일은 변경되지 않습니다.",
     "찾기…(_L)", "기본 라이브러리 사용(_U)", "Vexo 종료(_Q)", "Vexo Library 폴더 선택", "이 폴더에 Vexo 라이브러리가 없거나 읽을 수 없습니다.", "Vexo가 다른 세션에서 이미 이 라이브러리를 사용하고 있습니다. 그쪽의 Vexo를 종료한 후 다시 시도하세요. 파일은 변경되지 않습니다.", "다시 시도(_T)"},
    {"fr", "Vexo", "Vexo ne peut pas utiliser l’emplacement enregistré de la bibliothèque. Localisez le dossier de votre bibliothèque ou utilisez la bibliothèque par défaut. Aucun fichier n’est modifié.",
     "_Localiser…", "_Utiliser la bibliothèque par défaut", "_Quitter Vexo", "Choisir le dossier Vexo Library", "Ce dossier ne contient pas de bibliothèque Vexo ou ne peut pas être lu.", "Vexo utilise déjà cette bibliothèque dans une autre session. Quittez Vexo dans cette session, puis réessayez. Aucun fichier n’est modifié.", "_Réessayer"},
    {"ru", "Vexo", "Vexo не может использовать сохранённое расположение библиотеки. Найдите папку библиотеки или используйте библиотеку по умолчанию. Файлы не изменяются.",
     "_Найти…", "_Использовать библиотеку по умолчанию", "_Выйти из Vexo", "Выберите папку Vexo Library", "В этой папке нет библиотеки Vexo, или её не удаётся прочитать.", "Vexo уже использует эту библиотеку в другом сеансе. Закройте Vexo там и повторите попытку. Файлы не изменяются.", "_Повторить"},
    {"zh-Hans", "Vexo", "无法使用已保存的素材库位置。请定位素材库文件夹，或使用默认素材库。不会更改任何文件。",
     "定位…(_L)", "使用默认素材库(_U)", "退出 Vexo(_Q)", "选择 Vexo Library 文件夹", "此文件夹中没有 Vexo 素材库，或无法读取。", "Vexo 已在另一个会话中使用此素材库。请先退出那里的 Vexo，然后重试。不会更改任何文件。", "重试(_T)"},
    {"zh-Hant", "Vexo", "無法使用已儲存的素材庫位置。請尋找素材庫資料夾，或使用預設素材庫。不會變更任何檔案。",
     "尋找…(_L)", "使用預設素材庫(_U)", "結束 Vexo(_Q)", "選擇 Vexo Library 資料夾", "此資料夾中沒有 Vexo 素材庫，或無法讀取。", "Vexo 已在另一個工作階段中使用此素材庫。請先結束那裡的 Vexo，然後再試一次。不會變更任何檔案。", "再試一次(_T)"},
};

// Positive values, because GTK's own response ids are negative: neither of these can be mistaken
// for a closed window or for GTK_RESPONSE_CLOSE.
enum Response { kLocate = 1, kUseDefault = 2 };

fs::path record_of(const AppPaths& paths) { return paths.config_folder / kRecordName; }

// The library in `folder` itself, else in its "Vexo Library" child (as the location commands
// read a chosen folder).
Result<std::pair<fs::path, core::LibraryMarker>, std::string> library_in(const fs::path& folder) {
    // An unreadable marker and an invalid one are treated alike here: both lead on to the child
    // folder, so an error returned from this function describes the child and not the folder
    // itself.
    auto marker = core::read_library_marker(folder);
    if (marker.ok() && core::marker_is_valid(marker.value())) return std::pair{folder, marker.value()};
    auto child = core::resolve_chosen_library_folder(folder);
    if (!child.ok()) return err(child.error().message());
    auto inner = core::read_library_marker(child.value());
    if (!inner.ok()) return err(inner.error().message());
    // The marker was read but did not pass validation, so there is no error in inner to hand on
    // and the text is made here.
    if (!core::marker_is_valid(inner.value())) return err(std::string("the selected folder is not a Vexo library"));
    return std::pair{child.value(), inner.value()};
}

std::optional<fs::path> choose_folder(GtkWindow* parent, const Texts& t) {
    // A native chooser is a plain GObject and not a widget, so it is released with g_object_unref.
    // The two null labels leave the button texts to GTK.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        std::string(t.choose_folder).c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    std::optional<fs::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        // GTK returns null when the selection has no local path; that counts as no choice, like a
        // cancel. A returned name belongs to the caller and is freed once copied into the path.
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            chosen = fs::path(name);
            g_free(name);
        }
    }
    g_object_unref(chooser);
    return chosen;
}

}  // namespace

// The code must match exactly: "fr" finds the French row, while "fr-CA" gets the first row.
// English therefore has to stay first in the table. The reference points into static data and
// stays valid.
const Texts& texts_for(std::string_view language) {
    for (const auto& texts : kTexts)
        if (texts.code == language) return texts;
    return kTexts[0];
}

bool has_location_record(const AppPaths& paths) {
    // lstat looks at the record itself and does not follow a link, so a link whose target is gone
    // still counts as a record and reaches the recovery window.
    struct stat st{};
    return ::lstat(record_of(paths).c_str(), &st) == 0;
}

Result<void, std::string> adopt_library_folder(const AppPaths& paths, const fs::path& chosen) {
    auto [root, marker] = TRY(library_in(chosen));
    records::Uuid generation = marker.generation;
    if (generation.is_nil()) {
        // An older library's marker gets the generation a location record needs.
        generation = records::random_uuid();
        // The marker is written before the record, so the record never names a generation the
        // library does not carry. If this write fails, the record has not been touched yet. The
        // library id stays the same.
        if (auto written = core::write_library_marker(root, marker.library_id, generation); !written.ok())
            return err(written.error().message());
    }
    // A record that is a link or a folder is set aside first: the new one must not write through it.
    struct stat st{};
    // With no record there is nothing to move, and a regular file stays where it is for the write
    // below. A failed rename ends the adoption before anything is written through the old entry.
    if (::lstat(record_of(paths).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) TRY(set_record_aside(paths));
    auto saved = core::write_library_location(record_of(paths), root, marker.library_id, generation);
    if (!saved.ok()) return err(saved.error().message());
    log::info(kTarget, "[library] location record now names {}", root.string());
    return {};
}

Result<void, std::string> set_record_aside(const AppPaths& paths) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
    fs::path aside = paths.config_folder / fmt::format("{}.broken-{}", kRecordName, seconds);
    // rename would silently replace an existing file, so a free name is sought first. A second
    // record set aside at second 1700000000 becomes "library-location.json.broken-1700000000-2".
    // symlink_status makes a dangling link count as a taken name too.
    for (int n = 2; fs::exists(fs::symlink_status(aside)); ++n)
        aside = paths.config_folder / fmt::format("{}.broken-{}-{}", kRecordName, seconds, n);
    std::error_code ec;
    // Renaming moves a link itself and not its target, and it works for a folder as well. Both
    // names are in the configuration folder.
    fs::rename(record_of(paths), aside, ec);
    if (ec) return err(fmt::format("the location record could not be set aside: {}", ec.message()));
    log::info(kTarget, "[library] unusable location record kept as {}", aside.filename().string());
    return {};
}

bool offer(const AppPaths& paths, const std::string& reason) {
    log::warn(kTarget, "[library] the location record cannot be used: {}", reason);
    const Texts& t = texts_for(ui_language::current_ui_language());
    // Text that GTK supplies itself, such as the folder chooser's buttons, then follows the same
    // language as the texts from the table.
    ui_language::speak_in_toolkit(ui_language::current_ui_language());
    std::string problem;
    // Each pass builds a new dialog, since the last one was destroyed; problem carries the failure
    // of one pass into the next dialog.
    for (;;) {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                                   "%s", std::string(t.explanation).c_str());
        // The text is passed as an argument to "%s", so a percent sign in an error message or a
        // path is not read as a conversion.
        if (!problem.empty())
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", problem.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), std::string(t.title).c_str());
        gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(t.quit).c_str(), GTK_RESPONSE_CLOSE);
        gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(t.use_default).c_str(), kUseDefault);
        gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(t.locate).c_str(), kLocate);
        // Return quits: the one choice that changes nothing.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
        const int response = gtk_dialog_run(GTK_DIALOG(dialog));
        // Only hidden for now, because the folder chooser still needs this window as its parent.
        // Both branches below destroy it.
        gtk_widget_hide(dialog);
        Result<void, std::string> done = err(std::string());
        if (response == kLocate) {
            auto folder = choose_folder(GTK_WINDOW(dialog), t);
            gtk_widget_destroy(dialog);
            // Cancelling the chooser leads back to the question, with the problem of an earlier
            // try still shown.
            if (!folder) continue;
            done = adopt_library_folder(paths, *folder);
            if (!done.ok()) {
                log::warn(kTarget, "[library] {} cannot be adopted: {}", folder->string(), done.error());
                problem = std::string(t.not_library);
                continue;
            }
            return true;
        } else {
            gtk_widget_destroy(dialog);
            // The Quit button, Escape and closing the window arrive as different negative ids;
            // whatever is not kUseDefault here counts as quitting.
            if (response != kUseDefault) return false;
            done = set_record_aside(paths);
        }
        if (done.ok()) return true;
        log::warn(kTarget, "[library] the location could not be mended: {}", done.error());
        problem = done.error();
    }
}

namespace {

// The library this start will open: the record's, or the default one.
fs::path library_to_open(const AppPaths& paths) {
    // The default must stay the folder that load_app_state gives to load_library_handle, or the
    // lock would cover a different library from the one opened.
    auto record = core::read_location_record(record_of(paths));
    return record.ok() ? fs::path(record.value().root) : paths.data_base / "vexo";
}

// Takes the library's lock for the life of the process, waiting a moment for a process that is
// ending; false while another process holds it.
bool hold_for_this_process(const fs::path& root) {
    // Static, so the lock object outlives this call; a local pointer would be dropped on return.
    static std::shared_ptr<core::LibraryLock> held;
    // Thirty tries with a pause of 100 ms after each make about three seconds before the answer is
    // false.
    for (int tries = 0; tries < 30; ++tries) {
        auto lock = core::hold_library_lock(root);
        if (lock.ok()) {
            held = std::move(lock).value();
            return true;
        }
        // Only InUse is worth waiting for. On another error held stays empty and the start goes
        // on, so true does not prove that the lock was taken.
        if (lock.error().kind != records::LibraryLocationError::Kind::InUse) return true;  // the load answers it
        g_usleep(100 * 1000);
    }
    return false;
}

// While another session's Vexo holds the library, says so and offers to try again; false when
// the user quits (or there is no display to ask on).
bool wait_for_the_library(const AppPaths& paths) {
    // The folder is worked out again on each pass, so a record that changed while the dialog was
    // open is followed.
    while (!hold_for_this_process(library_to_open(paths))) {
        log::warn(kTarget, "[library] {}", core::LibraryLocationError::of(core::LibraryLocationError::Kind::InUse).message());
        // Unlike gtk_init, gtk_init_check returns false instead of ending the process when no
        // display can be opened.
        if (!gtk_init_check(nullptr, nullptr)) return false;
        const Texts& t = texts_for(ui_language::current_ui_language());
        ui_language::speak_in_toolkit(ui_language::current_ui_language());
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                                   "%s", std::string(t.in_use).c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), std::string(t.title).c_str());
        gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(t.quit).c_str(), GTK_RESPONSE_CLOSE);
        gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(t.try_again).c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        const int response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        if (response != GTK_RESPONSE_OK) return false;
    }
    return true;
}

}  // namespace

bool mend_before_start() {
    // Without paths there is no record to look for. run_setup resolves them again and returns the
    // error from there.
    auto paths = resolve_app_paths();
    if (!paths.ok()) return true;
    // Set aside, the record is gone and the start makes the default library as on a first start.
    while (has_location_record(paths.value())) {
        // Read afresh on each pass: after an adoption this read should succeed, and after a
        // set-aside the loop condition is already false.
        auto record = core::read_location_record(record_of(paths.value()));
        if (record.ok()) break;
        // Without a display the start fails as it always did, saying why in the log.
        if (!gtk_init_check(nullptr, nullptr)) return true;
        if (!offer(paths.value(), record.error().message())) {
            log::error(kTarget, "[library] start ended at the broken-location window: {}", record.error().message());
            return false;
        }
    }
    // Has to come after the mending, because the record decides which folder is locked.
    if (!wait_for_the_library(paths.value())) {
        log::error(kTarget, "[library] start ended: the library is in use by another session");
        return false;
    }
    return true;
}

}  // namespace vexo::location_recovery
