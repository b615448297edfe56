// Interface languages: the eight codes the program speaks, compared exactly, English the fallback,
// and the mapping from a platform locale name to one of them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::ui_language {

inline constexpr std::array<std::string_view, 8> kLanguages{"en", "ja", "de", "ko", "fr", "ru", "zh-Hans", "zh-Hant"};

bool is_supported_language(std::string_view code);
// "zh-TW" → "zh-Hant", "de-AT" → "de", "pt-BR" → "en", …
std::string_view ui_language_for_locale(std::string_view locale);
// The preferred code when supported, else the language of the system locale.
std::string_view resolve_ui_language(std::optional<std::string_view> preferred, std::string_view system_locale);
// "PNG image" in the given language (English for any other code).
std::string_view file_type_label(std::string_view code);
// The import dialog's title and its filter's name in the given language.
std::string_view import_dialog_title(std::string_view code);
std::string_view import_filter_label(std::string_view code);
// The title of the dialog that picks the library's folder ("Library Location").
std::string_view library_location_title(std::string_view code);
// The language the interface speaks now: the saved choice, else the system locale's.
std::string current_ui_language();
// Makes the toolkit's own texts (file chooser buttons, …) speak `code`, ahead of the system's
// languages; the system's LANGUAGE list as the program found it stays readable here.
void speak_in_toolkit(std::string_view code);
std::optional<std::string> system_language_list();

}  // namespace vexo::ui_language
