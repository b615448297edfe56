/*
 * Runs recording recovery and batch export on real files in temporary directories and checks both
 * the returned values and what is left on disk. The recovery half stages a finished recording as a
 * copy with a JSON manifest beside it, then damages, locks or removes parts of that pair and looks
 * at what sweeping, scanning, listing and retrying make of it. The export half copies library
 * items to an outside folder and compares counts, names and reasons. Steps of a test pass state to
 * each other through the disk, the locks and the TempLibrary, so the order of writes and calls
 * inside a test matters.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "fixture.h"
#include "vexo/records/digest.h"
#include "vexo/src/library/batch_export.h"
#include "vexo/src/library/recording_recovery.h"
#include "vexo/src/commands/location_commands.h"
#include "vexo/src/commands/recovery_commands.h"

namespace vexo::testing {
namespace {

using core::PendingRecording;

// A base directory that lives as long as the test and is removed with everything in it by the
// destructor. The recovery folder is only named here, not created, so a test that does not stage
// first starts without it.
struct Recovery {
    fs::path base = make_temp_dir();
    fs::path folder = base / "Recording Recovery";
    ~Recovery() { fs::remove_all(base); }
    // Throws on failure because the ASSERT macros need a function returning void; the exception
    // then fails the test. The damaged-manifest test searches the manifest for the literal texts
    // of 640 and 2.5, so these arguments and that test must change together.
    PendingRecording stage(std::string_view bytes = "mp4 bytes") {
        write_file(base / "finished.mp4", bytes);
        auto r = core::stage_pending_recording(folder, base / "finished.mp4", 640, 480, 2.5);
        if (!r.ok()) throw std::runtime_error(r.error().message());
        return r.value();
    }
    fs::path manifest(const PendingRecording& r) { return folder / (r.id.to_string() + ".json"); }
};

// What a kill at each step of staging leaves, and what the next start's sweep makes of it: the
// temporaries and a manifest whose copy never got its name go, a staged pair stays whole.
TEST(RecordingRecovery, SweepAtStartKeepsStagedPairsAndRemovesWhatAKillLeft) {
    Recovery t;
    auto staged = t.stage();
    // An id that has a manifest but no copy beside it, unlike the staged pair.
    const std::string lone = "00000000-0000-4000-8000-0000000000aa";
    struct Leftover {
        std::string name;
        bool stays;
    };
    // Both names that stay are near misses: "short" has five characters where the two removed
    // temporaries have six, and "notes" is a .json stem that is no recording id. A sweep matching
    // only on prefix or extension would take them too.
    const Leftover cases[] = {
        {".recording-video-Ab3dE9.tmp", false},     // killed while copying
        {".recording-recovery-Zz09aB.tmp", false},  // killed while writing the manifest
        {lone + ".json", false},                    // killed between the manifest and the copy's rename
        {".recording-video-short.tmp", true},       // not a form of ours
        {"notes.json", true},
    };
    for (const auto& c : cases) write_file(t.folder / c.name, "x");
    core::sweep_recording_recovery(t.folder);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(t.folder / c.name), c.stays) << c.name;
    EXPECT_TRUE(fs::exists(t.folder / staged.filename));
    EXPECT_TRUE(fs::exists(t.manifest(staged)));
    // The two surviving odd names are still in the folder here, so a count of one also shows that
    // the scan passes over them.
    EXPECT_EQ(core::scan_recording_recovery(t.folder).size(), 1u);
}

// The manifest is on disk before the copy has its name: staging under a given id writes both, and
// a second staging of that id changes nothing of the first.
TEST(RecordingRecovery, StagingUnderTheRecordingsIdCommitsOnceWithItsManifest) {
    Recovery t;
    const auto id = *records::Uuid::parse("6f1c2d3e-4b5a-4c6d-8e7f-8091a2b3c4d5");
    write_file(t.base / "finished.mp4", "first take");
    // Giving the id fixes the names of the copy and the manifest, which is what makes the second
    // staging below collide with this one.
    auto staged = core::stage_pending_recording(t.folder, t.base / "finished.mp4", 320, 240, 1.5, id);
    ASSERT_TRUE(staged.ok());
    EXPECT_EQ(staged.value().id, id);
    // Comparing the whole record shows that what the caller was handed is also what a later start
    // would read from disk.
    EXPECT_EQ(core::load_pending_recording(t.manifest(staged.value())), staged.value());
    // The second take differs in length and content, so an overwrite would show in the copy's
    // text, and a rewritten manifest in its size and hash.
    write_file(t.base / "finished.mp4", "second take, longer");
    EXPECT_FALSE(core::stage_pending_recording(t.folder, t.base / "finished.mp4", 320, 240, 1.5, id).ok());
    EXPECT_EQ(read_file(t.folder / staged.value().filename), "first take");
    EXPECT_EQ(core::load_pending_recording(t.manifest(staged.value())), staged.value());
    // Adds one per regular file. The expected two are the copy and its manifest; a temporary left
    // by either staging would make it three.
    int files = 0;
    for (auto& entry : fs::directory_iterator(t.folder)) files += entry.is_regular_file();
    EXPECT_EQ(files, 2);
}

// A finished file of our own is linked in as the copy where the folder's file system allows it,
// copied where it does not; either way the manifest proves its bytes, a second staging of the id
// is refused with the first untouched, and the copy outlives the finished file's removal.
TEST(RecordingRecovery, StagingLinksTheFinishedFileInOrCopiesItAcrossFileSystems) {
    struct Case {
        const char* name;
        bool other_file_system;
    };
    // A new fixture per pass gives each case an empty folder, so the same id can be staged both
    // times.
    for (const Case c : {Case{"same file system", false}, Case{"another file system", true}}) {
        SCOPED_TRACE(c.name);
        Recovery t;
        // On Linux /dev/shm is normally a memory file system of its own, so the case needs the
        // temporary directory to lie somewhere else. The base's unique name is reused to keep
        // parallel runs apart.
        const fs::path elsewhere = c.other_file_system ? fs::path("/dev/shm") / t.base.filename() : t.base;
        fs::create_directories(elsewhere);
        const fs::path finished = elsewhere / "merged.mp4";
        // 3 << 20 is 3,145,728 bytes.
        const std::string bytes(3 << 20, 'v');
        write_file(finished, bytes);
        const auto id = *records::Uuid::parse("6f1c2d3e-4b5a-4c6d-8e7f-8091a2b3c4d6");
        auto staged = core::stage_pending_recording(t.folder, finished, 320, 240, 1.5, id, true, true);
        ASSERT_TRUE(staged.ok()) << staged.error().message();
        const fs::path copy = t.folder / staged.value().filename;
        struct stat a{}, b{};
        ASSERT_EQ(::stat(finished.c_str(), &a), 0);
        ASSERT_EQ(::stat(copy.c_str(), &b), 0);
        // Inode numbers are unique only within one device, so both fields must agree before two
        // names count as one file. Agreement means a hard link and is expected just in the
        // same-file-system case.
        EXPECT_EQ(a.st_ino == b.st_ino && a.st_dev == b.st_dev, !c.other_file_system);
        EXPECT_EQ(staged.value().sha256, records::sha256_hex(bytes));
        EXPECT_EQ(staged.value().byte_len, bytes.size());
        // No record_imported_asset call was made: this staging alone already leaves the proof in
        // the record, with the same hash as the copy.
        ASSERT_TRUE(staged.value().imported_asset.has_value());
        EXPECT_EQ(staged.value().imported_asset->sha256, staged.value().sha256);
        EXPECT_EQ(core::load_pending_recording(t.manifest(staged.value())), staged.value());

        // Uses a new name instead of rewriting the finished file, which may share its inode with
        // the copy; writing into it in place would change the staged bytes as well.
        write_file(elsewhere / "other.mp4", "another take");
        EXPECT_FALSE(core::stage_pending_recording(t.folder, elsewhere / "other.mp4", 320, 240, 1.5, id, true, true).ok());
        EXPECT_EQ(core::load_pending_recording(t.manifest(staged.value())), staged.value());
        // Removing one name of a linked file leaves the data reachable through the other, so the
        // copy must still verify and read back in full in both cases.
        fs::remove(finished);
        EXPECT_TRUE(core::verify_pending_recording(t.folder, staged.value()).ok());
        EXPECT_EQ(read_file(copy), bytes);
        int files = 0;
        for (auto& entry : fs::directory_iterator(t.folder)) files += entry.is_regular_file();
        EXPECT_EQ(files, 2);
        // This directory lies outside the fixture's base, so the destructor would not reach it. In
        // the other case it is the base itself and is left to the destructor.
        if (c.other_file_system) fs::remove_all(elsewhere);
    }
}

// Sections left in the store are found by recording, in recording order, the one being written
// when the program died after its closed predecessors.
TEST(RecordingRecovery, InterruptedSectionsAreFoundByRecordingInOrder) {
    Recovery t;
    const auto a = *records::Uuid::parse("11111111-1111-4111-8111-111111111111");
    const auto b = *records::Uuid::parse("22222222-2222-4222-8222-222222222222");
    const fs::path sections = core::recording_sections_folder(t.folder);
    // Nothing is staged in this test, so the folder has to be made by hand before files can go in.
    fs::create_directories(sections);
    // The section number is padded to three digits: 1 becomes "-001".
    EXPECT_EQ(core::recording_section_path(t.folder, a, 1), sections / (a.to_string() + "-001.mp4"));
    // Section 1 is written before section 0, so creation order cannot give the right answer. Plain
    // name order cannot either, since the dot of the unfinished section 2 sorts before any digit;
    // the number has to come out of the name. The last three names belong to no recording and must
    // not add to the result.
    for (const std::string& name : std::vector<std::string>{a.to_string() + "-001.mp4", "." + a.to_string() + "-002-Qw12Er.mp4",
                                   a.to_string() + "-000.mp4", b.to_string() + "-000.mp4", "vexo-recording-merged-x.mp4",
                                   ".vexo-media-Ab12Cd.mp4", "README"})
        write_file(sections / name, "x");
    auto found = core::find_interrupted_recordings(t.folder);
    ASSERT_EQ(found.size(), 2u);
    // The test leaves the order of the two recordings open and matches them by id; only the
    // sections within one recording have a required order.
    const auto& first = found[0].id == a ? found[0] : found[1];
    const auto& second = found[0].id == a ? found[1] : found[0];
    ASSERT_EQ(first.sections.size(), 3u);
    EXPECT_EQ(first.sections[0].filename(), a.to_string() + "-000.mp4");
    EXPECT_EQ(first.sections[1].filename(), a.to_string() + "-001.mp4");
    EXPECT_EQ(first.sections[2].filename(), "." + a.to_string() + "-002-Qw12Er.mp4");
    EXPECT_EQ(second.id, b);
    EXPECT_EQ(second.sections.size(), 1u);
}

TEST(RecordingRecovery, StagedRecordingIsListedAndDamagedManifestsFallBackToTheFile) {
    Recovery t;
    // The folder does not exist yet, and the scan answers an empty list instead of failing.
    EXPECT_TRUE(core::scan_recording_recovery(t.folder).empty());
    auto staged = t.stage();
    auto listed = core::scan_recording_recovery(t.folder);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], staged);

    const std::string good = read_file(t.manifest(staged));
    // Starts from the good text each time, so every variant carries exactly one defect. The
    // searched text must occur in the manifest: a failed find gives npos, and replace then throws.
    auto replace = [&](std::string from, std::string to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    std::string upper_sha = staged.sha256;
    for (auto& c : upper_sha) c = static_cast<char>(std::toupper(c));
    // Besides wrong values, the list holds a hash that differs only in letter case, which must be
    // refused too, and 65,537 spaces, which hold no document at all.
    for (const std::string& bad : {replace(staged.sha256, upper_sha), replace("\"schemaVersion\": 1", "\"schemaVersion\": 2"),
                                   replace("\"pixelWidth\": 640", "\"pixelWidth\": -1"),
                                   replace("\"duration\": 2.5", "\"duration\": -1"), std::string(65'537, ' ')}) {
        write_file(t.manifest(staged), bad);
        auto alone = core::scan_recording_recovery(t.folder);
        ASSERT_EQ(alone.size(), 1u);
        // Size and duration are known only from the manifest, so they fall back to 0 and nothing.
        // The recording itself stays listed, because its copy is still there.
        EXPECT_EQ(alone[0].pixel_width, 0);
        EXPECT_FALSE(alone[0].duration.has_value());
        // The hash is right although the manifest was rejected, and it is in lower case even in
        // the pass whose manifest spelled it in upper case.
        EXPECT_EQ(alone[0].sha256, staged.sha256);
    }
    // Names that are not a canonical id, and empty copies, are not listed.
    write_file(t.folder / (staged.id.to_string() + ".json"), good);
    std::string upper = staged.id.to_string();
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    write_file(t.folder / (upper + ".mp4"), "x");
    write_file(t.folder / "00000000-0000-4000-8000-000000000001.mp4", "");
    EXPECT_EQ(core::scan_recording_recovery(t.folder).size(), 1u);
}

TEST(RecordingRecovery, WritesWithoutReplaceKeepTheOldManifestAndProofsCheckTheFile) {
    Recovery t;
    auto staged = t.stage("original");
    const std::string before = read_file(t.manifest(staged));
    // The last argument forbids replacing, so an existing manifest turns the write into an Io
    // error; the next check shows that the "{}" did not get in.
    EXPECT_EQ(core::write_pending_recording(t.manifest(staged), "{}", false).error().kind, core::RecoveryError::Kind::Io);
    EXPECT_EQ(read_file(t.manifest(staged)), before);

    // As long as "original", eight bytes, and different only in the last one, so comparing sizes
    // would not catch it.
    write_file(t.base / "library.mp4", "originaX");
    EXPECT_EQ(core::record_imported_asset(t.folder, staged, core::AssetKind::Video, t.base / "library.mp4").error().kind,
              core::RecoveryError::Kind::Invalid);
    EXPECT_EQ(read_file(t.manifest(staged)), before);
    // A file that is not there is an answer of false, not an error; value() relies on that.
    EXPECT_FALSE(core::imported_copy_matches(t.folder, staged, core::AssetKind::Video, t.base / "missing").value());
    write_file(t.base / "anim.gif", "gif");
    // A GIF is accepted although its bytes are nothing like the staged video, whereas the Video
    // attempt above had to match the copy.
    ASSERT_TRUE(core::record_imported_asset(t.folder, staged, core::AssetKind::Gif, t.base / "anim.gif").ok());
    EXPECT_TRUE(core::imported_copy_matches(t.folder, staged, core::AssetKind::Gif, t.base / "anim.gif").value());
    // The record in memory and the manifest on disk are equal after the import is noted, so the
    // caller can go on using its record without loading it again.
    EXPECT_EQ(core::load_pending_recording(t.manifest(staged)), staged);
}

TEST(RecordingRecovery, ListStandsBackWhileARecordingIsImported) {
    Recovery t;
    t.stage();
    core::RecordingRecoveryLocks locks;
    EXPECT_EQ(core::list_pending_recordings_task(locks, t.folder).size(), 1u);
    // The folder is unchanged since the listing above, so the empty answer comes from the lock
    // alone. It means "not now", not "nothing pending", and the call must return without waiting,
    // or the test would hang.
    std::lock_guard<std::mutex> importing(locks.import_lock);
    EXPECT_TRUE(core::list_pending_recordings_task(locks, t.folder).empty());
}

// What a save killed after the index took its item leaves: the copy's proof in the manifest, and
// the item with `library_file` as its file.
void attach_to_library(TempLibrary& lib, core::PendingRecording& staged, const fs::path& library_file) {
    // The proof is taken from the staged copy and not from library_file, so a caller can put other
    // bytes in the library and get an item whose file contradicts the manifest.
    const fs::path copy = lib.recovery / staged.filename;
    ASSERT_TRUE(core::record_imported_asset(lib.recovery, staged, core::AssetKind::Video, copy).ok());
    core::CaptureAsset item;
    item.kind = core::AssetKind::Video;
    // The item takes over the recording's id, which is the link between the library and the
    // recovery folder.
    item.id = staged.id;
    item.filename = staged.id.to_string() + ".mp4";
    ASSERT_TRUE(core::copy_asset_into_library(lib.lib(), library_file, item).ok());
}

TEST(RecordingRecovery, RetryConfirmsARecordingAlreadyInTheLibrary) {
    TempLibrary lib;
    core::RecordingRecoveryLocks locks;
    // With nothing staged, a retry succeeds with a count of zero.
    EXPECT_EQ(recovery_commands::recover_pending_recordings(*lib.state, locks).value().imported, 0u);
    write_file(lib.base / "finished.mp4", "recorded");
    auto staged = core::stage_pending_recording(lib.recovery, lib.base / "finished.mp4", 4, 3, 1.0).value();
    attach_to_library(lib, staged, lib.recovery / staged.filename);
    auto outcome = recovery_commands::recover_pending_recordings(*lib.state, locks);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // The item was in the library before the retry, so nothing counts as imported, yet handled_any
    // reports that a recording was dealt with. The empty folder below shows that copy and manifest
    // are both gone.
    EXPECT_EQ(outcome.value().imported, 0u);
    EXPECT_TRUE(outcome.value().handled_any);
    EXPECT_TRUE(fs::is_empty(lib.recovery));
    // A second retry finds nothing; a held import lock refuses.
    std::lock_guard<std::mutex> importing(locks.import_lock);
    // The listing task answers a held lock with an empty list; the retry answers with an error
    // text for the user.
    EXPECT_EQ(recovery_commands::recover_pending_recordings(*lib.state, locks).error(), "A recording is still being saved.");
}

// Killed late in a save, after the index took the item and before the store let go of its copy:
// the list does not offer that recording again, and the start lets go of it once the item's file is
// proved to be the copy. A recording the library does not hold, or holds with another file, stays.
TEST(RecordingRecovery, ARecordingTheLibraryHoldsIsNotOfferedAgain) {
    TempLibrary lib;
    core::RecordingRecoveryLocks locks;
    // Stages a recording without touching the library, so on its own it leaves one that still
    // waits to be imported.
    auto pend = [&](std::string_view name, std::string_view bytes) {
        write_file(lib.base / name, bytes);
        return core::stage_pending_recording(lib.recovery, lib.base / name, 4, 3, 1.0).value();
    };
    // The same in-library.mp4 is overwritten by each call. That works because the library keeps
    // its own copy: the first item still reads "recorded" at the end, after the second call wrote
    // other bytes here.
    auto attach = [&](core::PendingRecording& staged, std::string_view library_bytes) {
        write_file(lib.base / "in-library.mp4", library_bytes);
        attach_to_library(lib, staged, lib.base / "in-library.mp4");
    };
    // Sets up three situations: saved is in the library with equal bytes, waiting is only staged,
    // and other is in the library under its id but with different bytes.
    auto saved = pend("saved.mp4", "recorded");
    attach(saved, "recorded");
    auto waiting = pend("waiting.mp4", "not yet in the library");
    auto other = pend("other.mp4", "recorded, other content");
    attach(other, "other bytes");
    // Collects only the ids, into a set, so neither the creation value nor the order of the list
    // affects the comparison.
    auto listed = [&] {
        std::set<std::string> ids;
        for (const auto& [id, created] : recovery_commands::list_pending_recordings(*lib.state, locks)) ids.insert(id);
        return ids;
    };
    // other stays on offer because an item with the same id is not enough: its library file does
    // not match the staged copy, which may be the only good one.
    const std::set<std::string> offered = {waiting.id.to_string(), other.id.to_string()};
    EXPECT_EQ(listed(), offered);
    // Only saved is let go. The list reads the same before and after, since it had already left
    // that recording out.
    EXPECT_EQ(recovery_commands::settle_attached_recordings(*lib.state, locks), 1u);
    EXPECT_EQ(listed(), offered);
    EXPECT_FALSE(fs::exists(lib.recovery / saved.filename));
    EXPECT_TRUE(fs::exists(lib.recovery / waiting.filename));
    EXPECT_TRUE(fs::exists(lib.recovery / other.filename));
    // Settling removes the recovery copy and leaves the library's file alone.
    EXPECT_EQ(read_file(lib.lib().assets / (saved.id.to_string() + ".mp4")), "recorded");
    // The items are saved and other. Settling does not import waiting.
    EXPECT_EQ(lib.lib().items.size(), 2u);
}

TEST(BatchExport, CopiesWithoutOverwritingAndListsWhatItCannot) {
    TempLibrary t;
    auto a = t.add(core::AssetKind::Image, "image-a", "png");
    auto trashed = t.add(core::AssetKind::Image, "image-b", "png");
    auto gone = t.add(core::AssetKind::Gif, "gif", "gif");
    ASSERT_TRUE(core::move_asset_to_trash(t.lib(), trashed.id).ok());
    // Removes the file behind the library's back, so the item is still known while its file is
    // not.
    fs::remove(t.lib().assets / gone.filename);
    const fs::path out = t.base / "out";
    fs::create_directories(out);
    // Occupies the plain name, which forces the first export to number its copy.
    write_file(out / a.filename, "already here");
    // Each copy's temporary is named in the journal of the configuration folder: this test's own.
    ::setenv("XDG_CONFIG_HOME", (t.base / "config").c_str(), 1);
    const core::Uuid unknown = *core::Uuid::parse("00000000-0000-4000-8000-0000000000AB");
    // One item that can be copied and three that cannot, each for its own reason. The failed and
    // reasons lists follow this order and match index by index.
    std::vector<core::Uuid> ids = {a.id, trashed.id, unknown, gone.id};
    // run is also the number expected in the new name: the first pass finds the plain name taken
    // and writes " (2)", the second finds both taken and writes " (3)".
    for (int run = 2; run <= 3; ++run) {
        auto r = batch_export::batch_export_task(*t.state, out, ids);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r.value().exported, 1u);
        // An id the library does not know has no filename to show, so the id stands in for it, in
        // lower case although it was given with "AB".
        EXPECT_EQ(r.value().failed, (std::vector<std::string>{trashed.filename, "00000000-0000-4000-8000-0000000000ab", gone.filename}));
        EXPECT_EQ(r.value().reasons, (std::vector<std::string>{"This capture is in the Trash.",
                                                               "This capture is no longer in the library.",
                                                               "The capture file is missing."}));
        // Cuts the four characters of ".png", so the number can go between stem and extension.
        const std::string stem = a.filename.substr(0, a.filename.size() - 4);
        EXPECT_EQ(read_file(out / (stem + " (" + std::to_string(run) + ").png")), "image-a");
    }
    EXPECT_EQ(read_file(out / a.filename), "already here");
    // The copies are whole under their names, owner-only, and no temporary or journal entry stays.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) {
        names.push_back(e.path().filename().string());
        // The file that was there before is left out, because the test wrote it itself and its
        // mode says nothing about the export.
        if (e.path().filename() != a.filename) EXPECT_EQ(fs::status(e.path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // The file that was there first, plus the copies numbered 2 and 3.
    EXPECT_EQ(names.size(), 3u);
    // is_empty throws if the folder is missing, so this also shows that the journal folder was
    // made under the configured directory.
    EXPECT_TRUE(fs::is_empty(t.base / "config" / "io.quorin.vexo" / "export-journal"));
    ::unsetenv("XDG_CONFIG_HOME");
    // The link leads to a usable folder and is still refused as a destination.
    fs::create_directory_symlink(out, t.base / "link");
    write_file(t.base / "plain", "x");
    using F = batch_export::ExportFailure;
    struct Refusal {
        fs::path destination;
        F failure;
        std::string text;
    };
    // A path that exists but is no folder gets the fixed text. One that cannot be reached gets the
    // system's own: a missing name and a path leading through a plain file differ in their errno
    // text.
    const Refusal refusals[] = {
        {t.base / "link", F::not_a_folder, "The selected destination is not a folder."},
        {t.base / "plain", F::not_a_folder, "The selected destination is not a folder."},
        {t.base / "nowhere", F::io, "No such file or directory"},
        {t.base / "plain" / "inner", F::io, "Not a directory"},
    };
    for (const auto& c : refusals) {
        auto r = batch_export::batch_export_task(*t.state, c.destination, ids);
        ASSERT_FALSE(r.ok()) << c.destination;
        EXPECT_EQ(r.error().failure, c.failure) << c.destination;
        EXPECT_EQ(r.error().message(), c.text) << c.destination;
    }
    // A copy the system refuses answers the system's reason for that file, and its name.
    if (::geteuid() != 0) {
        // Root passes permission checks regardless of the mode, so this part runs only for an
        // ordinary user.
        const fs::path closed = t.base / "closed";
        fs::create_directories(closed);
        // Without the write bit the folder can still be opened and searched, but nothing can be
        // created in it. The destination is therefore accepted and the refusal falls on the single
        // file, which is why the call as a whole succeeds.
        fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec);
        const core::Uuid one[] = {a.id};
        auto r = batch_export::batch_export_task(*t.state, closed, one);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value().exported, 0u);
        EXPECT_EQ(r.value().failed, std::vector<std::string>{a.filename});
        EXPECT_EQ(r.value().reasons, std::vector<std::string>{"Permission denied"});
        // The text is compared exactly, so key order and the absence of spaces are part of what is
        // checked.
        EXPECT_EQ(batch_export::serialize_batch_export_result(r.value()),
                  "{\"exported\":0,\"failed\":[\"" + a.filename + "\"],\"reasons\":[\"Permission denied\"]}");
        fs::permissions(closed, fs::perms::owner_all);
    }
    // Destination and ids are the ones that worked above, so the changed availability is the only
    // cause. It fails the whole call instead of listing each file as failed.
    t.state->handle.availability = core::LibraryAvailability::Migrating;
    auto moving = batch_export::batch_export_task(*t.state, out, ids);
    ASSERT_FALSE(moving.ok());
    EXPECT_EQ(moving.error().failure, F::library);
    EXPECT_EQ(moving.error().message(), "library storage is being moved");
}

TEST(BatchExport, EachFailureHasItsText) {
    using F = batch_export::ExportFailure;
    const std::pair<F, std::string_view> fixed[] = {
        {F::invalid_filename, "invalid filename"},
        {F::invalid_extension, "invalid extension"},
        {F::no_free_name, "too many files with this name"},
        {F::not_a_folder, "The selected destination is not a folder."},
        {F::not_in_library, "This capture is no longer in the library."},
        {F::in_trash, "This capture is in the Trash."},
        {F::no_file, "This item has no file to export."},
        {F::file_missing, "The capture file is missing."},
    };
    for (const auto& [failure, text] : fixed) {
        // The text is reached in two ways, from the bare code and through an ExportError, and both
        // must give the same words.
        EXPECT_EQ(batch_export::fixed_message(failure), text);
        EXPECT_EQ(batch_export::ExportError(failure).message(), text);
    }
    // These two kinds have no fixed text. Their message comes from the error they wrap, as the
    // last two checks show for a full disk and an unavailable library.
    EXPECT_EQ(batch_export::fixed_message(F::io), "");
    EXPECT_EQ(batch_export::fixed_message(F::library), "");
    EXPECT_EQ(batch_export::ExportError(records::IoError::from_errno(ENOSPC)).message(), "No space left on device");
    EXPECT_EQ(batch_export::ExportError(records::LibraryLocationError::of(records::LibraryLocationError::Kind::Unavailable))
                  .message(),
              "library storage is unavailable");
}

// One file's copy under a name the folder does not have yet: a bad name, or every numbered
// variant taken, leaves nothing behind.
TEST(BatchExport, AFileWithoutAFreeNameIsRefused) {
    const fs::path dir = make_temp_dir();
    write_file(dir / "source", "picture");
    const fs::path out = dir / "out";
    fs::create_directories(out);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    write_file(out / "shot.png", "x");
    // Together with shot.png this takes 1,000 names: the plain one and the numbers 2 to 1000.
    for (int n = 2; n <= 1000; ++n) write_file(out / ("shot (" + std::to_string(n) + ").png"), "x");
    using F = batch_export::ExportFailure;
    // The first three names fail on their form: no stem, no extension, and a dot with nothing
    // after it. The last is well formed and fails only because its variants are taken.
    const std::pair<std::string, F> cases[] = {
        {".png", F::invalid_filename}, {"shot", F::invalid_extension}, {"shot.", F::invalid_extension},
        {"shot.png", F::no_free_name},
    };
    // One descriptor serves every call, the successful one at the end included. If a refused call
    // moved the read offset and a later copy started from there, other.png would not hold the
    // whole text.
    const int fd = ::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const auto& [wanted, failure] : cases) {
        auto r = batch_export::unique_import_name(fd, out, wanted);
        ASSERT_FALSE(r.ok()) << wanted;
        EXPECT_EQ(r.error().failure, failure) << wanted << ": " << r.error().message();
    }
    auto free = batch_export::unique_import_name(fd, out, "other.png");
    ASSERT_TRUE(free.ok()) << free.error().message();
    EXPECT_EQ(read_file(out / "other.png"), "picture");
    ::close(fd);
    // The 1,000 files made above plus other.png, so the four refusals left no file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1001);
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

TEST(BatchExport, SelectionChecksComeBeforeTheDialog) {
    const std::string id = "00000000-0000-4000-8000-0000000000ab";
    // 600 times the same id breaks the count and the duplicate rule as well, so the first error
    // below shows that the caller is checked before the list.
    std::vector<std::string> many(600, id);
    EXPECT_EQ(location_commands::check_export_selection("editor-x", many).error(), "Only the library can export selected files.");
    EXPECT_EQ(location_commands::check_export_selection("library", {}).error(), "Select between 1 and 500 files.");
    // All 501 ids are equal, yet the answer is about the count: that check comes before the one
    // for duplicates.
    EXPECT_EQ(location_commands::check_export_selection("library", std::vector<std::string>(501, id)).error(),
              "Select between 1 and 500 files.");
    EXPECT_EQ(location_commands::check_export_selection("library", std::vector<std::string>{"nope"}).error(), "Invalid selection.");
    std::string upper = id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    // The two strings differ only in letter case and name the same id, so duplicates are compared
    // as ids, not as text.
    EXPECT_EQ(location_commands::check_export_selection("library", std::vector<std::string>{id, upper}).error(),
              "The selection contains duplicate files.");
    // A file URL naming localhost is a local path, and %20 is decoded to a space. Another scheme
    // gives no path at all.
    EXPECT_EQ(location_commands::local_path_of("file://localhost/tmp/a%20b"), fs::path("/tmp/a b"));
    EXPECT_FALSE(location_commands::local_path_of("sftp://host/tmp").has_value());
}

}  // namespace
}  // namespace vexo::testing
