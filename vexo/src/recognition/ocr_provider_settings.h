// The remote OCR provider settings (ocr-providers.json) as the program holds them: the state shared
// by the OCR commands, the rules every stored profile obeys, reading the file at start-up with the
// replay of an interrupted credential change, and the operations behind the settings page and the
// recognitions that may go remote. Every operation blocks (file and keyring) and holds the state's
// mutex from start to end, keyring calls and file writes included.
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
inline constexpr std::string_view kCredentialReadWarning = "Some OCR credentials could not be read from system storage.";
inline constexpr std::string_view kSettingsUnavailableWarning =
    "Remote OCR settings are unavailable. Local OCR remains enabled.";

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

// The model and base URL a blank field of a profile of `provider` takes; none for customOpenAi, and
// an empty base URL when the build sets none.
struct OcrProviderDefaults {
    std::string_view model, base_url;
};
std::optional<OcrProviderDefaults> ocr_provider_defaults(records::OcrProvider provider);

// The page's view of the settings; when the stored active profile has lost its key, the local
// engine becomes the stored choice.
records::OcrSettingsSnapshot get_ocr_settings_snapshot(OcrProviderSettingsState& state);
Result<records::OcrSettingsSnapshot, records::OcrProviderError> select_ocr_engine(OcrProviderSettingsState& state,
                                                                                 const records::OcrEngineRef& engine);
// A new key goes to the keyring under a fresh credential id, through the journal; the request's
// key is wiped when it is dropped.
Result<records::OcrSettingsSnapshot, records::OcrProviderError> save_provider_profile(
    OcrProviderSettingsState& state, records::SaveOcrProviderProfileRequest request);
Result<records::OcrSettingsSnapshot, records::OcrProviderError> delete_provider_profile(
    OcrProviderSettingsState& state, std::string_view profile_id, std::uint64_t revision);

// The engine a new recognition uses: none for the local engine (also when the active profile has
// lost its key: the local engine then becomes the stored choice, with a warning).
Result<std::optional<records::OcrProviderProfileMetadata>, records::OcrProviderError> resolve_active_ocr_profile(
    OcrProviderSettingsState& state);

struct RemoteOcrProfile {
    records::OcrProviderProfileMetadata profile;
    records::SecretString api_key;
};
// The profile as prepared (same id and revision; with `require_active`, still the active engine)
// with its key.
Result<RemoteOcrProfile, records::OcrProviderError> load_remote_ocr_profile(OcrProviderSettingsState& state,
                                                                            std::string_view profile_id,
                                                                            std::uint64_t revision,
                                                                            bool require_active);

// Start-up: reads `config_folder`/ocr-providers.json (absent: the defaults; unreadable or
// invalid: unavailable) and, with settings in hand, replays the credential journal beside it; a
// failed replay leaves the cleanup warning.
std::shared_ptr<OcrProviderSettingsState> load_ocr_provider_settings(const std::filesystem::path& config_folder);

}  // namespace vexo::recognition
