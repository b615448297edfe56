// The OCR provider settings' rules as start-up and every save check them: base addresses, profile
// texts, the stored settings in order, and the credential journal's ids.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "vexo/src/recognition/ocr_provider_settings.h"

namespace vexo {
namespace {

using records::OcrProviderError;

// A result is either the normalised address or nullopt, never an error text. Trailing slashes are
// the one thing repaired, however many there are: "/v1///" becomes "/v1". Spaces, queries,
// fragments, user info, other schemes and a missing host are refused instead, and a bare "?" or
// "#" counts even with nothing after it.
TEST(ProviderSettings, BaseAddressesAreNormalisedOrRefused) {
    struct Case {
        std::string text;
        std::optional<std::string> normalised;
    };
    const Case cases[] = {
        {"https://ocr.example/api/", "https://ocr.example/api"},
        {"https://ocr.example/v1///", "https://ocr.example/v1"},
        {"http://ocr.example", "http://ocr.example"},
        {"https://ocr.example:8443/", "https://ocr.example:8443"},
        {" https://ocr.example", std::nullopt},
        {"https://ocr.example\xE3\x80\x80", std::nullopt},  // ideographic space
        {"https://ocr.example/v1?x=1", std::nullopt},
        {"https://ocr.example/v1?", std::nullopt},
        {"https://ocr.example/#", std::nullopt},
        {"https://user@ocr.example", std::nullopt},
        {"https://:pass@ocr.example", std::nullopt},
        {"ftp://ocr.example", std::nullopt},
        {"https://", std::nullopt},
        {"ocr.example/v1", std::nullopt},
        {"", std::nullopt},
        {"https://ocr.example/" + std::string(2049 - 20, 'a'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(recognition::normalize_provider_base_url(c.text), c.normalised) << c.text;
    // The prefix is 20 bytes long, so this address has exactly 2048 bytes and comes back
    // unchanged, while the last row of the table has 2049 and is refused.
    std::string longest = "https://ocr.example/" + std::string(2048 - 20, 'a');
    EXPECT_EQ(recognition::normalize_provider_base_url(longest), longest);
}

// The limit counts bytes and is inclusive: 80 pass, 81 do not. Trimming covers Unicode spaces as
// well as ASCII ones, while a control character inside the text refuses it outright.
TEST(ProviderSettings, ProfileTextsAreTrimmedWithinTheirByteLimit) {
    EXPECT_EQ(recognition::normalize_profile_text(std::string(80, 'n'), 80), std::string(80, 'n'));
    EXPECT_EQ(recognition::normalize_profile_text(std::string(81, 'n'), 80), std::nullopt);
    EXPECT_EQ(recognition::normalize_profile_text("\xE3\x80\x80 Mine \t", 80), "Mine");
    // C2 A0 is a no-break space. Nothing is left after trimming, and an empty result counts as a
    // refusal, not as an empty name.
    EXPECT_EQ(recognition::normalize_profile_text(" \xC2\xA0 ", 80), std::nullopt);
    // The literal is split because "b" is a hex digit: written as one piece, the escape would
    // swallow it and the control character would be lost.
    EXPECT_EQ(recognition::normalize_profile_text("a\x01" "b", 80), std::nullopt);
    EXPECT_EQ(recognition::normalize_profile_text("a\xC2\x85" "b", 80), std::nullopt);  // C1 control
    EXPECT_TRUE(recognition::validate_profile_id(std::string(128, 'a')));
    EXPECT_FALSE(recognition::validate_profile_id(std::string(129, 'a')));
    EXPECT_FALSE(recognition::validate_profile_id("a_b"));
}

// Sets the fields that the checks need and leaves the others at their defaults. Those defaults
// have to pass too, since the "valid" row below changes nothing; a default revision of 0 would
// break it.
records::OcrProviderProfileMetadata profile(std::string id) {
    records::OcrProviderProfileMetadata p;
    p.id = std::move(id);
    p.name = "Mine";
    p.base_url = "https://ocr.example/v1";
    p.model = "m";
    return p;
}

// A field that is unacceptable by itself gives InvalidRequest; a wrong schema, a zero revision or
// a clash between stored values gives SettingsNotSaved. The base address shows both: "/v1?q"
// cannot be normalised at all, whereas "/v1/" can, but then differs from what is stored.
TEST(ProviderSettings, StoredSettingsAreCheckedInOrder) {
    using Settings = records::PersistedOcrProviderSettings;
    // Builds fresh settings with profiles "a" and "b" for every row, so a row carries only its own
    // change and its error can come from nothing else.
    auto with = [](auto change) {
        Settings s;
        s.profiles = {profile("a"), profile("b")};
        change(s);
        return s;
    };
    struct Case {
        const char* what;
        Settings settings;
        std::optional<OcrProviderError> failure;
    };
    const Case cases[] = {
        {"valid", with([](Settings&) {}), std::nullopt},
        {"active profile", with([](Settings& s) { s.active_engine.profile_id = "b"; }), std::nullopt},
        {"schema 2", with([](Settings& s) { s.schema_version = 2; }), OcrProviderError::SettingsNotSaved},
        {"duplicate id", with([](Settings& s) { s.profiles[1].id = "a"; }), OcrProviderError::SettingsNotSaved},
        {"revision 0", with([](Settings& s) { s.profiles[0].revision = 0; }), OcrProviderError::SettingsNotSaved},
        {"bad id", with([](Settings& s) { s.profiles[0].id = "a b"; }), OcrProviderError::InvalidRequest},
        {"blank name", with([](Settings& s) { s.profiles[0].name = " "; }), OcrProviderError::InvalidRequest},
        {"query in base", with([](Settings& s) { s.profiles[0].base_url += "?q"; }), OcrProviderError::InvalidRequest},
        {"base not normalised", with([](Settings& s) { s.profiles[0].base_url += "/"; }), OcrProviderError::SettingsNotSaved},
        {"bad credential id", with([](Settings& s) { s.profiles[0].credential_id = "x:y"; }), OcrProviderError::InvalidRequest},
        {"missing active", with([](Settings& s) { s.active_engine.profile_id = "c"; }), OcrProviderError::SettingsNotSaved},
    };
    for (const auto& c : cases) {
        auto checked = recognition::validate_provider_settings(c.settings);
        if (c.failure) {
            // Asserted before error() is read, because a result that is ok has no error to
            // compare. A failure here ends the test, so later rows do not run.
            ASSERT_FALSE(checked.ok()) << c.what;
            EXPECT_EQ(checked.error(), *c.failure) << c.what;
        } else {
            EXPECT_TRUE(checked.ok()) << c.what;
        }
    }
}

// Ids count as canonical only as lowercase, hyphenated UUIDs without braces, and that holds for
// the profile as well as the credential. A replacement may lack an old id, as for a first
// credential, but may not name the same id twice.
TEST(CredentialJournal, OnlyCanonicalIdsAndDistinctReplacementsPass) {
    const std::string p = "0b6f3c7e-1d2a-4c5b-8e9f-0a1b2c3d4e5f", a = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9",
                      b = "2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d";
    auto replace = [&](std::string profile, std::optional<std::string> old_id, std::string new_id, std::uint32_t schema = 1) {
        return records::CredentialJournal{schema, records::CredentialReplace{profile, old_id, new_id}};
    };
    auto del = [&](std::string profile, std::string id) {
        return records::CredentialJournal{1, records::CredentialDelete{profile, id}};
    };
    EXPECT_TRUE(recognition::check_credential_journal(replace(p, a, b)).ok());
    EXPECT_TRUE(recognition::check_credential_journal(replace(p, std::nullopt, b)).ok());
    EXPECT_TRUE(recognition::check_credential_journal(del(p, a)).ok());
    // Each entry departs from an accepted journal in one respect: old and new id equal, schema 2,
    // then upper-case, braced and unhyphenated spellings of an id, and last a profile id that is
    // no UUID.
    const records::CredentialJournal refused[] = {
        replace(p, a, a),
        replace(p, a, b, 2),
        del(p, "1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9"),
        del(p, "{" + a + "}"),
        del(p, "1f2e3d4c5b6a49788695a4b3c2d1e0f9"),
        del("profile-1", a),
    };
    for (const auto& j : refused) EXPECT_FALSE(recognition::check_credential_journal(j).ok());
}

}  // namespace
}  // namespace vexo
