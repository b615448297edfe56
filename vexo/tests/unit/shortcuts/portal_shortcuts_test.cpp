// The desktop-portal shortcuts' own rules that need no bus: handle tokens and object paths, the
// operation words, the status JSON, the descriptions in each language, reading and recording a
// portal's bound shortcuts, and the stored switch file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "vexo/src/shortcuts/portal_session.h"

namespace vexo::portal {
namespace {

namespace fs = std::filesystem;

TEST(PortalTokens, FreshVersionFourTokensThatNameObjects) {
    // A set keeps equal tokens once, so the size of 50 at the end means that no token came twice.
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string t = new_handle_token();
        // The prefix "vexo_shortcuts_" has 15 characters and the 32 hexadecimal digits of a UUID
        // without its hyphens follow, 47 in all.
        ASSERT_EQ(t.size(), 47u) << t;
        EXPECT_EQ(t.rfind("vexo_shortcuts_", 0), 0u) << t;
        // After the prefix, digit 12 (counted from 0) holds the UUID's version, which is 4 for a
        // random one.
        EXPECT_EQ(t[15 + 12], '4') << t;
        // Digit 16 holds the variant, whose two fixed top bits leave 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(t[15 + 16]), std::string::npos) << t;
        EXPECT_EQ(t.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << t;
        // A token becomes the last element of an object path, where a hyphen would not be allowed.
        EXPECT_TRUE(g_variant_is_object_path(("/a/" + t).c_str()));
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(PortalPaths, SenderElementAndKinds) {
    // Colons at the front of the bus name are dropped, two as well as one, and dots become
    // underscores: ":1.42" gives "1_42". A colon further in stays, as the last row shows.
    struct Case {
        std::optional<std::string_view> name;
        std::string_view kind, token, path;
    } cases[] = {
        {":1.42", "request", "T", "/org/freedesktop/portal/desktop/request/1_42/T"},
        {":1.42", "session", "abc", "/org/freedesktop/portal/desktop/session/1_42/abc"},
        {"::1.2.3", "request", "t", "/org/freedesktop/portal/desktop/request/1_2_3/t"},
        {"1:2.3", "request", "t", "/org/freedesktop/portal/desktop/request/1:2_3/t"},
    };
    for (const auto& c : cases) {
        auto path = portal_desktop_path(c.name, c.kind, c.token);
        ASSERT_TRUE(path.ok());
        EXPECT_EQ(path.value(), c.path);
    }
    // A missing name and an empty one are refused alike, since either would leave the path without
    // its sender element.
    for (auto none : {std::optional<std::string_view>{}, std::optional<std::string_view>{""}}) {
        auto path = portal_desktop_path(none, "request", "t");
        ASSERT_FALSE(path.ok());
        EXPECT_EQ(path.error().display(), "Portal response was invalid");
    }
}

TEST(PortalErrors, DisplayTextsAndProxyChecks) {
    using K = PortalError::Kind;
    // Only a call error carries a text of its own, put after the prefix; the other kinds have
    // fixed texts.
    EXPECT_EQ(PortalError::call("X: y").display(), "Portal call failed: X: y");
    EXPECT_EQ(PortalError::of(K::Cancelled).display(), "Portal request was cancelled or declined");
    EXPECT_EQ(PortalError::of(K::Failed).display(), "Portal request failed");
    EXPECT_EQ(PortalError::of(K::TimedOut).display(), "Portal request timed out");
    EXPECT_EQ(PortalError::of(K::Closed).display(), "Portal service or session closed");
    // No bus is needed to refuse a bad name: nothing is sent.
    auto bad = portal_proxy(nullptr, ":1.2", "no/slash", "org.freedesktop.portal.Request");
    ASSERT_FALSE(bad.ok());
    // Only the prefix is compared, so the detail after it may change freely.
    EXPECT_EQ(bad.error().display().rfind("Portal call failed: ", 0), 0u);
    EXPECT_FALSE(portal_proxy(nullptr, "", "/a", "a.b").ok());
    // A D-Bus interface name needs at least two elements joined by a dot.
    EXPECT_FALSE(portal_proxy(nullptr, ":1.2", "/a", "nodots").ok());
    // Well-formed names give a proxy even without a connection, so the refusals above come from
    // the names and not from the missing bus.
    EXPECT_TRUE(portal_proxy(nullptr, ":1.2", "/a/b", "a.b").ok());
}

TEST(PortalOperations, OnlyTheFourWordsExactly) {
    EXPECT_EQ(parse_portal_operation("setup").value(), PortalOperation::setup);
    EXPECT_EQ(parse_portal_operation("configure").value(), PortalOperation::configure);
    EXPECT_EQ(parse_portal_operation("refresh").value(), PortalOperation::refresh);
    EXPECT_EQ(parse_portal_operation("disconnect").value(), PortalOperation::disconnect);
    // Words are neither trimmed nor folded to lower case, so a space, a newline or a capital
    // letter is enough for a refusal.
    for (std::string_view word : {"Setup", " setup", "setup ", "", "REFRESH", "disconnect\n"}) {
        auto parsed = parse_portal_operation(word);
        ASSERT_FALSE(parsed.ok()) << word;
        EXPECT_EQ(parsed.error(), "Invalid desktop shortcut operation.");
    }
}

TEST(PortalStatus, JsonKeysInOrder) {
    Controller controller;
    init_portal_controller(controller);
    // The changes below are made to this copy and leave the controller's own state as it was.
    auto status = copy_status(*controller.state);
    // The whole text is compared, so the order of the keys is fixed as well. A binding without a
    // trigger is written with null; the key is not left out.
    EXPECT_EQ(records::serialize_portal_shortcuts_status(status),
              R"({"revision":0,"status":"unsupported","available":false,"canConfigure":false,"appId":"io.quorin.vexo",)"
              R"("bindings":[{"id":"capture","description":"Capture","command":"vexo --capture","trigger":null},)"
              R"({"id":"pause-resume","description":"Pause/Resume Recording","command":"vexo --toggle-recording-pause","trigger":null},)"
              R"({"id":"stop","description":"Stop Recording","command":"vexo --stop-recording","trigger":null}]})");
    status.revision = 7;
    status.status = PortalSessionState::Closed;
    // The quotes in the trigger have to come out escaped, or the JSON string would end early.
    status.bindings[0].trigger = "Ctrl+\"A\"";
    auto text = records::serialize_portal_shortcuts_status(status);
    EXPECT_NE(text.find(R"({"revision":7,"status":"closed",)"), std::string::npos);
    EXPECT_NE(text.find(R"("trigger":"Ctrl+\"A\""})"), std::string::npos);
}

TEST(PortalDescriptions, EveryRowExactly) {
    // A code without a row of its own and the empty code both give English. In the French row the
    // literal is split after \x99, because the e that follows is a hexadecimal digit and would be
    // read as part of the escape.
    struct Row {
        std::string_view code, capture, pause, stop;
    } rows[] = {
        {"en", "Capture", "Pause/Resume Recording", "Stop Recording"},
        {"zh-Hans", "截图 / 录屏", "暂停/继续录制", "停止录制"},
        {"zh-Hant", "截圖 / 錄影", "暫停/繼續錄製", "停止錄製"},
        {"ja", "キャプチャ", "録画を一時停止\xEF\xBC\x8F再開", "録画を停止"},
        {"ko", "캡처", "녹화 일시 정지/재개", "녹화 중지"},
        {"de", "Aufnehmen", "Aufnahme pausieren / fortsetzen", "Aufnahme beenden"},
        {"fr", "Capturer", "Suspendre/Reprendre l\xE2\x80\x99" "enregistrement", "Arr\xC3\xAAter l\xE2\x80\x99" "enregistrement"},
        {"ru", "Захват", "Пауза/Продолжить запись", "Остановить запись"},
        {"pt", "Capture", "Pause/Resume Recording", "Stop Recording"},
        {"", "Capture", "Pause/Resume Recording", "Stop Recording"},
    };
    for (const auto& r : rows) {
        auto d = portal_descriptions_for(r.code);
        // The descriptions come in the fixed order capture, pause, stop, which is also the order
        // of the shortcut specs compared below.
        EXPECT_EQ(d[0], r.capture) << r.code;
        EXPECT_EQ(d[1], r.pause) << r.code;
        EXPECT_EQ(d[2], r.stop) << r.code;
    }
    // The English row is what the web interface shows for the three shortcuts.
    auto specs = portal_shortcut_specs();
    auto en = portal_descriptions_for("en");
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(specs[i].description, en[i]);
    // The ids come from the specs and the texts from the language row, paired by position; the
    // result is an array of an id with a dictionary of its properties.
    Variant list = adopt_variant(portal_shortcut_descriptions(specs, portal_descriptions_for("ja")));
    // FALSE leaves type annotations out of the printed text. The string is newly allocated and is
    // freed after the comparison.
    gchar* text = g_variant_print(list.get(), FALSE);
    EXPECT_STREQ(text, "[('capture', {'description': <'キャプチャ'>}), ('pause-resume', {'description': "
                       "<'録画を一時停止／再開'>}), ('stop', {'description': <'録画を停止'>})]");
    g_free(text);
}

TEST(PortalDescriptions, FollowTheInterfaceLanguage) {
    // The process id in the name keeps test programs running at the same time out of each other's
    // folder.
    auto home = fs::temp_directory_path() / ("vexo-portal-lang-" + std::to_string(::getpid()));
    fs::create_directories(home / "io.quorin.vexo");
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    // These three variables rank above LANG for the language of messages, so they are cleared to
    // let LANG decide.
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "zh_TW.UTF-8", 1);
    // No language file exists yet, so the language comes from LANG, where zh_TW means traditional
    // Chinese.
    EXPECT_EQ(localized_portal_descriptions()[0], "截圖 / 錄影");
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before the next line reads it. The stored choice then wins over LANG.
    std::ofstream(home / "io.quorin.vexo" / "language.json") << "\"fr\"";
    EXPECT_EQ(localized_portal_descriptions()[0], "Capturer");
    // A stored code that is no interface language is not an error: English descriptions come out
    // under an English LANG.
    std::ofstream(home / "io.quorin.vexo" / "language.json") << "\"xx\"";
    setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(localized_portal_descriptions()[0], "Capture");
    fs::remove_all(home);
}

// A results dictionary from its text form.
Variant results(const char* text) {
    GError* error = nullptr;
    // Giving the type lets the parser settle texts that do not show their own, and refuses
    // whatever is not a dictionary with string keys and variant values.
    GVariant* v = g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, &error);
    EXPECT_NE(v, nullptr) << (error ? error->message : "");
    // The error is set only when parsing failed, and then belongs to the caller.
    if (error) g_error_free(error);
    return adopt_variant(v);
}

// Writes the triggers in the order of the bindings, with a bar between them and a dash for none: a
// trigger on capture alone reads "Ctrl+Shift+A|-|-".
std::string triggers_of(const PortalShortcutStatus& s) {
    std::string out;
    for (const auto& b : s.bindings) out += (out.empty() ? "" : "|") + b.trigger.value_or("-");
    return out;
}

TEST(PortalBoundShortcuts, ReadAndAssigned) {
    // The triggers stand for capture, pause-resume and stop, in this order. An id that comes twice
    // gets no trigger, nor does one whose text is only white space, Unicode spaces included, but "
    // X " keeps its spaces. Unknown ids and triggers that are not strings are passed over. One
    // extra variant layer is accepted around an entry or a trigger, but not around the whole list.
    // An empty list passes with another element type, while a list that holds plain strings is
    // refused.
    struct Case {
        const char* answer;
        const char* triggers;  // nullptr: refused as invalid
    } cases[] = {
        {"{'shortcuts': <[('capture', {'trigger_description': <'Ctrl+Shift+A'>}), ('stop', @a{sv} {})]>}",
         "Ctrl+Shift+A|-|-"},
        {"{'shortcuts': <[('capture', {'trigger_description': <'A'>}), ('capture', {'trigger_description': <'B'>})]>}",
         "-|-|-"},
        {"{'shortcuts': <[('capture', {'trigger_description': <'   '>}), ('stop', {'trigger_description': <' X '>})]>}",
         "-|-| X "},
        {"{'shortcuts': <[('capture', {'trigger_description': <'\u00a0\u2003'>})]>}", "-|-|-"},
        {"{'shortcuts': <[('capture', {'trigger_description': <uint32 5>}), ('other', {'trigger_description': <'Y'>}),"
         " ('pause-resume', {'trigger_description': <<'P'>>, 'x': <1>})]>}",
         "-|P|-"},
        {"{'shortcuts': <@a(sa{sv}) []>}", "-|-|-"},
        {"{'shortcuts': <[<('stop', {'trigger_description': <'S'>})>]>}", "-|-|S"},
        {"{'shortcuts': <@as []>}", "-|-|-"},
        {"{'other': <1>}", nullptr},
        {"{'shortcuts': <'capture'>}", nullptr},
        {"{'shortcuts': <<[('capture', @a{sv} {})]>>}", nullptr},
        {"{'shortcuts': <['capture']>}", nullptr},
        {"{'shortcuts': <[('capture', 'x')]>}", nullptr},
    };
    for (const auto& c : cases) {
        Variant answer = results(c.answer);
        auto bound = read_bound_shortcuts(answer.get());
        // A refusal concerns the whole answer: no part of it is handed on.
        if (!c.triggers) {
            ASSERT_FALSE(bound.ok()) << c.answer;
            EXPECT_EQ(bound.error().display(), "Portal response was invalid");
            continue;
        }
        ASSERT_TRUE(bound.ok()) << c.answer;
        PortalShortcutStatus status{3, PortalSessionState::Checking, false, false, "io.quorin.vexo",
                                    portal_shortcut_specs()};
        // A leftover from an earlier answer. Most rows do not name pause-resume, so their dash in
        // the middle shows that assigning clears what the new answer leaves out.
        status.bindings[1].trigger = "stale";
        // Version 1 is below the 2 needed for configuring, so can_configure stays false here.
        assign_bound_triggers(status, bound.value(), 1);
        EXPECT_EQ(triggers_of(status), c.triggers) << c.answer;
        EXPECT_EQ(status.status, PortalSessionState::Active);
        EXPECT_TRUE(status.available);
        EXPECT_FALSE(status.can_configure);
        // Assigning does not raise the revision; the 3 given above is still there.
        EXPECT_EQ(status.revision, 3u);
    }
    PortalShortcutStatus status{0, PortalSessionState::Ready, false, false, "io.quorin.vexo", portal_shortcut_specs()};
    // One status goes through all the versions, and can_configure turns true from version 2 on.
    for (std::uint32_t version : {0u, 1u, 2u, 3u}) {
        assign_bound_triggers(status, {}, version);
        EXPECT_EQ(status.can_configure, version >= 2) << version;
    }
}

// Replies, signal bodies and dictionary look-ups hand over full references, built values are
// floating: either way the adopted reference is the only one, so reading an answer and dropping
// it frees it (the answer's bytes are released only once every value taken from it is gone).
TEST(PortalVariants, AReadAnswerIsFreedWithItsLastReference) {
    // Static, so that the release callback, a lambda that captures nothing and can thus serve as a
    // C function pointer, is able to reach it.
    static int freed;
    freed = 0;
    // Builds a variant over bytes that the test owns, with a callback that runs when those bytes
    // are released. The value comes back floating, as a newly built one does.
    auto serialised = [](const char* text) {
        GVariant* parsed = g_variant_parse(nullptr, text, nullptr, nullptr, nullptr);
        // Eight bytes is the strictest alignment a serialised GVariant asks for, and
        // g_variant_store requires a buffer aligned for its type.
        alignas(8) static char buffers[4][256];
        static int next = 0;
        // Each call takes the next buffer, because the variant reads its bytes in place; three
        // calls use three of the four.
        char* data = buffers[next++];
        EXPECT_LE(g_variant_get_size(parsed), sizeof buffers[0]);
        g_variant_store(parsed, data);
        GVariant* copy = g_variant_new_from_data(g_variant_get_type(parsed), data, g_variant_get_size(parsed), TRUE,
                                                 [](gpointer) { ++freed; }, nullptr);
        // The parsed value has been copied out by now and its reference belongs to this function,
        // so it is dropped here.
        g_variant_unref(parsed);
        return copy;
    };
    const char* answer = "{'shortcuts': <[('capture', {'trigger_description': <'A'>}), ('stop', @a{sv} {})]>}";
    { Variant floating = adopt_variant(serialised("'abc'")); }
    // Adopting a floating value has to make that one reference its own; with an additional
    // reference the count would still be 0.
    EXPECT_EQ(freed, 1);
    { Variant full = adopt_variant(g_variant_ref_sink(serialised("'abc'"))); }
    // Here the reference is already full, and adopting must take it over without adding another.
    EXPECT_EQ(freed, 2);
    {
        Variant dict = adopt_variant(g_variant_ref_sink(serialised(answer)));
        // The entries read are declared after the dictionary and so are destroyed before it; both
        // are gone at the closing brace.
        auto bound = read_bound_shortcuts(dict.get());
        ASSERT_TRUE(bound.ok());
        // The entry for stop counts as bound although it has no trigger.
        EXPECT_EQ(bound.value().size(), 2u);
    }
    // A reference kept by the reader, on the list or on one of its entries, would hold the bytes
    // and leave the count at 2.
    EXPECT_EQ(freed, 3);
}

class PortalSwitchFile : public ::testing::Test {
protected:
    // Only the path is made up here, so the first write has to create the folder. Its parent
    // carries the process id and is what the clean-up removes, with everything below it.
    fs::path folder = fs::temp_directory_path() / ("vexo-portal-switch-" + std::to_string(::getpid())) / "io.quorin.vexo";
    void TearDown() override { fs::remove_all(folder.parent_path()); }
    // Binary mode and a read of the whole file, so the final newline is compared too. A file that
    // is not there reads as empty.
    std::string read() {
        std::ifstream in(folder / "portal-shortcuts.txt", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(PortalSwitchFile, WrittenWholeAndReadStrictly) {
    ASSERT_TRUE(write_portal_shortcuts_file(folder, true).ok());  // creates the folder
    EXPECT_EQ(read(), "enabled\n");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "portal-shortcuts.txt").c_str(), &info), 0);
    // The mask leaves the permission bits: the owner may read and write, and nobody else has
    // access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(read_portal_shortcuts_file(folder));
    ASSERT_TRUE(write_portal_shortcuts_file(folder, false).ok());
    EXPECT_EQ(read(), "disabled\n");
    EXPECT_FALSE(read_portal_shortcuts_file(folder));
    // Only the exact text "enabled" with one newline switches the shortcuts on; any of these near
    // misses reads as off.
    for (std::string_view content : {"enabled", "enabled\r\n", "ENABLED\n", "enabled \n", "", "enabled\n\n"}) {
        std::ofstream(folder / "portal-shortcuts.txt", std::ios::binary) << content;
        EXPECT_FALSE(read_portal_shortcuts_file(folder)) << content;
    }
    // Writing must not leave a helper file beside the switch file.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename(), "portal-shortcuts.txt");
    // Reading has no error to give: without a folder, or with a missing one, the switch is off.
    // Writing without a folder does report a failure.
    EXPECT_FALSE(read_portal_shortcuts_file(std::nullopt));
    EXPECT_FALSE(read_portal_shortcuts_file(folder / "missing"));
    EXPECT_FALSE(write_portal_shortcuts_file(std::nullopt, true).ok());
}

TEST_F(PortalSwitchFile, AFailedWriteLeavesNothingBehind) {
    // A folder that is not empty stands where the file should go. It cannot be replaced by a file,
    // so the write fails for every user, root included.
    fs::create_directories(folder / "portal-shortcuts.txt" / "inside");
    auto written = write_portal_shortcuts_file(folder, true);
    ASSERT_FALSE(written.ok());
    EXPECT_FALSE(written.error().empty());
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    // The one entry is the folder made above; anything more would be left over from the failed
    // write.
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(read_portal_shortcuts_file(folder));
    // A folder without write permission (which binds every user but root).
    if (::geteuid() == 0) return;
    // This has to come before the permissions are taken away, since removing an entry needs write
    // permission on its folder.
    fs::remove_all(folder / "portal-shortcuts.txt");
    // Mode 0500 lets the owner list and enter the folder but create nothing in it.
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    EXPECT_FALSE(write_portal_shortcuts_file(folder, true).ok());
    ::chmod(folder.c_str(), 0700);
    // Neither a switch file nor a helper file was left by the refused write.
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace vexo::portal
