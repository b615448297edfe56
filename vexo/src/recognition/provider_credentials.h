// The API keys of remote OCR profiles in the desktop's Secret Service keyring, and the journal
// that carries a key change across the two stores (keyring and ocr-providers.json): its check and
// its replay, which finishes an interrupted change. Keyring calls block on the session bus, never
// show a prompt (a locked or missing default collection is a failure) and give up after 30 s.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/records/errors.h"
#include "vexo/records/ocr.h"
#include "vexo/records/secret.h"

namespace vexo::recognition {

inline constexpr std::string_view kCredentialService = "io.quorin.vexo.ocr-provider";
inline constexpr std::string_view kCredentialJournalName = "ocr-provider-credential-journal.json";

// "profileId:credentialId".
std::string credential_account(std::string_view profile_id, std::string_view credential_id);

// The keyring as the OCR settings reach it; every call opens the entry afresh.
class ProviderCredentialStore {
public:
    enum class Lookup { found, no_entry };
    struct Credential {
        Lookup lookup = Lookup::no_entry;
        records::SecretString key;  // when found
    };
    // Failure: the keyring cannot be reached, is locked or refuses access.
    Result<Credential, std::string> get_provider_credential(std::string_view account) const;
    Result<void, std::string> set_provider_credential(std::string_view account, std::string_view key) const;
    // Ok also when there is no such entry.
    Result<void, std::string> delete_provider_credential(std::string_view account) const;
};

// Schema version 1; every id a lowercase hyphenated UUID of 36 characters; a replace's old id
// differs from its new one.
Result<void, records::OcrProviderError> check_credential_journal(const records::CredentialJournal& journal);

// Finishes the change the journal records: deletes the key the profiles no longer name, removes
// the journal and syncs its folder. No journal is success. Failures: a keyring delete failed
// (CredentialStorageUnavailable, journal kept) or anything else (SettingsNotSaved).
Result<void, records::OcrProviderError> replay_credential_journal(
    const std::filesystem::path& journal_path, std::span<const records::OcrProviderProfileMetadata> profiles,
    const ProviderCredentialStore& store);

// Opens the folder read-only and fsyncs it (retrying when interrupted).
Result<void, std::string> fsync_directory(const std::filesystem::path& folder);

}  // namespace vexo::recognition
