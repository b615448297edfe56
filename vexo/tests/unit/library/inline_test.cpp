// The commands the dispatcher runs inline (favourite, retry, the copy refusals that need no
// desktop), and the thumbnail forgets of the workers that delete or replace item files.
#include "vexo/src/serving/protocol_store.h"

#include <future>

#include "vexo/tests/unit/library/harness.h"

namespace vexo::test {
namespace {

using core::CaptureAsset;

// Only the signature of a PNG. The harness passes the item's size itself when adding, so these
// tests need no picture that decodes.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);
// A well-formed id that no item has, so a refusal concerns the search and not the parsing.
constexpr std::string_view kUnknown = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})";

std::string id_arg(const CaptureAsset& a) { return "{\"id\":" + quoted(a.id) + "}"; }
// Takes the id as text, so that a test can also send forms a Uuid would not print, such as braces,
// capitals or plain nonsense.
std::string favorite_arg(std::string id, bool on) {
    return "{\"id\":\"" + id + "\",\"favorite\":" + (on ? "true" : "false") + "}";
}

// Each test gets a new folder and a new library, so changes to the marker or the availability do
// not reach the next one.
class InlineCommands : public ::testing::Test {
protected:
    // Has to stand before `app`: members are destroyed in reverse order, so the application ends
    // before its folder is deleted.
    TempDir dir;
    LibraryApp app{dir.path};

    // Reads the flag from the list in memory. An id that is not there fails the test, so the false
    // returned then cannot pass for a real answer.
    bool favourite(const core::Uuid& id) {
        for (const CaptureAsset& a : app.items())
            if (a.id == id) return a.is_favorite;
        ADD_FAILURE() << "no item " << id.to_string();
        return false;
    }
    // Makes the open library fail its guard: its marker no longer names it.
    std::string break_marker() {
        fs::path marker = app.root() / ".vexo-library.json";
        // Read before the removal and returned, so that a test can write the same marker back and
        // reconnect the library.
        std::string kept = read_file(marker);
        fs::remove(marker);
        return kept;
    }
    // Registers the store before asking for it, so any helper may be the first to need it.
    // cache(), cached() and the lock test rely on getting the same store here.
    protocol::ProtocolStore& store() {
        (void)app.app().manage<protocol::ProtocolStore>();
        return *app.app().state<protocol::ProtocolStore>();
    }
    // Puts three arbitrary bytes under the item's key, which is enough to see whether a command
    // forgets the entry; nothing is rendered.
    void cache(const core::Uuid& id) {
        std::lock_guard lock(store().thumbnails_mutex);
        store().thumbnails.store(protocol::thumbnail_key(id), protocol::Bytes{1, 2, 3});
    }
    bool cached(const core::Uuid& id) {
        std::lock_guard lock(store().thumbnails_mutex);
        return store().thumbnails.cached(protocol::thumbnail_key(id)).has_value();
    }
};

TEST_F(InlineCommands, SetFavoriteFindsAnyIdFormAndWritesOrRefuses) {
    auto a = app.add(kPng);
    // Moves the mark of events() past whatever has been logged, so that the list compared below
    // holds only the favourite calls.
    app.events();
    std::string upper = a.id.to_string();
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The id in capitals and braces has to find the same item as its usual form.
    app.ok("set_favorite", favorite_arg("{" + upper + "}", true));
    EXPECT_TRUE(favourite(a.id));
    app.ok("set_favorite", favorite_arg(a.id.to_string(), true));  // same value: still written and announced
    app.ok("set_favorite", favorite_arg(a.id.to_string(), false), "toast");
    EXPECT_FALSE(favourite(a.id));
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed", "library-changed", "library-changed"}));
    app.expect_index_matches_memory();

    // Three refusals that must stay apart: an id that parses but is unknown, text that is no id,
    // and a missing argument.
    EXPECT_EQ(app.refused("set_favorite", favorite_arg("0f8fad5b-d9cb-469f-a165-70867728950e", true)), "asset not found");
    EXPECT_EQ(app.refused("set_favorite", favorite_arg("nope", true)), "invalid character: found `n` at 0");
    EXPECT_EQ(app.refused("set_favorite", "{\"id\":" + quoted(a.id) + "}"),
              "invalid args `favorite` for command `set_favorite`: command set_favorite missing required key favorite");
    EXPECT_TRUE(app.events().empty()) << "a refused favourite announces nothing";

    // A failed index write puts the item back as it was.
    fs::permissions(app.root(), fs::perms::owner_write, fs::perm_options::remove);
    // Uses call(), which judges nothing, because the outcome depends on the user: root can write
    // to the folder regardless. The permission is given back before the checks, so the steps after
    // them find a folder they can write to.
    auto refused = app.call("set_favorite", favorite_arg(a.id.to_string(), true));
    fs::permissions(app.root(), fs::perms::owner_write, fs::perm_options::add);
    if (::geteuid() != 0) {
        EXPECT_FALSE(refused->ok());
        // The flag was false before the attempt to set it, so false here means the change in
        // memory was undone.
        EXPECT_FALSE(favourite(a.id));
        app.expect_index_matches_memory();
    }

    break_marker();
    EXPECT_EQ(app.refused("set_favorite", favorite_arg(a.id.to_string(), true)), "library storage is unavailable");
    {
        std::lock_guard lock(app.library().mutex);
        app.library().handle.availability = core::LibraryAvailability::Migrating;
    }
    // The marker is still missing at this point, so the new text shows that a move in progress is
    // reported ahead of it.
    EXPECT_EQ(app.refused("set_favorite", favorite_arg(a.id.to_string(), true)), "library storage is being moved");
}

TEST_F(InlineCommands, RetryLibraryReconnectsAndEmptiesTheThumbnailCache) {
    auto a = app.add(kPng);
    cache(a.id);
    app.events();
    // The command needs no arguments: it takes a null body here and an empty object further down.
    std::string status = app.ok("retry_library", "null");
    EXPECT_NE(status.find("\"availability\":\"ready\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"isDefault\":true"), std::string::npos) << status;
    EXPECT_FALSE(cached(a.id)) << "emptied also while the library had been ready";
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed"}));

    std::string marker = break_marker();
    // The library is unusable from here until its marker is back and a retry has succeeded.
    EXPECT_EQ(app.refused("set_favorite", favorite_arg(a.id.to_string(), true)), "library storage is unavailable");
    std::string refusal = app.refused("retry_library", "{}");
    EXPECT_EQ(refusal, "No such file or directory") << "the reopening's own text";
    EXPECT_TRUE(app.events().empty()) << "a failed retry announces nothing";

    // The very text that was removed goes back, so the reopened library matches its marker again.
    write_file(app.root() / ".vexo-library.json", marker);
    status = app.ok("retry_library", "{}");
    EXPECT_NE(status.find("\"availability\":\"ready\""), std::string::npos) << status;
    app.ok("set_favorite", favorite_arg(a.id.to_string(), true));
    EXPECT_TRUE(favourite(a.id));

    {
        std::lock_guard lock(app.library().mutex);
        app.library().handle.availability = core::LibraryAvailability::Migrating;
    }
    EXPECT_EQ(app.refused("retry_library", "{}"), "library storage is being moved");
}

TEST_F(InlineCommands, WorkersThatRemoveOrReplaceFilesForgetOnlyTheirThumbnails) {
    // All three items hold the same bytes, so only their ids can keep their thumbnails apart.
    auto a = app.add(kPng), b = app.add(kPng), c = app.add(kPng);
    for (const auto* item : {&a, &b, &c}) cache(item->id);
    app.ok("permanently_delete", id_arg(a));
    EXPECT_FALSE(cached(a.id));
    EXPECT_TRUE(cached(b.id) && cached(c.id));

    // This command is for items whose file is already gone, so the file is deleted behind the
    // library's back first.
    fs::remove(app.assets() / b.filename);
    app.ok("remove_missing_asset", id_arg(b));
    EXPECT_FALSE(cached(b.id));
    EXPECT_TRUE(cached(c.id));

    app.ok("rename_asset", "{\"id\":" + quoted(c.id) + ",\"title\":\"Renamed\"}");
    EXPECT_TRUE(cached(c.id)) << "a rename keeps the same picture";
    app.ok("move_to_trash", id_arg(c));
    app.ok("empty_trash", "{}");
    EXPECT_FALSE(cached(c.id));
}

TEST_F(InlineCommands, FileChangingWorkersWaitForTheSchemesAssetLock) {
    auto a = app.add(kPng), b = app.add(kPng), c = app.add(kPng);
    fs::remove(app.assets() / c.filename);
    // Each command gets an item of its own, so none depends on what an earlier one did; the third
    // needs its file missing, hence the removal above.
    const std::pair<std::string, std::string> calls[] = {
        {"rename_asset", "{\"id\":" + quoted(a.id) + ",\"title\":\"Later\"}"},
        {"permanently_delete", id_arg(b)},
        {"remove_missing_asset", id_arg(c)},
    };
    for (const auto& [command, args] : calls) {
        SCOPED_TRACE(command);
        std::unique_lock held(store().asset_lock);  // as a thumbnail render does
        // The call blocks until the answer comes, so it runs on a second thread; made on this one,
        // which holds the lock, it would never return. The init-captures are there because a
        // lambda cannot portably capture structured bindings by name.
        auto answer = std::async(std::launch::async, [&, command = command, args = args] { return app.call(command, args); });
        // A timeout is the wanted result: after 200 ms the command must still be waiting. Once the
        // lock is released, it has to finish and succeed.
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
            << "the worker went ahead while a file was being served";
        held.unlock();
        EXPECT_TRUE(answer.get()->ok());
    }
    // Only the renamed item is left of the three, and its file has taken the new title as its
    // name.
    EXPECT_EQ(app.items().size(), 1u);
    EXPECT_TRUE(fs::exists(app.assets() / "Later.png"));
}

TEST_F(InlineCommands, CopyRefusalsComeBeforeTheClipboard) {
    auto a = app.add(kPng);
    auto clip = app.add("\0\0\0\x18" "ftypisom", core::AssetKind::Video, "mp4");
    app.events();
    for (std::string command : {"copy_asset", "copy_asset_file"}) {
        SCOPED_TRACE(command);
        // Both refusals need only the id, so they have to come before the clipboard is asked;
        // otherwise its sentence would be the answer.
        EXPECT_EQ(app.refused(command, std::string(kUnknown)), "The capture could not be found.");
        EXPECT_EQ(app.refused(command, R"({"id":"x"})"), "invalid character: found `x` at 0");
        // No desktop in this suite: the clipboard's own sentence is the answer.
        EXPECT_EQ(app.refused(command, id_arg(clip)), "The desktop clipboard is not available.");
    }
    EXPECT_EQ(app.refused("copy_asset", id_arg(a)), "The desktop clipboard is not available.");
    EXPECT_EQ(app.refused("paste_clipboard_image", "{}"), "The desktop clipboard is not available.");
    EXPECT_EQ(app.refused("paste_clipboard_image", "{}", "toast"), "This command is unavailable from this window.");
    fs::remove(app.assets() / a.filename);
    // The same call answered with the clipboard's sentence while the file was there, which shows
    // that the file is checked first.
    EXPECT_EQ(app.refused("copy_asset", id_arg(a)), "the asset file is missing");
    EXPECT_EQ(app.refused("reveal_asset", id_arg(a)), "the asset file is missing");
    EXPECT_EQ(app.refused("reveal_asset", std::string(kUnknown)), "The capture could not be found.");
    EXPECT_TRUE(app.events().empty());

    break_marker();
    for (std::string command : {"copy_asset", "copy_asset_file", "reveal_asset"})
        EXPECT_EQ(app.refused(command, id_arg(clip)), "library storage is unavailable") << command;
    EXPECT_EQ(app.refused("reveal_library", "{}"), "library storage is unavailable");
}

}  // namespace
}  // namespace vexo::test
