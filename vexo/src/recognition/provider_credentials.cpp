/*
 * Reads, stores and deletes provider keys through libsecret's blocking calls, and finishes an
 * interrupted key change from its journal. Each store method sets up a deadline and a fresh
 * keyring connection, and passes the deadline's cancellable to every blocking call it makes. The
 * replay compares the journal with the given profiles to find the key that is no longer used,
 * deletes it, and removes the journal last. A failure before that last step leaves the journal in
 * place, so the replay can be run again.
 */
#include "vexo/src/recognition/provider_credentials.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <variant>

#include "vexo/records/uuid.h"
#include "framework/gobject_ref.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/read_file.h"

namespace vexo::recognition {
namespace {

using records::OcrProviderError;

// How long one keyring operation may take before it counts as the keyring being unavailable.
constexpr std::chrono::seconds kKeyringTimeLimit{30};

const SecretSchema* credential_schema() {
    // Matched by its two attributes only, so entries made by other clients of the keyring count.
    static const SecretSchema schema = {
        "io.quorin.vexo.ocr-provider",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Takes ownership of `error`, which may be null, and copies its message before freeing it.
std::string take_error(GError* error, std::string_view fallback) {
    std::string text = error && error->message ? error->message : std::string(fallback);
    if (error) g_error_free(error);
    return text;
}

// Cancels every keyring call of one operation once the limit has passed, so a keyring that never
// answers cannot hold the settings mutex.
class KeyringDeadline {
public:
    KeyringDeadline() : cancellable_(fw::GRef<GCancellable>::adopt(g_cancellable_new())) {
        // Started in the constructor's body, when the mutex, condition and flag it uses already
        // exist.
        watcher_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            // `wait_for` answers the predicate, so it is false only when the limit passed with the
            // operation still going. The limit spans the whole operation, for instance connecting,
            // searching and all deletes together, not each call.
            if (!done_cv_.wait_for(lock, kKeyringTimeLimit, [this] { return done_; }))
                g_cancellable_cancel(cancellable_.get());
        });
    }
    ~KeyringDeadline() {
        {
            // Setting the flag under the mutex keeps the watcher from missing it between its test
            // and its sleep. The inner scope frees the mutex before the join, as the watcher needs
            // it to wake.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        // The thread uses this object's members, so it must end before they are destroyed;
        // destroying a joinable thread would also terminate the process.
        watcher_.join();
    }
    GCancellable* get() const { return cancellable_.get(); }

private:
    fw::GRef<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread watcher_;
};

// The service and its default collection, which must exist and be unlocked: nothing here ever
// asks the keyring to unlock or to create a collection, since either would show a prompt.
struct Keyring {
    fw::GRef<SecretService> service;
    fw::GRef<SecretCollection> collection;
    GList* items = nullptr;  // owns its items
    // An empty list is null, which is fine to free. The items are released here before the
    // collection and the service, whose members are destroyed after this body.
    ~Keyring() { g_list_free_full(items, g_object_unref); }
};

Result<void, std::string> open_keyring(Keyring& out, GCancellable* cancel) {
    GError* error = nullptr;
    // A connection of its own each time, not the process-wide one: that one would stay bound to a
    // keyring daemon that has since been restarted.
    out.service = fw::GRef<SecretService>::adopt(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancel, &error));
    if (!out.service) return err(take_error(error, "the keyring is unavailable"));
    out.collection = fw::GRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
        out.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel, &error));
    // When no collection has the default alias, the call returns null without setting an error,
    // and the fallback text is used.
    if (!out.collection) return err(take_error(error, "the keyring has no default collection"));
    if (secret_collection_get_locked(out.collection.get())) return err(std::string("the keyring is locked"));
    return {};
}

// The items of one account. The search never unlocks: a locked item is reported, never prompted.
Result<void, std::string> search(std::string_view account, Keyring& out, GCancellable* cancel) {
    TRY(open_keyring(out, cancel));
    // The library wants zero-terminated strings, which a string_view does not promise.
    std::string service_text(kCredentialService), account_text(account);
    GHashTable* attributes = secret_attributes_build(credential_schema(), "service", service_text.c_str(),
                                                     "account", account_text.c_str(), nullptr);
    GError* error = nullptr;
    // Asks for all matches, not just the first, so that a delete also removes duplicates of an
    // account.
    out.items = secret_service_search_sync(out.service.get(), credential_schema(), attributes, SECRET_SEARCH_ALL,
                                           cancel, &error);
    g_hash_table_unref(attributes);
    // An empty result is null as well, so failure is told by the error and not by the list.
    if (error) return err(take_error(error, "the keyring search failed"));
    // One locked item fails the whole search, even if others could be read.
    for (GList* l = out.items; l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data))) return err(std::string("the keyring is locked"));
    return {};
}

// Parses the id and writes it back, so any spelling other than the one `to_string` gives is
// refused. Ids are compared and joined into account names as plain text, where another spelling
// would name a different entry.
bool is_canonical_id(std::string_view text) {
    auto id = records::Uuid::parse(text);
    return id && id->to_string() == text;
}

// `found` tells a missing profile from one that has no credential, since both return none.
std::optional<std::string> profile_credential(std::span<const records::OcrProviderProfileMetadata> profiles,
                                              std::string_view profile_id, bool& found) {
    for (const auto& p : profiles) {
        if (p.id != profile_id) continue;
        found = true;
        return p.credential_id;
    }
    found = false;
    return std::nullopt;
}

// The account whose key the journal's change left unused, or none.
std::optional<std::string> account_to_delete(const records::CredentialJournal& journal,
                                             std::span<const records::OcrProviderProfileMetadata> profiles) {
    bool found = false;
    if (const auto* del = std::get_if<records::CredentialDelete>(&journal.operation)) {
        auto held = profile_credential(profiles, del->profile_id, found);
        if (found && held == del->credential_id) return std::nullopt;  // the removal did not happen
        // Reached when the profile is gone, has no credential or names another one: in each case
        // the journal's key is out of use.
        return credential_account(del->profile_id, del->credential_id);
    }
    const auto& rep = std::get<records::CredentialReplace>(journal.operation);
    auto held = profile_credential(profiles, rep.profile_id, found);
    // With a change from A to B, a profile that holds B means the change was saved, so A goes. If
    // it still holds A, or the profile is missing, the change was not saved and B goes.
    if (found && held == rep.new_credential_id) {
        // A first key replaced nothing, so nothing is left over.
        if (!rep.old_credential_id) return std::nullopt;
        return credential_account(rep.profile_id, *rep.old_credential_id);
    }
    return credential_account(rep.profile_id, rep.new_credential_id);
}

}  // namespace

std::string credential_account(std::string_view profile_id, std::string_view credential_id) {
    std::string account(profile_id);
    account += ':';
    account += credential_id;
    return account;
}

Result<ProviderCredentialStore::Credential, std::string> ProviderCredentialStore::get_provider_credential(
    std::string_view account) const {
    KeyringDeadline deadline;
    Keyring keyring;
    TRY(search(account, keyring, deadline.get()));
    // No match is a success with `Lookup::no_entry`, which callers can tell from a keyring
    // failure.
    if (!keyring.items) return Credential{};
    SecretItem* item = SECRET_ITEM(keyring.items->data);
    GError* error = nullptr;
    // The search did not ask for secrets to be loaded, so the first match's secret is fetched in a
    // call of its own.
    if (!secret_item_load_secret_sync(item, deadline.get(), &error))
        return err(take_error(error, "the key could not be read"));
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return Credential{};
    // The value's bytes lie in the keyring library's locked memory; the copy goes to locked pages.
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    Credential credential{Lookup::found, records::SecretString(std::string_view(bytes, length))};
    // Released only after the copy, because `bytes` points into the value.
    secret_value_unref(value);
    return credential;
}

Result<void, std::string> ProviderCredentialStore::set_provider_credential(std::string_view account,
                                                                           std::string_view key) const {
    KeyringDeadline deadline;
    Keyring keyring;
    // Storing needs only the open, unlocked collection. An item with the same attributes is
    // overwritten through the replace flag below, so no search comes first.
    TRY(open_keyring(keyring, deadline.get()));
    std::string service_text(kCredentialService), account_text(account);
    SecretValue* value = secret_value_new(key.data(), static_cast<gssize>(key.size()), "text/plain");
    GHashTable* attributes = secret_attributes_build(credential_schema(), "service", service_text.c_str(),
                                                     "account", account_text.c_str(), nullptr);
    GError* error = nullptr;
    auto item = fw::GRef<SecretItem>::adopt(secret_item_create_sync(keyring.collection.get(), credential_schema(),
                                                                    attributes, "Vexo OCR provider key", value,
                                                                    SECRET_ITEM_CREATE_REPLACE, deadline.get(), &error));
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    if (!item) return err(take_error(error, "the key could not be stored"));
    return {};
}

Result<void, std::string> ProviderCredentialStore::delete_provider_credential(std::string_view account) const {
    KeyringDeadline deadline;
    Keyring keyring;
    TRY(search(account, keyring, deadline.get()));
    for (GList* l = keyring.items; l; l = l->next) {
        GError* error = nullptr;
        // Stops at the first failure, with earlier items already gone. A repeated call searches
        // again and takes up those that remain.
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), deadline.get(), &error))
            return err(take_error(error, "the key could not be deleted"));
    }
    return {};
}

Result<void, OcrProviderError> check_credential_journal(const records::CredentialJournal& journal) {
    if (journal.schema_version != 1) return err(OcrProviderError::SettingsNotSaved);
    bool ok = std::visit(
        [](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, records::CredentialReplace>) {
                if (!is_canonical_id(op.profile_id) || !is_canonical_id(op.new_credential_id)) return false;
                // The old id must differ from the new one: were they equal, a replay of a saved
                // change would delete the very key the profile uses.
                if (op.old_credential_id &&
                    (!is_canonical_id(*op.old_credential_id) || *op.old_credential_id == op.new_credential_id))
                    return false;
                return true;
            } else {
                return is_canonical_id(op.profile_id) && is_canonical_id(op.credential_id);
            }
        },
        journal.operation);
    if (!ok) return err(OcrProviderError::SettingsNotSaved);
    return {};
}

// Syncing the folder makes a removed name inside it last through a crash; syncing a file alone
// does not cover its directory entry.
Result<void, std::string> fsync_directory(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return err(std::string(std::strerror(errno)));
    // The error comes back as a value, so the close that follows cannot overwrite it as it could
    // `errno`.
    int code = core::fsync_retrying(fd);
    ::close(fd);
    if (code != 0) return err(std::string(std::strerror(code)));
    return {};
}

// The outcome rests on `profiles`: they must be the ones actually saved, as a stale list would
// pick the wrong key to delete.
Result<void, OcrProviderError> replay_credential_journal(
    const std::filesystem::path& journal_path, std::span<const records::OcrProviderProfileMetadata> profiles,
    const ProviderCredentialStore& store) {
    auto text = util::read_whole_file(journal_path);
    if (!text.ok()) {
        // No journal means no change was pending; any other read error is a failure, as a change
        // may still be waiting.
        if (text.error() == ENOENT) return {};
        return err(OcrProviderError::SettingsNotSaved);
    }
    auto journal = records::deserialize_credential_journal(text.value());
    if (!journal.ok()) return err(OcrProviderError::SettingsNotSaved);
    TRY(check_credential_journal(journal.value()));
    // The key goes before the journal. If the process stops between the two, the next replay
    // repeats the delete, which succeeds when the entry is already gone.
    if (auto account = account_to_delete(journal.value(), profiles)) {
        if (!store.delete_provider_credential(*account).ok())
            return err(OcrProviderError::CredentialStorageUnavailable);
    }
    if (::unlink(journal_path.c_str()) != 0 && errno != ENOENT) return err(OcrProviderError::SettingsNotSaved);
    // Without this a crash could bring the removed journal back, to be replayed against later
    // profiles.
    if (!fsync_directory(journal_path.parent_path()).ok()) return err(OcrProviderError::SettingsNotSaved);
    return {};
}

}  // namespace vexo::recognition
