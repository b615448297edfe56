#include "vexo/src/settings/ui_language.h"

#include <clocale>
#include <cstdlib>
#include <glib.h>
#include <libintl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "vexo/src/settings/preferences.h"

extern "C" int _nl_msg_cat_cntr;

namespace vexo::ui_language {

bool is_supported_language(std::string_view code) {
    return std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end();
}

std::string_view ui_language_for_locale(std::string_view locale) {
    std::string name(locale);
    for (char& c : name) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string_view> parts;
    for (std::string_view rest = name;;) {
        auto dash = rest.find('-');
        parts.push_back(rest.substr(0, dash));
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    auto any = [&](std::initializer_list<std::string_view> wanted, std::size_t from) {
        for (std::size_t i = from; i < parts.size(); ++i)
            for (auto w : wanted)
                if (parts[i] == w) return true;
        return false;
    };
    if (parts[0] == "zh") {
        if (any({"hant"}, 0)) return "zh-Hant";
        if (any({"hans"}, 0)) return "zh-Hans";
        if (parts.size() == 1) return "zh-Hans";
        if (any({"tw", "hk", "mo"}, 1)) return "zh-Hant";
        return "zh-Hans";
    }
    for (std::string_view code : {"ja", "de", "ko", "fr", "ru"})
        if (parts[0] == code) return code;
    return "en";
}

std::string_view resolve_ui_language(std::optional<std::string_view> preferred, std::string_view system_locale) {
    if (preferred && is_supported_language(*preferred)) {
        return *std::find(kLanguages.begin(), kLanguages.end(), *preferred);
    }
    return ui_language_for_locale(system_locale);
}

namespace {

// The few texts the native side shows in a file dialog, by language; English first.
struct DialogTexts {
    std::string_view code, png_image, import_title, import_filter, library_location;
};

// The library folder's dialog is titled as the Settings row it is opened from.
constexpr DialogTexts kDialogTexts[] = {
    {"en", "PNG image", "Import Media", "Images and videos", "Library Location"},
    {"ja", "PNG 画像", "メディアを読み込む", "画像とビデオ", "ライブラリの場所"},
    {"de", "PNG-Bild", "Medien importieren", "Bilder und Videos", "Speicherort der Bibliothek"},
    {"ko", "PNG 이미지", "미디어 가져오기", "이미지 및 비디오", "라이브러리 위치"},
    {"fr", "Image PNG", "Importer des médias", "Images et vidéos", "Emplacement de la bibliothèque"},
    {"ru", "Изображение PNG", "Импорт медиа", "Изображения и видео", "Расположение библиотеки"},
    {"zh-Hans", "PNG 图片", "导入媒体", "图片和视频", "素材库位置"},
    {"zh-Hant", "PNG 圖片", "匯入媒體", "圖片和影片", "素材庫位置"},
};

const DialogTexts& dialog_texts(std::string_view code) {
    for (const auto& texts : kDialogTexts)
        if (texts.code == code) return texts;
    return kDialogTexts[0];
}

}  // namespace

std::string_view file_type_label(std::string_view code) { return dialog_texts(code).png_image; }
std::string_view import_dialog_title(std::string_view code) { return dialog_texts(code).import_title; }
std::string_view import_filter_label(std::string_view code) { return dialog_texts(code).import_filter; }
std::string_view library_location_title(std::string_view code) { return dialog_texts(code).library_location; }

namespace {

// The gettext name of each interface language.
std::string_view gettext_language(std::string_view code) {
    if (code == "zh-Hans") return "zh_CN";
    if (code == "zh-Hant") return "zh_TW";
    return code;
}

struct SystemList {
    bool taken = false;
    std::optional<std::string> value;
};

SystemList& system_list() {
    static SystemList list;
    return list;
}

std::mutex& system_list_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::optional<std::string> system_language_list() {
    std::lock_guard lock(system_list_lock());
    if (system_list().taken) return system_list().value;
    const char* value = std::getenv("LANGUAGE");
    if (value && *value) return std::string(value);
    return std::nullopt;
}

void speak_in_toolkit(std::string_view code) {
    std::lock_guard lock(system_list_lock());
    SystemList& system = system_list();
    if (!system.taken) {
        const char* value = std::getenv("LANGUAGE");
        if (value && *value) system.value = value;
        system.taken = true;
    }
    std::string list(gettext_language(code));
    if (system.value) list += ":" + *system.value;
    g_setenv("LANGUAGE", list.c_str(), TRUE);
    // gettext ignores LANGUAGE in the plain "C" locale; C.UTF-8 keeps its untranslated texts and
    // lets the list count.
    const char* current = std::setlocale(LC_MESSAGES, nullptr);
    if (!current || std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0)
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    // The C library's own texts (strerror and every error_code message) stay English: they are the
    // program's internal error texts, which the page matches and translates itself, and the log's.
    ::bindtextdomain("libc", "/nonexistent");
    // gettext keeps the texts it has looked up until this count moves (its documented way to
    // follow a changed LANGUAGE).
    ++_nl_msg_cat_cntr;
}

std::string current_ui_language() {
    const auto language = preferences::load_language();
    const std::string locale = preferences::system_locale();
    return std::string(resolve_ui_language(language ? std::optional<std::string_view>(*language) : std::nullopt, locale));
}

}  // namespace vexo::ui_language
