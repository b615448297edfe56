// The remote OCR provider settings (ocr-providers.json) as the program holds them: the state shared
// by the OCR commands, the rules every stored profile obeys, and reading the file at start-up with
// the replay of an interrupted credential change.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/records/errors.h"
#include "vexo/records/ocr.h"
#include "vexo/src/recognition/provider_credentials.h"

namespace vexo::recognition {

inline constexpr std::string_view kOcrProvidersName = "ocr-providers.json";
inline constexpr std::string_view kCredentialCleanupWarning =
    "An old OCR credential could not be removed from system storage.";

struct OcrProviderSettingsState {
    std::mutex mutex;  // held for the whole of each settings operation
    std::filesystem::path settings_path;
    std::optional<std::filesystem::path> journal_path;  // none: every replay counts as failed
    std::shared_ptr<ProviderCredentialStore> store = std::make_shared<ProviderCredentialStore>();
    // None: the remote settings are unavailable for this run (only the local engine works).
    std::optional<records::PersistedOcrProviderSettings> settings;
    std::optional<std::string> warning;
};

// 1 to 128 bytes of ASCII letters, digits and "-".
bool validate_profile_id(std::string_view id);
// Trimmed of Unicode white space: 1 to `limit` bytes and no control character.
std::optional<std::string> normalize_profile_text(std::string_view text, std::size_t limit);
// An absolute http or https address with a host and no user, password, query or fragment, at most
// 2048 bytes and untrimmed; answered without trailing slashes.
std::optional<std::string> normalize_provider_base_url(std::string_view text);
// Schema version 1, well-formed unique ids with revisions from 1, valid texts, base addresses in
// their normalised form, and an active profile that exists. Failures: InvalidRequest for a field
// that breaks its rule, ProfileNotFound never, SettingsNotSaved for any other inconsistency.
Result<void, records::OcrProviderError> validate_provider_settings(const records::PersistedOcrProviderSettings& s);

// Start-up: reads `config_folder`/ocr-providers.json (absent: the defaults; unreadable or
// invalid: unavailable) and, with settings in hand, replays the credential journal beside it; a
// failed replay leaves the cleanup warning.
std::shared_ptr<OcrProviderSettingsState> load_ocr_provider_settings(const std::filesystem::path& config_folder);

}  // namespace vexo::recognition
