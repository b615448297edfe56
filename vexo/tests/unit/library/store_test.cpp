/*
 * Exercises the on-disk life of a library: first start, the stored location record, the marker,
 * the index file, the guard in front of commands, and the moves between folders. Some tests start
 * a whole LibraryApp on a temporary folder and send it commands, while others call the core
 * functions directly on files written by hand. Two files must agree for a library to be ready: the
 * marker inside the library folder and library-location.json in the config folder, both carrying a
 * library id and a generation. Tests therefore damage or swap one of them and then look at the
 * handle's availability or the exact error text. Tests that touch the app's handle directly hold
 * the library mutex while doing so.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vexo/src/util/atomic_write.h"
#include "vexo/src/library/library_location.h"
#include "vexo/tests/unit/library/harness.h"

namespace vexo::test {
namespace {

using core::LibraryAvailability;
using core::Uuid;

// Directory iteration has no defined order, so the names are sorted to compare against a fixed
// list. The sort is bytewise, which puts dot files first, then capitals, then lower case:
// "Thumbnails" comes before "library.json".
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Starts the app on an empty folder and pins everything that start leaves behind, so a new file or
// folder in the layout has to be added to the list here too.
TEST(LibraryStartup, FirstStartCreatesTheDefaultLibraryWithANewIdentity) {
    TempDir dir;
    LibraryApp app(dir.path);
    fs::path root = dir.path / "data" / "vexo";
    EXPECT_EQ(app.root(), root);
    EXPECT_EQ(listing(root), (std::vector<std::string>{".vexo-library.json", ".vexo-library.lock", "Annotations", "Assets",
                                                        "Thumbnails", "library.json"}));
    // A new index is the bare two characters, without the line breaks and indents that a filled
    // index gets.
    EXPECT_EQ(read_file(root / "library.json"), "[]");

    auto marker = core::parse_library_marker(read_file(root / ".vexo-library.json"));
    ASSERT_TRUE(marker.ok());
    EXPECT_EQ(marker.value().schema_version, 2u);
    // The two ids answer different questions, which library this is and which state of it, so one
    // value must not serve for both.
    EXPECT_NE(marker.value().library_id, marker.value().generation);
    std::string location = read_file(app.paths().config_folder / "library-location.json");
    // The record is compared byte for byte: two-space indent, this key order and no newline at the
    // end. It must name the same id and generation as the marker just read.
    EXPECT_EQ(location, "{\n  \"schemaVersion\": 2,\n  \"libraryId\": \"" + marker.value().library_id.to_string() +
                            "\",\n  \"generation\": \"" + marker.value().generation.to_string() + "\",\n  \"root\": \"" +
                            root.string() + "\"\n}");
    EXPECT_EQ(app.ok("get_library_status", "{}"), R"({"locationLabel":"Default","isDefault":true,"availability":"ready"})");
}

// Runs three starts over the same folders, each in its own block so that the app is destroyed
// before the files are rewritten for the next one.
TEST(LibraryStartup, StoredLocationsAndLegacyMarkers) {
    TempDir dir;
    Uuid id, generation;
    {
        // The first start only serves to make a real library whose id and generation the later
        // steps can compare with.
        LibraryApp first(dir.path);
        id = first.library().handle.library_id;
        generation = first.library().handle.generation;
    }
    fs::path config = dir.path / "config" / "io.quorin.vexo";
    fs::path root = dir.path / "data" / "vexo";
    // A schema-1 marker and location: the identity is kept, a generation is made and written back.
    write_file(root / ".vexo-library.json", "{\"schemaVersion\":1,\"libraryId\":\"" + id.to_string() + "\"}");
    // Both files go back to schema 1 together, and neither of them now holds a generation.
    write_file(config / "library-location.json",
               "{\"schemaVersion\":1,\"libraryId\":\"" + id.to_string() + "\",\"root\":\"" + root.string() + "\"}");
    {
        LibraryApp second(dir.path);
        EXPECT_EQ(second.library().handle.availability, LibraryAvailability::Ready);
        EXPECT_EQ(second.library().handle.library_id, id);
        // The old generation exists nowhere on disk any more, so the second start can only make a
        // fresh one, while the id is read back unchanged.
        EXPECT_NE(second.library().handle.generation, generation);
        // The upgrade has to reach both files. If only one held the new generation, marker and
        // location would disagree at the next look.
        auto marker = core::parse_library_marker(read_file(root / ".vexo-library.json"));
        ASSERT_TRUE(marker.ok());
        EXPECT_EQ(marker.value().generation, second.library().handle.generation);
        auto stored = core::parse_library_location(read_file(config / "library-location.json"));
        EXPECT_EQ(stored.value().schema_version, 2u);
        EXPECT_EQ(stored.value().generation, second.library().handle.generation);
    }
    // A location on a folder that is gone: the program starts with the library unavailable.
    std::string gone = "{\"schemaVersion\":2,\"libraryId\":\"" + id.to_string() + "\",\"generation\":\"" +
                       generation.to_string() + "\",\"root\":\"/nonexistent/Vexo Library\"}";
    // The default folder still holds a working library at this point, which makes the next checks
    // meaningful: the start must not fall back to it.
    write_file(config / "library-location.json", gone);
    {
        LibraryApp third(dir.path);
        EXPECT_EQ(third.library().handle.availability, LibraryAvailability::Unavailable);
        // The handle keeps the missing path, so the user's choice is not lost while the folder is
        // away.
        EXPECT_EQ(third.library().handle.root, "/nonexistent/Vexo Library");
        // The label is the name of the folder holding "Vexo Library", here "nonexistent". Asking
        // for the status succeeds even though the library cannot be used.
        EXPECT_EQ(third.ok("get_library_status", "{}"),
                  R"({"locationLabel":"nonexistent","isDefault":false,"availability":"unavailable"})");
        // The refusal is about storage and not about an unknown asset, so availability is settled
        // before the id matters.
        EXPECT_EQ(third.refused("get_asset", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"),
                  "library storage is unavailable");
    }
}

// A bad location record must give an error and not a new default library, which would hide the one
// the user had.
TEST(LibraryStartup, BadLocationRecordsStopStartUp) {
    struct Case {
        std::string text, error;
    };
    const std::string id = "\"0f8fad5b-d9cb-469f-a165-70867728950e\"";
    // The first two texts fail while being parsed and report the parser's reason. The last two are
    // well formed but break a rule, a root that is not absolute and a schema above 2, and get the
    // general refusal.
    const Case cases[] = {
        {"{\"schemaVersion\":2,\"libraryId\":" + id + ",\"generation\":" + id + ",\"root\":\"/x\",\"extra\":1}",
         "library location configuration is invalid: unknown field `extra`"},
        {"7", "library location configuration is invalid: invalid type: integer `7`, expected struct StoredLibraryLocation"},
        {"{\"schemaVersion\":2,\"libraryId\":" + id + ",\"generation\":" + id + ",\"root\":\"relative\"}",
         "the selected folder is not a Vexo library"},
        {"{\"schemaVersion\":3,\"libraryId\":" + id + ",\"generation\":" + id + ",\"root\":\"/x\"}",
         "the selected folder is not a Vexo library"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::path config = dir.path / "config" / "io.quorin.vexo";
        fs::create_directories(config);
        write_file(config / "library-location.json", c.text);
        // Calls the loader without an app, so the error arrives as a value that can be read here.
        auto handle = core::load_library_handle(config, dir.path / "data" / "vexo");
        ASSERT_FALSE(handle.ok()) << c.text;
        // Only the start of the message is compared, so a parser may add further detail after it.
        // A message shorter than the expected text still fails the comparison, since substr then
        // returns all of it.
        EXPECT_EQ(handle.error().message().substr(0, c.error.size()), c.error) << c.text;
    }
    TempDir dir;
    fs::path config = dir.path / "config";
    fs::create_directories(config);
    write_file(dir.path / "real.json", "{}");
    // A link in place of the record is refused with the general message and not with the
    // "configuration is invalid" text that malformed records get above.
    fs::create_symlink(dir.path / "real.json", config / "library-location.json");
    auto linked = core::load_library_handle(config, dir.path / "data" / "vexo");
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().message(), "the selected folder is not a Vexo library");
}

// Covers two ways an existing library folder can be unfit to open: an index whose entries break
// the naming rules, and a folder in the layout that is not a real directory.
TEST(LibraryStore, OpeningRefusesBadIndexesAndDamagedLayouts) {
    struct Case {
        std::string index, error;
    };
    // Builds one index entry in which only name and id vary. The name goes into the JSON
    // unescaped, so the caller must escape it: "a\\\\b.png" in C++ is a\\b.png in the file and
    // a\b.png once parsed.
    auto item = [](std::string name, std::string id) {
        return "{\"createdAt\":1,\"filename\":\"" + name + "\",\"id\":\"" + id +
               "\",\"isFavorite\":false,\"kind\":\"image\",\"pixelHeight\":1,\"pixelWidth\":1}";
    };
    // The ids differ in their first digit only, and are written in capitals as the index itself
    // stores them.
    const std::string a = "0F8FAD5B-D9CB-469F-A165-70867728950E", b = "1F8FAD5B-D9CB-469F-A165-70867728950E";
    // "Shot.png" and "shot.PNG" have different ids and still count as duplicates, so names are
    // compared without regard to case. The second row turns it round, with different names under
    // one id. The others cover empty names, "..", both kinds of slash, and broken JSON.
    const Case cases[] = {
        {"[" + item("Shot.png", a) + "," + item("shot.PNG", b) + "]", "library index contains duplicate asset ids or filenames"},
        {"[" + item("x.png", a) + "," + item("y.png", a) + "]", "library index contains duplicate asset ids or filenames"},
        {"[" + item("", a) + "]", "invalid filename"},
        {"[" + item("..", a) + "]", "invalid filename"},
        {"[" + item("a/b.png", a) + "]", "invalid filename"},
        {"[" + item("a\\\\b.png", a) + "]", "invalid filename"},
        {"[1", "library index is corrupted: "},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Opening with true lays out a complete library first, so the later open with false has
        // only the replaced index left to object to.
        ASSERT_TRUE(core::open_library_root(dir.path, true).ok());
        write_file(dir.path / "library.json", c.index);
        auto opened = core::open_library_root(dir.path, false);
        ASSERT_FALSE(opened.ok()) << c.index;
        EXPECT_EQ(opened.error().message().substr(0, c.error.size()), c.error) << c.index;
    }

    TempDir dir;
    auto lib = core::open_library_root(dir.path, true);
    ASSERT_TRUE(lib.ok());
    // This folder is not part of what creation lays out, which agrees with the list checked after
    // the first start.
    EXPECT_FALSE(fs::exists(dir.path / "VideoProjects"));
    fs::rename(dir.path / "Assets", dir.path / "Elsewhere");
    // The link leads to the genuine Assets folder with its contents intact, so following it would
    // find nothing wrong. The refusal shows that the entry itself is examined.
    fs::create_directory_symlink(dir.path / "Elsewhere", dir.path / "Assets");
    // The same damage is caught on a library that is already open and, below, on a fresh open.
    EXPECT_EQ(core::verify_library_layout(lib.value()).error().message(), "io error: library path is not a regular directory");
    EXPECT_EQ(core::open_library_root(dir.path, false).error().message(), "io error: library path is not a regular directory");
}

// Pins the index format and file mode, then the edge cases of the atomic write that the index and
// other files depend on.
TEST(LibraryStore, IndexBytesAndAtomicWrites) {
    TempDir dir;
    LibraryApp app(dir.path);
    // These eight bytes are just the PNG signature. The expected index below gives the item a size
    // of 4 by 3 pixels.
    auto item = app.add("\x89PNG\r\n\x1a\n");
    std::string bytes = read_file(app.root() / "library.json");
    std::string id = item.id.to_string();
    // The index stores ids in capitals, unlike the marker and location record, which are compared
    // with to_string as it stands.
    std::transform(id.begin(), id.end(), id.begin(), ::toupper);
    // Keys are in alphabetical order and the file ends at the bracket without a newline. The time
    // goes through format_real, so the expected number is spelled by the same formatter instead of
    // being rounded here.
    EXPECT_EQ(bytes, "[\n  {\n    \"createdAt\": " + json::format_real(item.created_at) + ",\n    \"filename\": \"" +
                         item.filename + "\",\n    \"id\": \"" + id +
                         "\",\n    \"isFavorite\": false,\n    \"kind\": \"image\",\n    \"pixelHeight\": 3,\n"
                         "    \"pixelWidth\": 4\n  }\n]");
    struct stat st{};
    ASSERT_EQ(::stat((app.root() / "library.json").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    fs::path target = dir.path / "empty";
    // Empty content is a valid write and yields a file of zero bytes, not an error or a missing
    // file.
    ASSERT_TRUE(core::atomic_write_file(target, "").ok());
    EXPECT_EQ(fs::file_size(target), 0u);
    // The path "/" has no last component that could name a file, so it is refused as a name and
    // not as an I/O failure.
    EXPECT_EQ(core::atomic_write_file("/", "x").error().message(), "invalid filename");
    // The parent folder is not created on the way; its absence comes back as the system's error.
    auto missing = core::atomic_write_file(dir.path / "no-folder" / "f", "x");
    ASSERT_FALSE(missing.ok());
    // The temporary's name is not the user's to see.
    EXPECT_EQ(missing.error().message(), "io error: No such file or directory");
}

// Swaps the marker under a running app. The library id stays the same and only the generation
// changes, which is enough to count as another library.
TEST(LibraryStore, TheGuardMakesAReplacedLibraryUnavailableUntilReconnected) {
    TempDir dir;
    LibraryApp app(dir.path);
    auto item = app.add("\x89PNG\r\n\x1a\n");
    fs::path marker = app.root() / ".vexo-library.json";
    std::string original = read_file(marker);
    auto parsed = core::parse_library_marker(original).value();
    write_file(marker, core::library_marker_bytes(parsed.library_id, records::random_uuid()));
    // Asking for the status already compares the marker, so this call is what turns the library
    // unavailable.
    EXPECT_EQ(app.ok("get_library_status", "{}"), R"({"locationLabel":"Default","isDefault":true,"availability":"unavailable"})");
    // Sticky: putting the marker back does not bring the library back by itself.
    write_file(marker, original);
    EXPECT_EQ(app.refused("move_to_trash", "{\"id\":" + quoted(item.id) + "}"), "library storage is unavailable");
    // This command reports the unavailable library as an ordinary answer, where the move to trash
    // above fails with an error.
    EXPECT_EQ(app.ok("get_asset_availability", "{\"id\":" + quoted(item.id) + "}"), R"({"status":"libraryUnavailable"})");
    {
        // The handle is changed only under the library's mutex, and the block ends before the next
        // command is sent.
        std::lock_guard lock(app.library().mutex);
        ASSERT_TRUE(core::reconnect_library(app.library().handle).ok());
    }
    EXPECT_EQ(app.ok("get_asset_availability", "{\"id\":" + quoted(item.id) + "}"), R"({"status":"ready"})");

    // A schema-1 marker never passes the guard.
    write_file(marker, "{\"schemaVersion\":1,\"libraryId\":\"" + parsed.library_id.to_string() + "\"}");
    // The id in this marker is right, but it has no generation to compare with the handle's, so it
    // cannot show that the library is the same one.
    EXPECT_EQ(app.refused("get_asset", "{\"id\":" + quoted(item.id) + "}"), "library storage is unavailable");
    {
        std::lock_guard lock(app.library().mutex);
        // The state is set by hand to stand for a move in progress. The marker on disk is still
        // the schema-1 one, yet the next refusal speaks of a move, so this state is reported ahead
        // of what the marker says.
        app.library().handle.availability = LibraryAvailability::Migrating;
    }
    EXPECT_EQ(app.refused("get_asset", "{\"id\":" + quoted(item.id) + "}"), "library storage is being moved");
    EXPECT_EQ(app.ok("get_asset_availability", "{\"id\":" + quoted(item.id) + "}"), R"({"status":"libraryUnavailable"})");
}

// The guard drops the library only for what says it is gone or replaced; a look that fails for a
// passing reason (here: no descriptor left) fails that one call and the library stays.
TEST(LibraryStore, TheGuardDropsTheLibraryOnlyWhenItIsGoneOrReplaced) {
    TempDir dir;
    LibraryApp app(dir.path);
    auto item = app.add("\x89PNG\r\n\x1a\n");
    const std::string get = "{\"id\":" + quoted(item.id) + "}";
    {
        // The lock covers the whole time with the lowered limit, and the handle is also read under
        // it at the end.
        std::lock_guard lock(app.library().mutex);
        struct rlimit kept{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &kept), 0);
        // dup returns the lowest free descriptor number, and closing it at once leaves that number
        // free. If 0 to 6 are open, lowest is 7, and a limit of 7 allows no number above 6, so the
        // next open fails while the open ones keep working.
        const int lowest = ::dup(0);
        ::close(lowest);
        struct rlimit none = kept;
        none.rlim_cur = rlim_t(lowest);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
        // The limit is put back directly after this call and before any check, because a failed
        // ASSERT returns from the test and would leave the process unable to open files.
        auto borrowed = core::borrow_available_library(app.library().handle);
        ::setrlimit(RLIMIT_NOFILE, &kept);
        ASSERT_FALSE(borrowed.ok());
        // The system's error code has to survive into the result, since it tells a passing
        // shortage from a library that is gone.
        EXPECT_EQ(borrowed.error().io.code, EMFILE) << borrowed.error().message();
        EXPECT_EQ(app.library().handle.availability, LibraryAvailability::Ready);
    }
    // The same library serves a command again without a reconnect, which proves that nothing was
    // dropped.
    app.ok("get_asset", get);

    // Gone: the marker removed, or the folder made unreadable.
    const fs::path marker = app.root() / ".vexo-library.json";
    // Kept so that the identical marker can be written back; reconnecting needs the id and
    // generation the handle knows.
    const std::string original = read_file(marker);
    fs::remove(marker);
    EXPECT_EQ(app.refused("get_asset", get), "library storage is unavailable");
    write_file(marker, original);
    {
        std::lock_guard lock(app.library().mutex);
        ASSERT_TRUE(core::reconnect_library(app.library().handle).ok());
    }
    app.ok("get_asset", get);
}

// Separates two levels of refusal: text that cannot be read as a marker at all, and a marker that
// reads well but whose fields do not fit its schema version.
TEST(LibraryMarker, ReadingIsStrict) {
    const std::string id = "\"0f8fad5b-d9cb-469f-a165-70867728950e\"";
    struct Case {
        std::string text;
        bool parses, valid;
    };
    // Schema 2 requires a generation, schema 1 must not have one, and schema 3 is not accepted
    // even with both ids. An unknown field or text after the closing brace already fails the
    // reading.
    const Case cases[] = {
        {"{\"schemaVersion\":2,\"libraryId\":" + id + ",\"generation\":" + id + "}", true, true},
        {"{\"schemaVersion\":1,\"libraryId\":" + id + "}", true, true},
        {"{\"schemaVersion\":1,\"libraryId\":" + id + ",\"generation\":" + id + "}", true, false},
        {"{\"schemaVersion\":2,\"libraryId\":" + id + "}", true, false},
        {"{\"schemaVersion\":3,\"libraryId\":" + id + ",\"generation\":" + id + "}", true, false},
        {"{\"schemaVersion\":2,\"libraryId\":" + id + ",\"generation\":" + id + ",\"x\":1}", false, false},
        {"{\"schemaVersion\":2,\"libraryId\":" + id + ",\"generation\":" + id + "} x", false, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir.path / ".vexo-library.json", c.text);
        auto m = core::read_library_marker(dir.path);
        EXPECT_EQ(m.ok(), c.parses) << c.text;
        if (!m.ok()) EXPECT_EQ(m.error().kind, records::LibraryLocationError::Kind::InvalidMarker) << c.text;
        if (m.ok()) EXPECT_EQ(core::marker_is_valid(m.value()), c.valid) << c.text;
    }
    TempDir dir;
    // With no marker file the error is Io, distinct from a file that is there with bad content.
    EXPECT_EQ(core::read_library_marker(dir.path).error().kind, records::LibraryLocationError::Kind::Io);
    write_file(dir.path / "real.json", cases[0].text);
    // The link points to a text that passed as the first case, so only its being a link can cause
    // the refusal.
    fs::create_symlink(dir.path / "real.json", dir.path / ".vexo-library.json");
    EXPECT_EQ(core::read_library_marker(dir.path).error().kind, records::LibraryLocationError::Kind::InvalidLibrary);
    std::string written = core::library_marker_bytes(records::random_uuid(), records::random_uuid());
    EXPECT_EQ(written.back(), '}');
}

// Follows a library folder from the user's pick to the commit: resolving the pick, naming it,
// checking its identity, and refusing an outdated commit.
TEST(LibraryLocation, ChosenFoldersLabelsAndLocating) {
    TempDir dir;
    fs::create_directories(dir.path / "Pictures" / "Vexo Library");
    // Picking a parent adds "Vexo Library" to the path, while picking that folder itself adds
    // nothing, so no second one gets nested inside.
    EXPECT_EQ(core::resolve_chosen_library_folder(dir.path / "Pictures").value(), dir.path / "Pictures" / "Vexo Library");
    EXPECT_EQ(core::resolve_chosen_library_folder(dir.path / "Pictures" / "Vexo Library").value(),
              dir.path / "Pictures" / "Vexo Library");
    EXPECT_TRUE(core::is_same_folder(dir.path / "Pictures", dir.path.string() + "//Pictures/"));

    core::LibraryHandle handle;
    handle.default_root = dir.path / "default";
    handle.root = dir.path / "Pictures" / "Vexo Library";
    EXPECT_EQ(core::describe_library_location(handle).location_label, "Pictures");
    // Here the parent is "/", which has no name to show, so the label falls back to the library
    // folder's own name.
    handle.root = "/Vexo Library";
    EXPECT_EQ(core::describe_library_location(handle).location_label, "Vexo Library");

    // Locating: the library folder and the folder that holds it find the same library.
    fs::path root = dir.path / "Pictures" / "Vexo Library";
    ASSERT_TRUE(core::open_library_root(root, true).ok());
    Uuid id = records::random_uuid(), generation = records::random_uuid();
    ASSERT_TRUE(core::write_library_marker(root, id, generation).ok());
    for (const fs::path& pick : {root, dir.path / "Pictures"}) {
        // The last argument is the recorded root. It differs from the folder found, so a schema-2
        // library is recognised by id and generation wherever it now lies.
        auto prepared = core::check_library_folder(pick, id, generation, "/old");
        ASSERT_TRUE(prepared.ok()) << pick;
        EXPECT_EQ(prepared.value().root, root);
    }
    // This folder holds Pictures but no "Vexo Library" directly below it; the search does not go
    // deeper.
    EXPECT_EQ(core::check_library_folder(dir.path, id, generation, "/old").error().kind,
              records::LibraryLocationError::Kind::InvalidLibrary);
    EXPECT_EQ(core::check_library_folder(root, records::random_uuid(), generation, "/old").error().kind,
              records::LibraryLocationError::Kind::LibraryIdentityMismatch);
    // A schema-1 library is accepted only at its recorded root.
    ASSERT_TRUE(core::atomic_write_location_file(root / ".vexo-library.json",
                                                 "{\"schemaVersion\":1,\"libraryId\":\"" + id.to_string() + "\"}").ok());
    // The id matches, so the refusal is about the generation: the marker has none, and the folder
    // is not the recorded "/old".
    EXPECT_EQ(core::check_library_folder(root, id, Uuid{}, "/old").error().kind,
              records::LibraryLocationError::Kind::LibraryGenerationMismatch);

    // Commit: a record whose generation moved on refuses and stays ready with its library.
    core::LibraryHandle record;
    record.location_record = dir.path / "config" / "library-location.json";
    record.library_id = id;
    record.generation = generation;
    record.library = core::open_library_root(root, false).value();
    record.availability = LibraryAvailability::Migrating;
    // The fifth field is the generation the record is expected to have. A random one differs from
    // record.generation, as if the record had changed since the move was prepared.
    core::PreparedLibraryLocation stale{root, core::open_library_root(root, false).value(), id, generation,
                                        records::random_uuid(), std::nullopt};
    EXPECT_EQ(core::save_library_location(record, std::move(stale)).error().kind,
              records::LibraryLocationError::Kind::LibraryGenerationMismatch);
    // The record entered as Migrating. A refused commit must end that state, or commands would go
    // on being refused as if a move were running.
    EXPECT_EQ(record.availability, LibraryAvailability::Ready);

    // The byte 0xff occurs in no valid UTF-8 text, so the path cannot go into the JSON record and
    // is refused instead of being altered.
    auto bad = core::write_library_location(dir.path / "l.json", fs::path("/a\xff"), id, generation);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "library location configuration is invalid: path contains invalid UTF-8 characters");
}

// Plays both endings of a move that replaced an existing folder: undoing it from the backup, and
// committing it, after which the backup has no further use.
TEST(LibraryLocation, ACommitWithABackupRemovesItAndARestorePutsTheOldDestinationBack) {
    TempDir dir;
    fs::path target = dir.path / "Vexo Library", backup = dir.path / ".Vexo Library.backup";
    ASSERT_TRUE(core::open_library_root(target, true).ok());
    Uuid id = records::random_uuid(), generation = records::random_uuid();
    ASSERT_TRUE(core::write_library_marker(target, id, generation).ok());
    fs::create_directories(backup);
    write_file(backup / "old", "previous destination");

    ASSERT_TRUE(core::restore_replaced_destination(target, backup).ok());
    // The target held a full library before the restore; now it holds the old file, so the backup
    // took its place.
    EXPECT_EQ(read_file(target / "old"), "previous destination");
    EXPECT_FALSE(fs::exists(backup));
    // Counts the entries left in the parent folder. Only the target may remain: neither the backup
    // nor the set-aside new library.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1) << "rollback copy removed";

    // Starts over with a new library in the target, since the restore has put the old contents
    // there.
    fs::remove_all(target);
    ASSERT_TRUE(core::open_library_root(target, true).ok());
    ASSERT_TRUE(core::write_library_marker(target, id, generation).ok());
    fs::create_directories(backup);
    core::LibraryHandle record;
    record.location_record = dir.path / "config" / "library-location.json";
    record.library_id = id;
    record.generation = generation;
    record.availability = LibraryAvailability::Migrating;
    // The fifth field now equals record.generation, which lets the commit through, and the last
    // one names the backup that the commit has to clear away.
    core::PreparedLibraryLocation prepared{target, core::open_library_root(target, false).value(), id, generation,
                                           generation, backup};
    // Nothing in this test creates the config folder, as the count above shows, so saving must
    // make it before it can write the record.
    ASSERT_TRUE(core::save_library_location(record, std::move(prepared)).ok());
    EXPECT_EQ(record.availability, LibraryAvailability::Ready);
    EXPECT_EQ(record.root, target);
    EXPECT_FALSE(fs::exists(backup));
    auto stored = core::parse_library_location(read_file(record.location_record));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().root, target.string());
}

}  // namespace
}  // namespace vexo::test
