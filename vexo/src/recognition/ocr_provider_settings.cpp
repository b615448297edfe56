#include "vexo/src/recognition/ocr_provider_settings.h"

#include <curl/curl.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "vexo/src/util/read_file.h"

namespace vexo::recognition {
namespace {

using records::OcrProviderError;

constexpr std::size_t kMaxBaseUrlBytes = 2048;

// The code point at `i` (advancing it), or none for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return std::nullopt;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    i += n;
    return cp;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The text without Unicode white space at either end; none when it is not UTF-8.
std::optional<std::string_view> trim_unicode(std::string_view s) {
    std::size_t first = s.size(), last = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t at = i;
        auto cp = next_code_point(s, i);
        if (!cp) return std::nullopt;
        if (!is_unicode_space(*cp)) {
            if (first == s.size()) first = at;
            last = i;
        }
    }
    if (first == s.size()) return std::string_view{};
    return s.substr(first, last - first);
}

struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
    std::optional<std::string> get(CURLUPart part) const {
        char* text = nullptr;
        if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    }
};

}  // namespace

bool validate_profile_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

std::optional<std::string> normalize_profile_text(std::string_view text, std::size_t limit) {
    auto trimmed = trim_unicode(text);
    if (!trimmed || trimmed->empty() || trimmed->size() > limit) return std::nullopt;
    for (std::size_t i = 0; i < trimmed->size();)
        if (is_control(*next_code_point(*trimmed, i))) return std::nullopt;
    return std::string(*trimmed);
}

std::optional<std::string> normalize_provider_base_url(std::string_view text) {
    if (text.size() > kMaxBaseUrlBytes) return std::nullopt;
    auto trimmed = trim_unicode(text);
    if (!trimmed || trimmed->size() != text.size() || text.empty()) return std::nullopt;
    // A query or fragment mark counts even when empty; so does any user part of the authority.
    if (text.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    std::string_view authority = text.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find('/'));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;

    CurlUrl url;
    std::string owned(text);
    if (curl_url_set(url.handle, CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = url.get(CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    auto host = url.get(CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    std::string path = url.get(CURLUPART_PATH).value_or("");
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (curl_url_set(url.handle, CURLUPART_PATH, path.empty() ? "/" : path.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto out = url.get(CURLUPART_URL);
    if (!out) return std::nullopt;
    while (!out->empty() && out->back() == '/') out->pop_back();
    return out;
}

Result<void, OcrProviderError> validate_provider_settings(const records::PersistedOcrProviderSettings& s) {
    if (s.schema_version != 1) return err(OcrProviderError::SettingsNotSaved);
    std::set<std::string_view> seen;
    for (const auto& p : s.profiles) {
        if (!validate_profile_id(p.id)) return err(OcrProviderError::InvalidRequest);
        if (!seen.insert(p.id).second || p.revision == 0) return err(OcrProviderError::SettingsNotSaved);
        if (!normalize_profile_text(p.name, 80) || !normalize_profile_text(p.model, 256))
            return err(OcrProviderError::InvalidRequest);
        auto base = normalize_provider_base_url(p.base_url);
        if (!base) return err(OcrProviderError::InvalidRequest);
        if (*base != p.base_url) return err(OcrProviderError::SettingsNotSaved);
        if (p.credential_id && !validate_profile_id(*p.credential_id)) return err(OcrProviderError::InvalidRequest);
    }
    if (s.active_engine.profile_id && !seen.contains(*s.active_engine.profile_id))
        return err(OcrProviderError::SettingsNotSaved);
    return {};
}

std::shared_ptr<OcrProviderSettingsState> load_ocr_provider_settings(const std::filesystem::path& config_folder) {
    auto state = std::make_shared<OcrProviderSettingsState>();
    state->settings_path = config_folder / kOcrProvidersName;
    state->journal_path = config_folder / kCredentialJournalName;

    std::error_code ec;
    std::filesystem::create_directories(config_folder, ec);
    if (ec) return state;  // unavailable

    (void)std::filesystem::status(state->settings_path, ec);
    if (ec) {
        state->settings = records::PersistedOcrProviderSettings{};
    } else {
        auto text = util::read_whole_file(state->settings_path);
        if (!text.ok()) return state;
        auto parsed = records::deserialize_persisted_ocr_provider_settings(text.value());
        if (!parsed.ok() || !validate_provider_settings(parsed.value()).ok()) return state;
        state->settings = std::move(parsed).value();
    }
    if (!replay_credential_journal(*state->journal_path, state->settings->profiles, *state->store).ok())
        state->warning = std::string(kCredentialCleanupWarning);
    return state;
}

}  // namespace vexo::recognition
