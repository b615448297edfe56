/*
 * Keeps the remote OCR profiles, the engine in use and each profile's key consistent across three
 * places: a settings file, a journal file and the keyring. The functions that take the state lock
 * its mutex themselves, and the unnamed-namespace helpers that use the state expect it held. A
 * change is built on a copy of the settings, validated, written to disk and only then put in
 * memory. When a key is added or removed, the journal is written first, so an interrupted change
 * can be finished by a later replay. Empty settings mean unavailable: changes are refused, and
 * reading the active profile yields none.
 */
#include "vexo/src/recognition/ocr_provider_settings.h"

#include <cerrno>
#include <set>
#include <system_error>

#include "vexo/config/deployment.h"
#include "vexo/records/uuid.h"
#include "vexo/src/recognition/remote_ocr.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/read_file.h"
#include "vexo/src/util/utf8.h"

namespace vexo::recognition {
namespace {

using records::OcrProviderError;

// Measured on the text as given, before trailing slashes are dropped.
constexpr std::size_t kMaxBaseUrlBytes = 2048;

// The text without Unicode white space at either end; none when it is not UTF-8.
std::optional<std::string_view> trim_unicode(std::string_view s) { return core::trim_unicode_space(s); }

}  // namespace

// Accepts 1 to 128 ASCII letters, digits and hyphens. Credential ids go through the same test, and
// a hyphenated UUID of 36 characters passes. The ranges are spelled out so that the result does
// not depend on the locale.
bool validate_profile_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// The limit counts UTF-8 bytes left after trimming, not characters: with a limit of 80, 26
// three-byte characters (78 bytes) pass and 27 (81 bytes) do not. Text that is blank, not UTF-8 or
// holds a control code point gives none.
std::optional<std::string> normalize_profile_text(std::string_view text, std::size_t limit) {
    auto trimmed = trim_unicode(text);
    if (!trimmed || trimmed->empty() || trimmed->size() > limit || core::has_control_code_point(*trimmed))
        return std::nullopt;
    return std::string(*trimmed);
}

// Gives the one spelling under which an address is stored, so that two addresses can be compared
// as plain strings. A path of "/v1//" is cut to "/v1".
std::optional<std::string> normalize_provider_base_url(std::string_view text) {
    if (text.empty() || text.size() > kMaxBaseUrlBytes) return std::nullopt;
    auto trimmed = trim_unicode(text);
    // White space around an address is refused here rather than trimmed, unlike in names and
    // models.
    if (!trimmed || trimmed->size() != text.size()) return std::nullopt;
    auto url = parse_provider_base_url(text);
    if (!url) return std::nullopt;
    while (!url->path.empty() && url->path.back() == '/') url->path.pop_back();
    // The path is already free of trailing slashes, but the assembled address may still end in one
    // when the path is empty, so the end is trimmed once more.
    std::string out = url->href();
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// Run before each save and on the file read at start, so both obey the same rules. InvalidRequest
// marks a field whose content is unacceptable; SettingsNotSaved marks a set that does not hold
// together, such as a duplicate id, a zero revision or an active engine without its profile.
Result<void, OcrProviderError> validate_provider_settings(const records::PersistedOcrProviderSettings& s) {
    if (s.schema_version != 1) return err(OcrProviderError::SettingsNotSaved);
    // The views point into the ids of the settings being checked, which outlive this set.
    std::set<std::string_view> seen;
    for (const auto& p : s.profiles) {
        if (!validate_profile_id(p.id)) return err(OcrProviderError::InvalidRequest);
        if (!seen.insert(p.id).second || p.revision == 0) return err(OcrProviderError::SettingsNotSaved);
        if (!normalize_profile_text(p.name, 80) || !normalize_profile_text(p.model, 256))
            return err(OcrProviderError::InvalidRequest);
        auto base = normalize_provider_base_url(p.base_url);
        if (!base) return err(OcrProviderError::InvalidRequest);
        // The stored address must already be in normalized form. save_provider_profile compares it
        // as a string with a newly normalized one, and another spelling would look like a changed
        // address.
        if (*base != p.base_url) return err(OcrProviderError::SettingsNotSaved);
        if (p.credential_id && !validate_profile_id(*p.credential_id)) return err(OcrProviderError::InvalidRequest);
    }
    // Whoever removes a profile must also reset an active engine that names it, or the whole set
    // is refused here.
    if (s.active_engine.profile_id && !seen.contains(*s.active_engine.profile_id))
        return err(OcrProviderError::SettingsNotSaved);
    return {};
}

namespace {

using records::OcrEngineRef;
using records::OcrSettingsSnapshot;
using records::PersistedOcrProviderSettings;
using Profile = records::OcrProviderProfileMetadata;

// Counted in UTF-16 code units, so a character outside the Basic Multilingual Plane counts as two.
constexpr std::size_t kMaxApiKeyUnits = 1280;

// Returns a pointer into the vector itself, const or not as the settings are, and null when no id
// matches. The pointer does not survive a push_back on that vector or a save that replaces the
// held settings.
template <typename Settings>
auto* find_profile(Settings& settings, std::string_view id) {
    for (auto& p : settings.profiles)
        if (p.id == id) return &p;
    // A bare nullptr would not fit the deduced pointer type of the other return. The call to
    // front() sits inside decltype and is never run, so an empty list does no harm.
    return static_cast<decltype(&settings.profiles.front())>(nullptr);
}

// Missing means there is no key to use; failed means the store could not answer. Selecting an
// engine reports the two as different errors.
enum class KeyRead { found, missing, failed };

// Whether the profile's key is in the keyring; the key itself is wiped at once.
KeyRead probe_key(const OcrProviderSettingsState& state, const Profile& profile) {
    // A profile that never had a key is answered without asking the store.
    if (!profile.credential_id) return KeyRead::missing;
    auto read = state.store->get_provider_credential(credential_account(profile.id, *profile.credential_id));
    if (!read) return KeyRead::failed;
    return read->lookup == ProviderCredentialStore::Lookup::found ? KeyRead::found : KeyRead::missing;
}

// Checked, written beside the old file under a ".ocr-providers-XXXXXX.tmp" name and renamed over it; only then held.
Result<void, OcrProviderError> save_ocr_provider_settings_file(OcrProviderSettingsState& state,
                                                              PersistedOcrProviderSettings next) {
    // If the check or the write fails, memory keeps the old settings, so it does not run ahead of
    // the file.
    TRY(validate_provider_settings(next));
    const std::string bytes = records::serialize_ocr_provider_settings_file(next);
    core::AtomicWriteOptions options{.prefix = core::kOcrProvidersTemporary};
    if (!core::atomic_write(state.settings_path, bytes, options)) return err(OcrProviderError::SettingsNotSaved);
    state.settings = std::move(next);
    return {};
}

// Works on a copy and saves nothing; the caller passes the result to the save. An engine without a
// profile id skips the lookup.
Result<PersistedOcrProviderSettings, OcrProviderError> with_active_engine(const PersistedOcrProviderSettings& settings,
                                                                          const OcrEngineRef& engine) {
    if (engine.profile_id && !find_profile(settings, *engine.profile_id)) return err(OcrProviderError::ProfileNotFound);
    PersistedOcrProviderSettings next = settings;
    next.active_engine = engine;
    TRY(validate_provider_settings(next));
    return next;
}

// Asks the store once per profile and reports only whether a key is there. The active engine is
// copied over only when its key was found; otherwise the snapshot keeps its default engine, which
// get_ocr_settings_snapshot takes as the sign to fall back.
OcrSettingsSnapshot build_ocr_settings_snapshot(const OcrProviderSettingsState& state) {
    const PersistedOcrProviderSettings& settings = *state.settings;
    OcrSettingsSnapshot snapshot;
    snapshot.schema_version = settings.schema_version;
    snapshot.warning = state.warning;
    bool active_has_key = false;
    for (const auto& p : settings.profiles) {
        KeyRead read = probe_key(state, p);
        // One failed read on any profile replaces the warning held in the state, and that profile
        // is shown as having no key.
        if (read == KeyRead::failed) snapshot.warning = std::string(kCredentialReadWarning);
        records::OcrProviderProfileSummary summary;
        // Assigns just the fields that both records share through OcrProfileFields; has_api_key is
        // filled in separately.
        static_cast<records::OcrProfileFields&>(summary) = p;
        summary.has_api_key = read == KeyRead::found;
        if (settings.active_engine.profile_id == p.id) active_has_key = summary.has_api_key;
        snapshot.profiles.push_back(std::move(summary));
    }
    if (settings.active_engine.profile_id && active_has_key) {
        snapshot.active_engine = settings.active_engine;
    } else if (settings.active_engine.profile_id && !snapshot.warning) {
        // Reached when the active profile's key is missing and nothing else has warned yet, so the
        // switch away from it is not silent.
        snapshot.warning = std::string(kCredentialReadWarning);
    }
    return snapshot;
}

OcrSettingsSnapshot unavailable_snapshot() {
    OcrSettingsSnapshot snapshot;
    snapshot.warning = std::string(kSettingsUnavailableWarning);
    return snapshot;
}

// Finishes a change left in the journal before the next one; a failure keeps the journal and warns.
Result<void, OcrProviderError> replay_pending(OcrProviderSettingsState& state) {
    // Without a journal path the replay counts as failed. Callers that stop on this error can
    // therefore dereference the path later in write_journal.
    auto replayed = state.journal_path
                        ? replay_credential_journal(*state.journal_path, state.settings->profiles, *state.store)
                        : Result<void, OcrProviderError>(err(OcrProviderError::SettingsNotSaved));
    if (!replayed) state.warning = std::string(kCredentialCleanupWarning);
    return replayed;
}

// The replay right after a change: its failure only warns.
void replay_after_change(OcrProviderSettingsState& state) { (void)replay_pending(state); }

// The local engine becomes the stored choice; when that cannot be written the settings count as
// unavailable for the page (false).
bool fall_back_to_local(OcrProviderSettingsState& state) {
    // If the save fails, the held settings still name the remote engine, so the next snapshot or
    // resolve tries the fallback again.
    auto next = with_active_engine(*state.settings, OcrEngineRef{});
    if (next && save_ocr_provider_settings_file(state, std::move(next).value())) return true;
    state.warning = std::string(kSettingsUnavailableWarning);
    return false;
}

std::string fresh_id() { return records::random_uuid().to_string(); }

// Replaces the journal as a whole, which is why callers first finish the pending one with
// replay_pending: its entry would otherwise be lost.
Result<void, OcrProviderError> write_journal(const OcrProviderSettingsState& state,
                                             records::CredentialJournalOperation operation) {
    records::CredentialJournal journal{1, std::move(operation)};
    if (!core::write_json_file_atomically(*state.journal_path, journal, check_credential_journal))
        return err(OcrProviderError::SettingsNotSaved);
    return {};
}

}  // namespace

// A custom provider has no defaults, so a blank model or address in its request stays blank and is
// refused as invalid.
std::optional<OcrProviderDefaults> ocr_provider_defaults(records::OcrProvider provider) {
    switch (provider) {
        case records::OcrProvider::AliyunBailian:
            return OcrProviderDefaults{"qwen3.5-ocr", config::deployment::ocr_aliyun_base_url};
        case records::OcrProvider::OpenAi: return OcrProviderDefaults{"gpt-5-mini", config::deployment::ocr_openai_base_url};
        case records::OcrProvider::CustomOpenAi: return std::nullopt;
    }
    // Reached only for a value that matches none of the enumerators.
    return std::nullopt;
}

OcrSettingsSnapshot get_ocr_settings_snapshot(OcrProviderSettingsState& state) {
    std::lock_guard lock(state.mutex);
    if (!state.settings) return unavailable_snapshot();
    OcrSettingsSnapshot snapshot = build_ocr_settings_snapshot(state);
    // The snapshot shows local while the stored choice is remote, which means the active key was
    // not found. The fallback is written to disk, so reading a snapshot can change the settings
    // file.
    if (snapshot.active_engine.is_local() && !state.settings->active_engine.is_local()) {
        if (!fall_back_to_local(state)) snapshot.warning = state.warning;
    }
    return snapshot;
}

// Choosing a profile requires that its key can be read right now; choosing the local engine needs
// no key.
Result<OcrSettingsSnapshot, OcrProviderError> select_ocr_engine(OcrProviderSettingsState& state,
                                                                const OcrEngineRef& engine) {
    std::lock_guard lock(state.mutex);
    if (!state.settings) return err(OcrProviderError::SettingsUnavailable);
    if (engine.profile_id) {
        const Profile* profile = find_profile(*state.settings, *engine.profile_id);
        if (!profile) return err(OcrProviderError::ProfileNotFound);
        switch (probe_key(state, *profile)) {
            case KeyRead::found: break;
            case KeyRead::missing: return err(OcrProviderError::CredentialMissing);
            case KeyRead::failed: return err(OcrProviderError::CredentialStorageUnavailable);
        }
    }
    PersistedOcrProviderSettings next = TRY(with_active_engine(*state.settings, engine));
    TRY(save_ocr_provider_settings_file(state, std::move(next)));
    // Built directly because the mutex is already held; get_ocr_settings_snapshot would lock it a
    // second time.
    return build_ocr_settings_snapshot(state);
}

// Creates a profile when the request has no id and updates one otherwise. The request is taken by
// value, so its key can be cleared here once the store has been given it.
Result<OcrSettingsSnapshot, OcrProviderError> save_provider_profile(OcrProviderSettingsState& state,
                                                                    records::SaveOcrProviderProfileRequest request) {
    std::optional<std::string> new_credential;
    // An empty key means the same as none: the credential already stored stays in use.
    const bool new_key = request.api_key && !request.api_key->empty();
    if (new_key) {
        std::string_view key = request.api_key->reveal();
        auto trimmed = trim_unicode(key);
        auto units = core::utf16_length(key);
        // A key with white space at either end is refused, not trimmed, so what is stored is
        // exactly what was entered. A key of blanks alone fails the same size comparison.
        if (!trimmed || trimmed->size() != key.size() || !units || *units > kMaxApiKeyUnits ||
            core::has_control_code_point(key))
            return err(OcrProviderError::CredentialInvalid);
        // Each new key gets an id of its own, and with it its own keyring account. The old key is
        // not overwritten and still serves the stored profile if a later step fails.
        new_credential = fresh_id();
    }

    std::lock_guard lock(state.mutex);
    if (!state.settings) return err(OcrProviderError::SettingsUnavailable);
    // An unfinished earlier change blocks this one, since writing a new journal would replace the
    // record of it.
    TRY(replay_pending(state));

    std::string_view model = request.model, base_url = request.base_url;
    // Only blank fields take the defaults. Text that is not UTF-8 gives no trimmed view, stays as
    // it is and is refused by the normalizing below.
    if (auto defaults = ocr_provider_defaults(request.provider)) {
        if (auto t = trim_unicode(model); t && t->empty()) model = defaults->model;
        if (auto t = trim_unicode(base_url); t && t->empty()) base_url = defaults->base_url;
    }
    auto name = normalize_profile_text(request.name, 80);
    auto normalized_model = normalize_profile_text(model, 256);
    auto normalized_base = normalize_provider_base_url(base_url);
    if (!name || !normalized_model || !normalized_base) return err(OcrProviderError::InvalidRequest);

    Profile profile;
    std::optional<std::string> old_credential;
    std::string old_base_url;
    if (!request.id) {
        // Id and revision come together or not at all.
        if (request.revision) return err(OcrProviderError::InvalidRequest);
        profile.id = fresh_id();
        profile.revision = 1;
    } else {
        if (!request.revision) return err(OcrProviderError::InvalidRequest);
        const Profile* stored = find_profile(*state.settings, *request.id);
        if (!stored) return err(OcrProviderError::ProfileNotFound);
        // Guards against lost updates: if two pages both loaded revision 3, the first save stores
        // 4, and the second, still carrying 3, gets ProfileChanged.
        if (stored->revision != *request.revision) return err(OcrProviderError::ProfileChanged);
        profile.id = stored->id;
        profile.revision = stored->revision + 1;
        old_credential = stored->credential_id;
        old_base_url = stored->base_url;
    }
    // Plain http only to this machine: anywhere else the key and the images would travel in the
    // clear. A profile stored so earlier keeps its address (it is refused at sending instead).
    if (!request.id || old_base_url != *normalized_base) {
        auto url = parse_provider_base_url(*normalized_base);
        if (!url || (url->scheme == "http" && !is_loopback_host(*url))) return err(OcrProviderError::InvalidRequest);
    }
    profile.name = std::move(*name);
    profile.provider = request.provider;
    profile.protocol = request.protocol;
    profile.base_url = std::move(*normalized_base);
    profile.model = std::move(*normalized_model);
    profile.credential_id = new_key ? new_credential : old_credential;

    PersistedOcrProviderSettings next = *state.settings;
    // An edited profile keeps its id and its place in the list, so an active engine that names it
    // stays valid.
    if (Profile* existing = find_profile(next, profile.id)) {
        *existing = profile;
    } else {
        next.profiles.push_back(profile);
    }
    TRY(validate_provider_settings(next));

    // The keyring does not change on this path, so no journal is needed.
    if (!new_key) {
        TRY(save_ocr_provider_settings_file(state, std::move(next)));
        return build_ocr_settings_snapshot(state);
    }
    // The order matters: journal, then keyring, then settings file. Stopping after any of these
    // steps leaves a journal that names both the old and the new credential id.
    TRY(write_journal(state, records::CredentialReplace{profile.id, old_credential, *new_credential}));
    if (!state.store->set_provider_credential(credential_account(profile.id, *new_credential),
                                              request.api_key->reveal())) {
        request.api_key->clear();
        replay_after_change(state);
        return err(OcrProviderError::CredentialStorageUnavailable);
    }
    request.api_key->clear();
    // On failure the held profiles still name the old credential, on success the new one. The
    // replay is given those profiles in both cases, after the outcome is settled.
    if (auto saved = save_ocr_provider_settings_file(state, std::move(next)); !saved) {
        replay_after_change(state);
        return err(saved.error());
    }
    replay_after_change(state);
    return build_ocr_settings_snapshot(state);
}

Result<OcrSettingsSnapshot, OcrProviderError> delete_provider_profile(OcrProviderSettingsState& state,
                                                                      std::string_view profile_id,
                                                                      std::uint64_t revision) {
    std::lock_guard lock(state.mutex);
    if (!state.settings) return err(OcrProviderError::SettingsUnavailable);
    TRY(replay_pending(state));
    const Profile* stored = find_profile(*state.settings, profile_id);
    if (!stored) return err(OcrProviderError::ProfileNotFound);
    // The same stale-revision test as in saving, so a profile edited meanwhile is not deleted by a
    // page that has not seen the edit.
    if (stored->revision != revision) return err(OcrProviderError::ProfileChanged);
    const Profile removed = *stored;

    PersistedOcrProviderSettings next = *state.settings;
    std::erase_if(next.profiles, [&](const Profile& p) { return p.id == removed.id; });
    // Without this the validation below would refuse the set, as the active engine would name a
    // profile that is gone.
    if (next.active_engine.profile_id == removed.id) next.active_engine = OcrEngineRef{};
    TRY(validate_provider_settings(next));

    if (!removed.credential_id) {
        TRY(save_ocr_provider_settings_file(state, std::move(next)));
        return build_ocr_settings_snapshot(state);
    }
    // The key is not removed from the keyring here; the journal records the deletion, and the
    // replay after the save acts on it.
    TRY(write_journal(state, records::CredentialDelete{removed.id, *removed.credential_id}));
    auto saved = save_ocr_provider_settings_file(state, std::move(next));
    // Runs even when the save failed; the held settings then still contain the profile. The save's
    // own error is returned afterwards.
    replay_after_change(state);
    if (!saved) return err(saved.error());
    return build_ocr_settings_snapshot(state);
}

// An empty result is not an error: it is given for the local engine, for unavailable settings and
// for an active profile whose key cannot be had.
Result<std::optional<Profile>, OcrProviderError> resolve_active_ocr_profile(OcrProviderSettingsState& state) {
    std::lock_guard lock(state.mutex);
    if (!state.settings || state.settings->active_engine.is_local()) return std::optional<Profile>{};
    const Profile* active = find_profile(*state.settings, *state.settings->active_engine.profile_id);
    if (!active) return err(OcrProviderError::ProfileNotFound);
    if (probe_key(state, *active) == KeyRead::found) return std::optional<Profile>(*active);
    // Set before the fallback, so that a fallback that cannot be saved replaces it with the
    // warning that settings are unavailable.
    state.warning = std::string(kCredentialReadWarning);
    (void)fall_back_to_local(state);
    return std::optional<Profile>{};
}

// The caller names the revision it was working with, so a profile edited or deleted since then
// yields ProfileChanged. Unlike resolve_active_ocr_profile, a missing key here is an error and
// leaves the stored choice alone.
Result<RemoteOcrProfile, OcrProviderError> load_remote_ocr_profile(OcrProviderSettingsState& state,
                                                                   std::string_view profile_id,
                                                                   std::uint64_t revision, bool require_active) {
    std::lock_guard lock(state.mutex);
    if (!state.settings) return err(OcrProviderError::SettingsUnavailable);
    if (require_active && state.settings->active_engine.profile_id != profile_id)
        return err(OcrProviderError::ProfileChanged);
    const Profile* profile = find_profile(*state.settings, profile_id);
    if (!profile || profile->revision != revision) return err(OcrProviderError::ProfileChanged);
    if (!profile->credential_id) return err(OcrProviderError::CredentialMissing);
    auto read = state.store->get_provider_credential(credential_account(profile->id, *profile->credential_id));
    if (!read) return err(OcrProviderError::CredentialStorageUnavailable);
    if (read->lookup != ProviderCredentialStore::Lookup::found) return err(OcrProviderError::CredentialMissing);
    // The profile is copied and the key moved out, so the caller can use both after the lock is
    // released; later edits do not reach them.
    return RemoteOcrProfile{*profile, std::move(read->key)};
}

// The returned pointer is never null. Early returns leave the settings empty, which the other
// functions report as unavailable. No lock is taken, since nobody else holds the state yet.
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
        // One invalid profile makes the whole file unavailable. The file is then left as it is,
        // because changes are refused while no settings are held.
        if (!parsed.ok() || !validate_provider_settings(parsed.value()).ok()) return state;
        state->settings = std::move(parsed).value();
    }
    // Finishes a change that an earlier run left in the journal. A failure only warns here, and
    // the loaded settings remain usable.
    if (!replay_credential_journal(*state->journal_path, state->settings->profiles, *state->store).ok())
        state->warning = std::string(kCredentialCleanupWarning);
    return state;
}

}  // namespace vexo::recognition
