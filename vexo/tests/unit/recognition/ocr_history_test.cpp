// Text-history records in a real library: an overlay's text is kept only while its capture session
// still stands and nobody cancelled it, and a re-recognition stores only into the very record,
// text version and image file it was prepared for.
#include <gtest/gtest.h>

#include <unistd.h>

#include "framework/base/log.h"
#include "vexo/src/recognition/ocr_history.h"
#include "vexo/src/recognition/ocr_image_file.h"
#include "vexo/tests/unit/library/harness.h"

namespace vexo::recognition {
namespace {
namespace fs = std::filesystem;
using test::LibraryApp;
using test::TempDir;

// The logger is configured once per process, before any record is written.
const bool logging = log::init("vexo_lib::ocr_commands=warn", "never");

// Fixed so that the owner and the session can name the same capture; a mismatch is made with a
// random id instead.
const records::Uuid kCapture = records::Uuid::parse("5a5a5a5a-0000-4000-8000-000000000001").value();

// Replaces whatever session stood before. The labels matter to the tests: "overlay-1" is listed
// and so may save, "overlay-2" is left out on purpose.
void open_session(CaptureState& state, const records::Uuid& id) {
    capture::CaptureSession session;
    session.capture_id = id;
    session.overlay_labels = {"overlay", "overlay-1"};
    session.source_application = "Notes";
    std::lock_guard lock(state.capture_mutex);
    state.capture_session = std::move(session);
}

// Each call makes a fresh cancel token, so raising it on one request leaves the later ones
// uncancelled.
TakenOcrRequest taken(std::string png) {
    return {"request", {}, std::nullopt, std::make_shared<const std::string>(std::move(png)), CancelToken{}};
}

TEST(OverlayOcrResult, KeptOnlyWhileItsSessionStands) {
    TempDir dir;
    LibraryApp app(dir.path);
    CaptureState& state = app.capture();
    const std::string png = test::png_bytes(40, 20);
    const OcrRequestOwner owner{"overlay-1", kCapture};
    // True only for the cancellation error itself, so a save that fails for some other reason does
    // not pass as a cancelled one.
    const auto canceled = [&](const TakenOcrRequest& request, const OcrRequestOwner& who) {
        auto r = save_overlay_ocr_result(recognition_context(app.app()), who, request, "Hello");
        return !r.ok() && r.error() == kOcrRequestCanceled;
    };

    // From here each step mends the condition tested before it and leaves one other broken: no
    // session, a session of another id, a label not listed, a raised token. A refusal therefore
    // has a single cause.
    EXPECT_TRUE(canceled(taken(png), owner)) << "no capture session";
    open_session(state, records::random_uuid());
    EXPECT_TRUE(canceled(taken(png), owner)) << "another capture session";
    open_session(state, kCapture);
    EXPECT_TRUE(canceled(taken(png), {"overlay-2", kCapture})) << "a window the session does not list";
    auto raised = taken(png);
    raised.cancel.raise();
    EXPECT_TRUE(canceled(raised, owner)) << "a cancelled request";
    EXPECT_TRUE(app.items().empty());
    // Takes out the events told so far, so that the exact list compared after the save holds that
    // save's event alone.
    app.events();

    // Text of white space alone is no failure: the caller gets it back untouched, and no record is
    // made.
    auto blank = save_overlay_ocr_result(recognition_context(app.app()), owner, taken(png), " \n\t ");
    ASSERT_TRUE(blank.ok());
    // In the raw literal \n and \t are a backslash and a letter, the JSON escapes of the newline
    // and tab in the text.
    EXPECT_EQ(records::serialize_ocr_result(*blank), R"({"text":" \n\t ","saved":false,"asset":null})");
    EXPECT_TRUE(app.items().empty());

    auto saved = save_overlay_ocr_result(recognition_context(app.app()), owner, taken(png), "  Hello\nworld ");
    ASSERT_TRUE(saved.ok());
    EXPECT_TRUE(saved->saved);
    ASSERT_TRUE(saved->asset);
    const auto items = app.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].ocr_text, "  Hello\nworld ");  // stored as recognised
    EXPECT_EQ(items[0].source_application, "Notes");
    EXPECT_EQ(items[0].pixel_width, 40);
    // A freshly recognised text has no revision; a correction gives it one.
    EXPECT_FALSE(items[0].ocr_revision);
    EXPECT_EQ(test::read_file(app.assets() / items[0].filename), png);
    EXPECT_EQ(app.events(), std::vector<std::string>{"library-changed"});
    app.expect_index_matches_memory();

    // A text over 1 MiB is still answered, unsaved.
    auto large = save_overlay_ocr_result(recognition_context(app.app()), owner, taken(png), std::string(kOcrTextLimit + 1, 'a'));
    ASSERT_TRUE(large.ok());
    EXPECT_FALSE(large->saved);
    // The text comes back whole, not cut at the limit.
    EXPECT_EQ(large->text.size(), kOcrTextLimit + 1);
    EXPECT_EQ(app.items().size(), 1u);
}

TEST(OcrHistorySave, AnUnsavedTextIsLoggedWithItsReason) {
    ASSERT_TRUE(logging);
    TempDir dir;
    LibraryApp app(dir.path);
    LibraryState& state = app.library();
    const std::string png = test::png_bytes(8, 8);
    const LibraryIdentity here{state.handle.library_id, state.handle.generation};
    // The table holds its texts by reference, so all rows share this one string and it must
    // outlive them.
    const std::string over_limit(kOcrTextLimit + 1, 'a');
    struct Case {
        std::string_view what;
        std::string_view image;
        const std::string& text;
        std::optional<LibraryIdentity> identity;
        std::string_view reason;
    } cases[] = {
        {"not a PNG", "GIF89a not a png at all, only text", over_limit, here, "The OCR image could not be read."},
        {"another library", png, over_limit, LibraryIdentity{records::random_uuid(), here.generation},
         "The library changed during text recognition."},
        {"a text over 1 MiB", png, over_limit, here, "OCR text is empty or exceeds the size limit"},
    };
    // Every text here is over the limit, so the first two rows also fix the order of the checks:
    // an unreadable image and a changed library are each reported ahead of the size.
    for (const auto& c : cases) {
        // Captured anew for each row, so a line logged for an earlier row cannot satisfy a later
        // one.
        testing::internal::CaptureStderr();
        auto result = save_ocr_history_record(recognition_context(app.app()), c.image, c.text, std::nullopt, c.identity);
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(result.saved) << c.what;
        EXPECT_FALSE(result.asset) << c.what;
        EXPECT_EQ(result.text.size(), c.text.size()) << c.what;
        // The newline at the end ties the match to the end of the log line: a reason with more
        // words after it would not match.
        EXPECT_NE(lines.find("OCR history could not be saved: " + std::string(c.reason) + "\n"), std::string::npos)
            << c.what << ": " << lines;
    }
    EXPECT_TRUE(app.items().empty());
    EXPECT_TRUE(app.events().empty());
}

// The flow over a context of the test's own: a recognition state of its own and a counter for what
// it tells; it reaches nothing else of the program (no event reaches the app's windows).
TEST(OcrHistorySave, TellsItsContextOnceForEachRecordItAdds) {
    ASSERT_TRUE(logging);
    TempDir dir;
    LibraryApp app(dir.path);
    RecognitionState own;
    int changed = 0;
    // The library is the app's own, so records still show in app.items(), while the notice only
    // raises the counter, which the callback holds by reference.
    const RecognitionContext ctx{own, app.library(), [&] { ++changed; }};
    const LibraryIdentity here{app.library().handle.library_id, app.library().handle.generation};
    const std::string png = test::png_bytes(8, 8);
    struct Case {
        std::string_view what;
        std::string text;
        std::optional<LibraryIdentity> identity;
        bool saved;
    } cases[] = {
        {"the same library", "first text", here, true},
        {"no library asked for", "second text", std::nullopt, true},
        {"a blank text", " \n\t ", here, false},
        {"another library", "third text", LibraryIdentity{records::random_uuid(), here.generation}, false},
    };
    // Records expected so far: the four rows take it to 1, 2, 2 and 2.
    std::size_t items = 0;
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        // Compared as a difference, so a save that tells its context twice fails in its own row.
        const int before = changed;
        auto result = save_ocr_history_record(ctx, png, c.text, std::string("Notes"), c.identity);
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.saved, c.saved) << c.what;
        EXPECT_EQ(changed - before, c.saved ? 1 : 0) << c.what;
        if (c.saved) ++items;
        // Fatal, because back() below must not be called on an empty list.
        ASSERT_EQ(app.items().size(), items) << c.what;
        if (c.saved) {
            EXPECT_EQ(app.items().back().ocr_text, c.text) << c.what;
            EXPECT_EQ(app.items().back().source_application, "Notes") << c.what;
        }
    }
    EXPECT_TRUE(app.events().empty());
}

// A stored record together with the source a re-recognition of it would carry.
struct Record {
    records::CaptureAsset item;
    OcrHistorySource source;
};

// Saves a record and builds the source that matches it. It relies on a new record being last in
// the list, and leaves expected_revision unset, as the record has none yet. The checks are EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
Record history_record(LibraryApp& app) {
    LibraryState& state = app.library();
    auto saved = save_ocr_history_record(recognition_context(app.app()), test::png_bytes(8, 8), "recognised", std::nullopt,
                                         std::nullopt);
    EXPECT_TRUE(saved.saved);
    const auto item = app.items().back();
    Record r{item, {}};
    r.source.path = app.assets() / item.filename;
    // The fingerprint comes from the file on disk, not from the bytes passed in, so it carries the
    // inode that the later checks compare.
    auto file = read_ocr_image_file(r.source.path);
    EXPECT_TRUE(file.ok());
    r.source.fingerprint = file->fingerprint;
    r.source.asset_id = item.id;
    r.source.library_id = state.handle.library_id;
    r.source.generation = state.handle.generation;
    return r;
}

// Gives "ok" or the error text, so one comparison covers both outcomes. It locks the library's
// mutex itself: a caller must not hold it, which is why the locks below end with their own blocks.
std::string check(LibraryState& state, const OcrHistorySource& source, bool replace = false) {
    std::lock_guard lock(state.mutex);
    auto r = check_history_record_unchanged(state.handle, source, replace);
    return r.ok() ? "ok" : r.error();
}

TEST(HistoryRecordCheck, TheSameRecordTextVersionAndFile) {
    TempDir dir;
    LibraryApp app(dir.path);
    LibraryState& state = app.library();
    Record r = history_record(app);
    // The untouched source passes first, so each refusal below comes from the one field its row
    // spoils.
    EXPECT_EQ(check(state, r.source), "ok");

    const std::string changed(kOcrChanged);
    struct Case {
        std::string_view what;
        void (*spoil)(OcrHistorySource&);
    } spoiled[] = {
        {"another library", [](OcrHistorySource& s) { s.library_id = records::random_uuid(); }},
        {"the library reopened", [](OcrHistorySource& s) { s.generation = records::random_uuid(); }},
        {"no such record", [](OcrHistorySource& s) { s.asset_id = records::random_uuid(); }},
        {"a revision it never had", [](OcrHistorySource& s) { s.expected_revision = records::random_uuid(); }},
        {"another file", [](OcrHistorySource& s) { s.fingerprint.inode += 1; }},
        {"another path", [](OcrHistorySource& s) { s.path += ".old"; }},
    };
    for (const auto& c : spoiled) {
        OcrHistorySource source = r.source;
        c.spoil(source);
        EXPECT_EQ(check(state, source), changed) << c.what;
    }

    // A correction gives a new revision and keeps the recognised text: the old source is stale,
    // and a source of the new revision passes only where the correction may be replaced.
    records::CaptureAsset corrected;
    {
        std::lock_guard lock(state.mutex);
        corrected = core::update_asset_ocr_text(*state.handle.library, r.item.id, "mine", "recognised").value();
    }
    // Refused even with replacing allowed: the source expects no revision, and the record now has
    // one.
    EXPECT_EQ(check(state, r.source, true), changed);
    OcrHistorySource current = r.source;
    current.expected_revision = corrected.ocr_revision;
    EXPECT_EQ(check(state, current, false), changed);
    EXPECT_EQ(check(state, current, true), "ok");

    // The file replaced by an identical copy is another file.
    const fs::path copy = r.source.path.string() + ".copy";
    // The original still exists while the copy is made, so the copy has an inode of its own. After
    // the rename the path and bytes are as before, and only the file's identity differs.
    fs::copy_file(r.source.path, copy);
    fs::rename(copy, r.source.path);
    EXPECT_EQ(check(state, current, true), changed);

    // A new record, since the first one's source no longer matches its file.
    Record other = history_record(app);
    {
        std::lock_guard lock(state.mutex);
        ASSERT_TRUE(core::move_asset_to_trash(*state.handle.library, other.item.id).ok());
    }
    EXPECT_EQ(check(state, other.source), changed) << "in the trash";

    Record third = history_record(app);
    // Comes last, as it removes the images of all records. The answer is another error than for a
    // changed record, so a lost library is told apart from a stale source.
    fs::remove_all(app.root() / "Assets");
    EXPECT_EQ(check(state, third.source), kCouldNotRecognizeAgain) << "the library is gone";
}

}  // namespace
}  // namespace vexo::recognition
