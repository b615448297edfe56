// The OCR provider settings operations against a real keyring: gnome-keyring-daemon on the test
// session's private bus, unlocked from standard input. The keyring is inspected with secret-tool,
// the files by their bytes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "vexo/config/deployment.h"
#include "vexo/src/recognition/ocr_provider_settings.h"
#include "vexo/tests/support/keyring.h"

namespace vexo {
namespace {

namespace fs = std::filesystem;
using records::OcrProviderError;
using records::OcrProvider;
using recognition::OcrProviderSettingsState;

using namespace test::keyring;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test its own folder for the settings file and the journal, and a state loaded from
// it. The keyring is shared by the whole suite, so the keys are cleared both before and after each
// test.
class OcrSettings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(std::getenv("XDG_DATA_HOME") && std::getenv("VEXO_TEST_SESSION_DIR")) << "runs inside scripts/test-session";
        start_keyring();
        clear_keys();
    }
    void SetUp() override {
        clear_keys();
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp writes the unique name over the six X characters, so it needs a writable buffer.
        // The path it returns points into that buffer and is copied into folder_ before the string
        // goes away.
        std::string t = std::string(tmp ? tmp : "/tmp") + "/vexo-ocr-settings-XXXXXX";
        folder_ = ::mkdtemp(t.data());
        reload();
    }
    void TearDown() override {
        clear_keys();
        fs::remove_all(folder_);
    }
    // Stands for a new run of the program: the state in memory is replaced by one read from the
    // files, and a journal left in the folder is replayed on the way. Whatever a test wants to
    // compare with must be copied first.
    void reload() { state_ = recognition::load_ocr_provider_settings(folder_); }
    fs::path file() const { return folder_ / "ocr-providers.json"; }
    fs::path journal() const { return folder_ / "ocr-provider-credential-journal.json"; }

    // Leaves id and revision unset, which asks for a new profile. To edit one, the test sets both,
    // the revision being the one currently stored.
    static records::SaveOcrProviderProfileRequest request(std::string name, OcrProvider provider, std::string base,
                                                          std::string model, std::optional<std::string> key = {}) {
        records::SaveOcrProviderProfileRequest r;
        r.name = std::move(name);
        r.provider = provider;
        r.base_url = std::move(base);
        r.model = std::move(model);
        // An absent key leaves api_key unset, while an empty string sets an empty secret. Saving
        // treats both as no new key.
        if (key) r.api_key = records::SecretString(std::string_view(*key));
        return r;
    }
    // Returns a copy, so a test can keep the profile as it was and compare it after later saves.
    // The settings must have loaded, and an index past the end throws.
    records::OcrProviderProfileMetadata stored(std::size_t i = 0) const { return state_->settings->profiles.at(i); }
    // Only for a profile that has a credential id, since the optional is dereferenced unchecked.
    // The account is the profile id and the credential id joined by a colon.
    std::string account(const records::OcrProviderProfileMetadata& p) const {
        return recognition::credential_account(p.id, *p.credential_id);
    }

    fs::path folder_;
    std::shared_ptr<OcrProviderSettingsState> state_;
};

// Turns success and every error into text, so one comparison covers both and a failure prints the
// message itself.
std::string outcome(const Result<records::OcrSettingsSnapshot, OcrProviderError>& r) {
    return r ? std::string("ok") : std::string(records::message(r.error()));
}

TEST_F(OcrSettings, ProfileFieldsAreNormalisedOrRefusedBeforeAnythingIsStored) {
    struct Case {
        records::SaveOcrProviderProfileRequest request;
        std::string expected;  // "ok" or the error text
    };
    const std::string astral(640 * 4, 'x');
    std::string astral_key;
    // 640 characters outside the basic plane, each 4 bytes in UTF-8 and two units in UTF-16: 2560
    // bytes but 1280 units. This key is accepted and one more letter is refused, just as 1280
    // plain letters pass and 1281 do not, so the limit counts UTF-16 units and not bytes.
    for (int i = 0; i < 640; ++i) astral_key += "\xF0\x9F\x98\x80";
    std::vector<Case> cases;
    // The name loses its leading spaces and the trailing ideographic space, and the URL its
    // trailing slash; the stored forms are checked after the loop.
    cases.push_back({request("  Mine\u3000", OcrProvider::CustomOpenAi, "https://ocr.example/api/", "m"), "ok"});
    cases.push_back({request(std::string(80, 'n'), OcrProvider::CustomOpenAi, "https://a.example", "m"), "ok"});
    cases.push_back({request(std::string(81, 'n'), OcrProvider::CustomOpenAi, "https://a.example", "m"),
                     "OCR provider request is invalid"});
    // A custom provider has no default address to fall back on, so a blank base URL is refused
    // whatever the build sets.
    cases.push_back({request("n", OcrProvider::CustomOpenAi, " ", "m"), "OCR provider request is invalid"});
    cases.push_back({request("n", OcrProvider::CustomOpenAi, "https://a.example/v1?x", "m"), "OCR provider request is invalid"});
    cases.push_back({request("n", OcrProvider::CustomOpenAi, "https://u@a.example", "m"), "OCR provider request is invalid"});
    // The part before the filler is 18 characters long, so the whole URL has 2049.
    cases.push_back({request("n", OcrProvider::CustomOpenAi, "https://a.example/" + std::string(2049 - 18, 'a'), "m"),
                     "OCR provider request is invalid"});
    // Plain http only to this machine.
    cases.push_back({request("n", OcrProvider::CustomOpenAi, "http://192.168.1.10/v1", "m"), "OCR provider request is invalid"});
    cases.push_back({request("n", OcrProvider::CustomOpenAi, "http://localhost:8080/v1", "m"), "ok"});
    // A blank model is allowed for this provider and is replaced by the default one. This is the
    // fourth accepted case, hence stored(3) below.
    cases.push_back({request("n", OcrProvider::OpenAi, "https://a.example/v1", " "), "ok"});
    cases.push_back({request("n", OcrProvider::CustomOpenAi, "https://a.example", "m", std::string(1280, 'k')), "ok"});
    cases.push_back({request("n", OcrProvider::CustomOpenAi, "https://a.example", "m", std::string(1281, 'k')),
                     "OCR provider credential is invalid"});
    cases.push_back({request("n", OcrProvider::CustomOpenAi, "https://a.example", "m", astral_key), "ok"});
    cases.push_back({request("n", OcrProvider::CustomOpenAi, "https://a.example", "m", astral_key + "k"),
                     "OCR provider credential is invalid"});
    // A key with a space at its end is refused, not trimmed as a name is, and so is one with a
    // control character.
    cases.push_back({request("n", OcrProvider::CustomOpenAi, "https://a.example", "m", "sk-1 "),
                     "OCR provider credential is invalid"});
    cases.push_back({request("n", OcrProvider::CustomOpenAi, "https://a.example", "m", "sk\x01"),
                     "OCR provider credential is invalid"});
    // A blank base URL takes the build's default, which is empty unless the build sets one.
    const bool has_default = !config::deployment::ocr_openai_base_url.empty();
    // Kept last because whether it is stored depends on the build; the indexes used below stay the
    // same either way.
    cases.push_back({request("n", OcrProvider::OpenAi, "", ""), has_default ? "ok" : "OCR provider request is invalid"});
    std::size_t saved = 0;
    for (auto& c : cases) {
        // Built before the save, because the request is moved from there and its strings could no
        // longer be read for the label.
        const std::string label = c.request.name.substr(0, 12) + " " + c.request.base_url.substr(0, 30);
        EXPECT_EQ(outcome(recognition::save_provider_profile(*state_, std::move(c.request))), c.expected) << label;
        if (c.expected == "ok") ++saved;
    }
    // Fatal on purpose: the checks by index below make sense only if exactly the accepted cases
    // were stored, in their order.
    ASSERT_EQ(state_->settings->profiles.size(), saved);
    EXPECT_EQ(stored(0).name, "Mine");
    EXPECT_EQ(stored(0).base_url, "https://ocr.example/api");
    EXPECT_EQ(stored(3).model, "gpt-5-mini");
    EXPECT_EQ(stored(3).base_url, "https://a.example/v1");
    // The file holds what memory holds, and no key.
    EXPECT_EQ(read_text(file()), records::serialize_ocr_provider_settings_file(*state_->settings));
    // Looks for a piece of the 1280-letter key saved above.
    EXPECT_EQ(read_text(file()).find("kkkk"), std::string::npos);
    // Two accepted cases carry a key, the 1280 letters and the 640 wide characters. The refused
    // keys must have left no entry.
    EXPECT_EQ(accounts().size(), 2u);
    // The journal exists only while a change is unfinished, so none may remain after saves that
    // ran to their end.
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(OcrSettings, AKeyChangeLeavesExactlyTheKeyTheFileNames) {
    auto first = recognition::save_provider_profile(
        *state_, request("Mine", OcrProvider::CustomOpenAi, "https://a.example/v1", "m", std::string("sk-one")));
    ASSERT_TRUE(first) << outcome(first);
    const auto one = stored();
    // A new profile starts at revision 1 and each successful save adds one, so this profile goes
    // through 1, 2 and 3 in this test.
    EXPECT_EQ(one.revision, 1u);
    EXPECT_EQ(accounts(), std::set<std::string>{account(one)});
    EXPECT_EQ(key_of(account(one)), "sk-one");
    ASSERT_EQ(first->profiles.size(), 1u);
    EXPECT_TRUE(first->profiles[0].has_api_key);
    // The page learns only that a key exists, through has_api_key; the key itself must not appear
    // anywhere in the serialized snapshot.
    EXPECT_EQ(records::serialize_ocr_settings_snapshot(first.value()).find("sk-one"), std::string::npos);

    // A new key replaces the old one under a new credential id.
    auto edit = request("Mine", OcrProvider::CustomOpenAi, "https://a.example/v1", "m", std::string("sk-two"));
    edit.id = one.id;
    edit.revision = 1;
    ASSERT_TRUE(recognition::save_provider_profile(*state_, std::move(edit)));
    const auto two = stored();
    EXPECT_EQ(two.revision, 2u);
    // A fresh credential id means a separate keyring account, so the old and the new key can exist
    // side by side until the file names one of them. The journal replay depends on this to tell
    // which key is left over.
    EXPECT_NE(two.credential_id, one.credential_id);
    EXPECT_EQ(accounts(), std::set<std::string>{account(two)});
    EXPECT_EQ(key_of(account(two)), "sk-two");

    // No key: the credential and the key stay.
    auto rename = request("Renamed", OcrProvider::CustomOpenAi, "https://a.example/v1", "m", std::string(""));
    rename.id = one.id;
    rename.revision = 2;
    ASSERT_TRUE(recognition::save_provider_profile(*state_, std::move(rename)));
    // The empty key in the request must not be taken as an order to erase the stored one.
    EXPECT_EQ(stored().credential_id, two.credential_id);
    EXPECT_EQ(stored().revision, 3u);
    EXPECT_EQ(key_of(account(two)), "sk-two");

    // A stale revision changes nothing; a missing one is refused; an unknown id is not found.
    const std::string before = read_text(file());
    auto stale = request("Stale", OcrProvider::CustomOpenAi, "https://a.example/v1", "m", std::string("sk-three"));
    stale.id = one.id;
    // The profile is at revision 3 by now, so 2 is out of date. The request also carries a key,
    // which must not reach the keyring.
    stale.revision = 2;
    EXPECT_EQ(outcome(recognition::save_provider_profile(*state_, std::move(stale))),
              "OCR provider profile changed; prepare the request again");
    auto unrevised = request("X", OcrProvider::CustomOpenAi, "https://a.example/v1", "m");
    unrevised.id = one.id;
    EXPECT_EQ(outcome(recognition::save_provider_profile(*state_, std::move(unrevised))), "OCR provider request is invalid");
    auto unknown = request("X", OcrProvider::CustomOpenAi, "https://a.example/v1", "m");
    unknown.id = "nope";
    unknown.revision = 1;
    EXPECT_EQ(outcome(recognition::save_provider_profile(*state_, std::move(unknown))), "OCR provider profile was not found");
    auto revised_new = request("X", OcrProvider::CustomOpenAi, "https://a.example/v1", "m");
    // A revision without an id contradicts itself, since a new profile has no revision to match.
    revised_new.revision = 1;
    EXPECT_EQ(outcome(recognition::save_provider_profile(*state_, std::move(revised_new))), "OCR provider request is invalid");
    // Compared after all four refusals, so none of them may have written the file; the next check
    // says the same of the keyring.
    EXPECT_EQ(read_text(file()), before);
    EXPECT_EQ(accounts(), std::set<std::string>{account(two)});

    // What the next run reads is what this one holds.
    const auto held = *state_->settings;
    reload();
    EXPECT_EQ(*state_->settings, held);
    EXPECT_FALSE(state_->warning);
}

TEST_F(OcrSettings, TheActiveEngineNeedsAKeyAndFallsBackToLocalWhenItIsGone) {
    ASSERT_TRUE(recognition::save_provider_profile(
        *state_, request("Keyless", OcrProvider::CustomOpenAi, "https://a.example", "m")));
    ASSERT_TRUE(recognition::save_provider_profile(
        *state_, request("Keyed", OcrProvider::CustomOpenAi, "https://b.example", "m", std::string("sk-b"))));
    const auto keyless = stored(0), keyed = stored(1);
    auto select = [&](std::optional<std::string> id) {
        return outcome(recognition::select_ocr_engine(*state_, records::OcrEngineRef{std::move(id)}));
    };
    // The profile exists and can be edited, but without a key it cannot be made active.
    EXPECT_EQ(select(keyless.id), "OCR provider credential is missing");
    EXPECT_EQ(select("nope"), "OCR provider profile was not found");
    EXPECT_EQ(select(keyed.id), "ok");
    EXPECT_EQ(state_->settings->active_engine.profile_id, keyed.id);
    auto active = recognition::resolve_active_ocr_profile(*state_);
    // Two questions in one: whether the lookup succeeded, and whether it gave a profile. Success
    // without a profile means the local engine.
    ASSERT_TRUE(active && active.value());
    EXPECT_EQ(active.value()->id, keyed.id);

    // The key goes from the keyring behind the program's back.
    clear_keys();
    // Asking for the snapshot is not a pure read here. It finds the active profile's key gone,
    // switches to the local engine and saves that, as the reload below shows.
    auto snapshot = recognition::get_ocr_settings_snapshot(*state_);
    EXPECT_TRUE(snapshot.active_engine.is_local());
    EXPECT_FALSE(snapshot.profiles.at(1).has_api_key);
    EXPECT_EQ(snapshot.warning, "Some OCR credentials could not be read from system storage.");
    reload();
    EXPECT_TRUE(state_->settings->active_engine.is_local());  // written to the file

    // The same through the lookup a new recognition makes.
    store_key(account(keyed), "sk-b");
    ASSERT_EQ(select(keyed.id), "ok");
    clear_keys();
    auto resolved = recognition::resolve_active_ocr_profile(*state_);
    ASSERT_TRUE(resolved);
    // The lookup does not fail over the lost key: it succeeds without a profile, so a recognition
    // goes on with the local engine.
    EXPECT_FALSE(resolved.value());
    EXPECT_EQ(state_->warning, "Some OCR credentials could not be read from system storage.");
    reload();
    EXPECT_TRUE(state_->settings->active_engine.is_local());
}

TEST_F(OcrSettings, LoadingAProfileForRecognitionChecksRevisionActivityAndKey) {
    ASSERT_TRUE(recognition::save_provider_profile(
        *state_, request("Keyed", OcrProvider::CustomOpenAi, "https://b.example", "m", std::string("sk-b"))));
    ASSERT_TRUE(recognition::save_provider_profile(*state_, request("Keyless", OcrProvider::CustomOpenAi, "https://a.example", "m")));
    const auto keyed = stored(0), keyless = stored(1);
    // The last argument tells the load to insist that the profile is still the active engine. The
    // result is the key with a prefix or the error text, so a key cannot be mistaken for a
    // message.
    auto load = [&](const std::string& id, std::uint64_t revision, bool active) {
        auto r = recognition::load_remote_ocr_profile(*state_, id, revision, active);
        return r ? "key " + std::string(r->api_key.reveal()) : std::string(records::message(r.error()));
    };
    EXPECT_EQ(load(keyed.id, 1, false), "key sk-b");
    EXPECT_EQ(load(keyed.id, 1, true), "OCR provider profile changed; prepare the request again");  // local is active
    EXPECT_EQ(load(keyed.id, 2, false), "OCR provider profile changed; prepare the request again");
    // A profile that no longer exists is reported as changed, not as missing: the caller prepared
    // its request from a profile that was there, and has to prepare again.
    EXPECT_EQ(load("gone", 1, false), "OCR provider profile changed; prepare the request again");
    // The revision is right and activity is not asked for, so the missing key is what stops it.
    EXPECT_EQ(load(keyless.id, 1, false), "OCR provider credential is missing");
    ASSERT_TRUE(recognition::select_ocr_engine(*state_, records::OcrEngineRef{keyed.id}));
    EXPECT_EQ(load(keyed.id, 1, true), "key sk-b");
    lock_keyring(true);
    // A locked keyring must not be mistaken for one without the entry: the first is unavailable,
    // the second, tested below, is a missing credential.
    EXPECT_EQ(load(keyed.id, 1, false), "system credential storage is unavailable");
    lock_keyring(false);
    clear_keys();
    EXPECT_EQ(load(keyed.id, 1, false), "OCR provider credential is missing");
}

TEST_F(OcrSettings, DeletingRemovesTheProfileAndItsKeyAndTheActiveChoice) {
    ASSERT_TRUE(recognition::save_provider_profile(
        *state_, request("Keyed", OcrProvider::CustomOpenAi, "https://b.example", "m", std::string("sk-b"))));
    const auto keyed = stored();
    ASSERT_TRUE(recognition::select_ocr_engine(*state_, records::OcrEngineRef{keyed.id}));
    // Choosing the engine did not raise the profile's revision. It is still 1, so 2 is refused
    // here and 1 is accepted below.
    EXPECT_EQ(outcome(recognition::delete_provider_profile(*state_, keyed.id, 2)),
              "OCR provider profile changed; prepare the request again");
    EXPECT_EQ(outcome(recognition::delete_provider_profile(*state_, "nope", 1)), "OCR provider profile was not found");
    auto deleted = recognition::delete_provider_profile(*state_, keyed.id, 1);
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(deleted->profiles.empty());
    EXPECT_TRUE(deleted->active_engine.is_local());
    // The key must leave the keyring together with the profile, since no profile would name it
    // afterwards.
    EXPECT_TRUE(accounts().empty());
    EXPECT_FALSE(fs::exists(journal()));
    reload();
    EXPECT_TRUE(state_->settings->active_engine.is_local());
    EXPECT_TRUE(state_->settings->profiles.empty());
}

TEST_F(OcrSettings, ALockedKeyringFailsAtOnceAndTheJournalFinishesTheChangeLater) {
    ASSERT_TRUE(recognition::save_provider_profile(
        *state_, request("Keyed", OcrProvider::CustomOpenAi, "https://b.example", "m", std::string("sk-old"))));
    const auto old = stored();
    const std::string before = read_text(file());
    lock_keyring(true);
    auto edit = request("Keyed", OcrProvider::CustomOpenAi, "https://b.example", "m", std::string("sk-new"));
    edit.id = old.id;
    edit.revision = 1;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(recognition::save_provider_profile(*state_, std::move(edit))),
              "system credential storage is unavailable");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // no prompt waited for
    // The new credential could not be stored, so the file must go on naming the old one.
    EXPECT_EQ(read_text(file()), before);
    // The replay could not reach the keyring either: the journal waits, and the page is told.
    EXPECT_TRUE(fs::exists(journal()));
    EXPECT_EQ(state_->warning, "An old OCR credential could not be removed from system storage.");
    // The snapshot cannot read the key either, and that warning takes the place of the one about
    // the pending removal.
    EXPECT_EQ(recognition::get_ocr_settings_snapshot(*state_).warning,
              "Some OCR credentials could not be read from system storage.");
    // This edit brings no key of its own, yet it fails too: the journal of the first change has to
    // be settled before another may start, and that needs the keyring.
    auto again = request("Keyed", OcrProvider::CustomOpenAi, "https://b.example", "m");
    again.id = old.id;
    again.revision = 1;
    EXPECT_EQ(outcome(recognition::save_provider_profile(*state_, std::move(again))),
              "system credential storage is unavailable");
    lock_keyring(false);
    // The next change finishes the old one first.
    auto rename = request("Renamed", OcrProvider::CustomOpenAi, "https://b.example", "m");
    rename.id = old.id;
    // Still revision 1, as neither failed save counted as a change.
    rename.revision = 1;
    EXPECT_EQ(outcome(recognition::save_provider_profile(*state_, std::move(rename))), "ok");
    EXPECT_FALSE(fs::exists(journal()));
    // The file never came to name the new credential, so the replay settles the journal in favor
    // of the old one and the old key is the only entry left.
    EXPECT_EQ(accounts(), std::set<std::string>{account(old)});
    EXPECT_EQ(key_of(account(old)), "sk-old");
}

// A keyring that takes the calls and never answers (here: stopped) counts as unavailable within
// the time limit, so the settings mutex is not held for ever.
TEST_F(OcrSettings, AKeyringThatNeverAnswersIsUnavailableWithinTheLimit) {
    ASSERT_TRUE(recognition::save_provider_profile(
        *state_, request("Keyed", OcrProvider::CustomOpenAi, "https://b.example", "m", std::string("sk-b"))));
    const std::string pid = keyring_pid();
    // Without a process id the kill commands below would have no target and the test would measure
    // a keyring that still answers.
    ASSERT_FALSE(pid.empty());
    // A stopped process stays alive and keeps its connection to the bus, so calls reach it and
    // simply get no reply. Killing it would test a different failure.
    sh("kill -STOP " + pid);
    const auto started = std::chrono::steady_clock::now();
    auto selected = recognition::select_ocr_engine(*state_, records::OcrEngineRef{stored().id});
    const auto took = std::chrono::steady_clock::now() - started;
    // Resumed before any check is made, so that a failing one cannot leave the keyring stopped for
    // TearDown and the tests that follow.
    sh("kill -CONT " + pid);
    EXPECT_EQ(outcome(selected), "system credential storage is unavailable");
    EXPECT_LT(took, std::chrono::seconds(32));
    // The choice is not made when the key could not be confirmed.
    EXPECT_TRUE(state_->settings->active_engine.is_local());
}

TEST_F(OcrSettings, UnavailableSettingsStillAnswerTheLocalEngineAndRefuseEveryChange) {
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before reload reads it. It is valid JSON, but the fields the settings need are absent.
        std::ofstream(file()) << "{\"schemaVersion\":1}";
    }
    reload();
    ASSERT_FALSE(state_->settings);
    auto snapshot = recognition::get_ocr_settings_snapshot(*state_);
    EXPECT_EQ(records::serialize_ocr_settings_snapshot(snapshot),
              "{\"schemaVersion\":1,\"activeEngine\":{\"kind\":\"local\"},\"profiles\":[],\"warning\":\"Remote OCR "
              "settings are unavailable. Local OCR remains enabled.\"}");
    const std::string unavailable = "remote OCR settings are unavailable";
    // Even choosing the local engine is refused, because the choice could not be recorded in
    // settings that did not load.
    EXPECT_EQ(outcome(recognition::select_ocr_engine(*state_, {})), unavailable);
    EXPECT_EQ(outcome(recognition::save_provider_profile(*state_, request("n", OcrProvider::CustomOpenAi, "https://a.example", "m"))),
              unavailable);
    // A key's form is checked first.
    EXPECT_EQ(outcome(recognition::save_provider_profile(
                  *state_, request("n", OcrProvider::CustomOpenAi, "https://a.example", "m", std::string(" k")))),
              "OCR provider credential is invalid");
    EXPECT_EQ(outcome(recognition::delete_provider_profile(*state_, "a", 1)), unavailable);
    // Not an error: without settings the answer is a success with no profile, so local recognition
    // goes on working.
    EXPECT_TRUE(recognition::resolve_active_ocr_profile(*state_) && !recognition::resolve_active_ocr_profile(*state_).value());
    // The file that could not be read must survive all the refused changes byte for byte, and not
    // be replaced by empty settings.
    EXPECT_EQ(read_text(file()), "{\"schemaVersion\":1}");
}

// An http base URL of another host, written by an earlier version, stays readable.
TEST_F(OcrSettings, AStoredPlainHttpProfileStaysReadable) {
    {
        std::ofstream(file()) << "{\"schemaVersion\":1,\"activeEngine\":{\"kind\":\"local\"},\"profiles\":[{\"id\":\"p\","
                                 "\"revision\":1,\"name\":\"Lan\",\"provider\":\"customOpenAi\",\"protocol\":"
                                 "\"openAiChatCompletions\",\"baseUrl\":\"http://192.168.1.10/v1\",\"model\":\"m\"}]}";
    }
    reload();
    ASSERT_TRUE(state_->settings);
    EXPECT_EQ(recognition::get_ocr_settings_snapshot(*state_).profiles.at(0).base_url, "http://192.168.1.10/v1");
    // It keeps its address through an edit, but cannot be moved to another such address.
    auto rename = request("Lan", OcrProvider::CustomOpenAi, "http://192.168.1.10/v1/", "m");
    rename.id = "p";
    rename.revision = 1;
    EXPECT_EQ(outcome(recognition::save_provider_profile(*state_, std::move(rename))), "ok");
    auto move = request("Lan", OcrProvider::CustomOpenAi, "http://192.168.1.11/v1", "m");
    move.id = "p";
    // The accepted rename raised the revision from 1 to 2, so the refusal below is due to the
    // address and not to a stale revision.
    move.revision = 2;
    EXPECT_EQ(outcome(recognition::save_provider_profile(*state_, std::move(move))), "OCR provider request is invalid");
    // Revision 2 still matches, which shows that the refused move did not count as a change.
    EXPECT_EQ(outcome(recognition::delete_provider_profile(*state_, "p", 2)), "ok");
}

TEST_F(OcrSettings, TheJournalReplayDeletesOnlyTheKeyNoProfileNames) {
    const std::string p = "0b6f3c7e-1d2a-4c5b-8e9f-0a1b2c3d4e5f", a = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9",
                      b = "2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d";
    // Settings with a single profile p that names the given credential, or none. Only the
    // credential matters to the replay; the other fields just make the file loadable.
    auto settings_with = [&](std::optional<std::string> credential) {
        records::PersistedOcrProviderSettings s;
        records::OcrProviderProfileMetadata m;
        m.id = p;
        m.name = "Mine";
        m.base_url = "https://ocr.example/v1";
        m.model = "m";
        m.credential_id = std::move(credential);
        s.profiles.push_back(m);
        return s;
    };
    struct Case {
        const char* what;
        std::string journal;
        std::optional<records::PersistedOcrProviderSettings> settings;  // none: no file
        std::set<std::string> left;                                      // of the accounts p:a and p:b
        bool journal_stays;
    };
    // The old id is inserted as it stands, so the caller passes it with its quotes or passes a
    // bare null for a profile that had no key. The new id gets its quotes here.
    auto replace = [&](std::string old_id, std::string new_id) {
        return "{\"schemaVersion\":1,\"operation\":{\"kind\":\"replace\",\"profileId\":\"" + p +
               "\",\"oldCredentialId\":" + old_id + ",\"newCredentialId\":\"" + new_id + "\"}}";
    };
    const std::string remove = "{\"schemaVersion\":1,\"operation\":{\"kind\":\"delete\",\"profileId\":\"" + p +
                               "\",\"credentialId\":\"" + a + "\"}}";
    const std::string pa = p + ":" + a, pb = p + ":" + b;
    // The file decides. In a replacement of a by b, a file naming b means the change was made, so
    // a is deleted; a file naming a means it was not, so b is. A key the journal does not mention
    // stays, as a does in the first-key case. With the profile gone, the new key b is deleted and
    // a stays. The last three journals are not accepted: no key is touched, the journal stays and
    // a warning is set.
    const Case cases[] = {
        {"done change", replace("\"" + a + "\"", b), settings_with(b), {pb}, false},
        {"undone change", replace("\"" + a + "\"", b), settings_with(a), {pa}, false},
        {"first key, done", replace("null", b), settings_with(b), {pa, pb}, false},
        {"profile gone", replace("\"" + a + "\"", b), records::PersistedOcrProviderSettings{}, {pa}, false},
        {"delete done", remove, records::PersistedOcrProviderSettings{}, {pb}, false},
        {"delete undone", remove, settings_with(a), {pa, pb}, false},
        {"upper-case id", replace("null", "2A3B4C5D-6E7F-4A8B-9C0D-1E2F3A4B5C6D"), settings_with(b), {pa, pb}, true},
        {"schema 2", "{\"schemaVersion\":2,\"operation\":{\"kind\":\"delete\",\"profileId\":\"" + p +
                         "\",\"credentialId\":\"" + a + "\"}}",
         settings_with(a), {pa, pb}, true},
        {"same ids", replace("\"" + a + "\"", a), settings_with(a), {pa, pb}, true},
    };
    for (const auto& c : cases) {
        // Both keys are put back for each case, so what is left afterwards is the work of this one
        // replay.
        clear_keys();
        store_key(pa, "sk-a");
        store_key(pb, "sk-b");
        fs::remove(file());
        if (c.settings) std::ofstream(file()) << records::serialize_ocr_provider_settings_file(*c.settings);
        // The journal must be in place before reload, because loading the settings is what replays
        // it.
        std::ofstream(journal()) << c.journal;
        reload();
        EXPECT_EQ(accounts(), c.left) << c.what;
        EXPECT_EQ(fs::exists(journal()), c.journal_stays) << c.what;
        EXPECT_EQ(state_->warning.has_value(), c.journal_stays) << c.what;
        fs::remove(journal());
    }
    // Reading an account without an entry is no entry, and deleting it succeeds.
    recognition::ProviderCredentialStore store;
    auto missing = store.get_provider_credential(p + ":none");
    ASSERT_TRUE(missing);
    // A missing entry is a successful answer with its own lookup value, so callers can tell it
    // from a keyring that could not be reached.
    EXPECT_EQ(missing->lookup, recognition::ProviderCredentialStore::Lookup::no_entry);
    // Deleting what is already gone counts as done, which lets a deletion be repeated after an
    // interruption.
    EXPECT_TRUE(store.delete_provider_credential(p + ":none"));
}

}  // namespace
}  // namespace vexo
