// OCR records: the engine choice, provider profiles and ocr-providers.json, the profile save
// request (the one record that carries an API key, held as a SecretString), the keyring change
// journal, the settings snapshot for the page; and the exchanges of a recognition: the output
// line of vexo-ocr, a remote chat-completion reply, prepared requests and results.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexo/records/forms.h"
#include "vexo/records/library.h"
#include "vexo/records/secret.h"

namespace vexo::records {

enum class OcrProvider : std::uint8_t { AliyunBailian, OpenAi, CustomOpenAi };
enum class OcrProtocol : std::uint8_t { OpenAiChatCompletions };
std::string_view ocr_provider_name(OcrProvider p);
std::string_view ocr_protocol_name(OcrProtocol p);
Result<OcrProvider, Error> deserialize_ocr_provider(const Reader& r, const Node& node);
Result<OcrProtocol, Error> deserialize_ocr_protocol(const Reader& r, const Node& node);
// The "provider" member.
void serialize_ocr_provider(Writer& w, OcrProvider provider);

// No profile id: the local engine.
struct OcrEngineRef {
    std::optional<std::string> profile_id;
    bool is_local() const { return !profile_id; }
    bool operator==(const OcrEngineRef&) const = default;
};
// Lenient wherever it stands; the tag may come anywhere among the keys.
Result<OcrEngineRef, Error> deserialize_ocr_engine_ref(const Reader& r, const Node& node);
// `key` and {"kind":"local"} or {"kind":"profile","profileId":...}.
void serialize_ocr_engine_ref(Writer& w, std::string_view key, const OcrEngineRef& engine);

// What a stored profile and the page's summary of it share.
struct OcrProfileFields {
    std::string id;
    std::uint64_t revision = 1;
    std::string name;
    OcrProvider provider = OcrProvider::CustomOpenAi;
    OcrProtocol protocol = OcrProtocol::OpenAiChatCompletions;
    std::string base_url;
    std::string model;
    bool operator==(const OcrProfileFields&) const = default;
};

struct OcrProviderProfileMetadata : OcrProfileFields {
    std::optional<std::string> credential_id;
    bool operator==(const OcrProviderProfileMetadata&) const = default;
};
Result<std::vector<OcrProviderProfileMetadata>, Error> deserialize_ocr_provider_profile_metadata(const Reader& r,
                                                                                                const Node& node);

struct PersistedOcrProviderSettings {
    std::uint32_t schema_version = 1;
    OcrEngineRef active_engine;
    std::vector<OcrProviderProfileMetadata> profiles;
    bool operator==(const PersistedOcrProviderSettings&) const = default;
};
Result<PersistedOcrProviderSettings, Error> read_persisted_ocr_provider_settings(const Reader& r, const Node& node);
Result<PersistedOcrProviderSettings, Error> deserialize_persisted_ocr_provider_settings(std::string_view text);
void write_persisted_ocr_provider_settings(Writer& w, const PersistedOcrProviderSettings& settings);
// The bytes of ocr-providers.json: indented, one final newline.
std::string serialize_ocr_provider_settings_file(const PersistedOcrProviderSettings& settings);

struct SaveOcrProviderProfileRequest {
    std::optional<std::string> id;
    std::optional<std::uint64_t> revision;
    std::string name;
    OcrProvider provider = OcrProvider::CustomOpenAi;
    OcrProtocol protocol = OcrProtocol::OpenAiChatCompletions;
    std::string base_url;
    std::string model;
    // Absent or empty: no new key. Never logged, never shown in a reading error, wiped when dropped.
    std::optional<SecretString> api_key;
};
Result<SaveOcrProviderProfileRequest, Error> deserialize_save_ocr_provider_profile_request(const Reader& r,
                                                                                        const Node& node);

struct CredentialReplace {
    std::string profile_id;
    std::optional<std::string> old_credential_id;
    std::string new_credential_id;
    bool operator==(const CredentialReplace&) const = default;
};
struct CredentialDelete {
    std::string profile_id;
    std::string credential_id;
    bool operator==(const CredentialDelete&) const = default;
};
using CredentialJournalOperation = std::variant<CredentialReplace, CredentialDelete>;
struct CredentialJournal {
    std::uint32_t schema_version = 1;
    CredentialJournalOperation operation;
    bool operator==(const CredentialJournal&) const = default;
};
Result<CredentialJournalOperation, Error> deserialize_credential_journal_operation(const Reader& r, const Node& node);
Result<CredentialJournal, Error> read_credential_journal(const Reader& r, const Node& node);
Result<CredentialJournal, Error> deserialize_credential_journal(std::string_view text);
void write_credential_journal(Writer& w, const CredentialJournal& journal);
// The bytes of ocr-provider-credential-journal.json: indented, one final newline.
std::string serialize_credential_journal_file(const CredentialJournal& journal);

struct OcrProviderProfileSummary : OcrProfileFields {
    bool has_api_key = false;
};
struct OcrSettingsSnapshot {
    std::uint32_t schema_version = 1;
    OcrEngineRef active_engine;
    std::vector<OcrProviderProfileSummary> profiles;
    std::optional<std::string> warning;  // left out when absent
};
std::string serialize_ocr_settings_snapshot(const OcrSettingsSnapshot& snapshot);

// What the desktop program reads of the vexo-ocr output line and of a remote reply (lenient,
// every declared key required, null refused).
struct OcrBounds {
    std::int32_t x = 0, y = 0;
    std::uint32_t height = 0;
    std::uint32_t width = 0;  // 0 when the line gave none
    bool operator==(const OcrBounds&) const = default;
};
struct OcrRegion {
    std::string text;
    OcrBounds bbox;
    bool operator==(const OcrRegion&) const = default;
};
struct OcrOutput {
    std::vector<OcrRegion> results;
    bool operator==(const OcrOutput&) const = default;
};
Result<std::vector<OcrRegion>, Error> deserialize_ocr_region(const Reader& r, const Node& node);
Result<OcrOutput, Error> read_ocr_output(const Reader& r, const Node& node);
Result<OcrOutput, Error> deserialize_ocr_output(std::string_view line);

struct ChatCompletionResponse {
    std::vector<std::string> choices;  // each choice's message content, in order
    bool operator==(const ChatCompletionResponse&) const = default;
};
Result<std::vector<std::string>, Error> deserialize_chat_choice(const Reader& r, const Node& node);
Result<ChatCompletionResponse, Error> read_chat_completion_response(const Reader& r, const Node& node);
Result<ChatCompletionResponse, Error> deserialize_chat_completion_response(std::string_view body);

struct PreparedOcrProfile {
    std::string id;
    std::uint64_t revision = 1;
    std::string name;
    OcrProvider provider = OcrProvider::CustomOpenAi;
    std::string origin;  // scheme://host[:port] of the base URL
    std::string model;
    bool has_api_key = false;
};
struct PreparedOcrRequest {
    std::string request_id;
    OcrEngineRef engine;
    std::uint32_t image_width = 0, image_height = 0;
    std::uint64_t byte_length = 0;
    std::optional<PreparedOcrProfile> profile;  // left out when absent
};
// The "profile" member.
void serialize_ocr_engine_summary(Writer& w, const PreparedOcrProfile& profile);
std::string serialize_prepared_ocr_request(const PreparedOcrRequest& request);

struct OcrResult {
    std::string text;
    bool saved = false;
    std::optional<AssetDto> asset;
};
std::string serialize_ocr_result(const OcrResult& result);

}  // namespace vexo::records
