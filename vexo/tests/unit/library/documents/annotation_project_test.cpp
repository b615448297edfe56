/*
 * Exercises the files that keep an image editable: a project JSON and a source image in the
 * annotations folder, tied to the rendered image in the assets folder. Reading yields a state and
 * a revision, and an edit must pass back the current revision or it is refused. Tests damage these
 * files, make a save fail halfway, and rebuild what a killed save leaves behind, then check that
 * the three files agree again. The QR test covers a separate path that reuses an existing item.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "fixture.h"
#include "vexo/records/digest.h"
#include "vexo/src/library/annotation_project.h"

namespace vexo::testing {
namespace {

using core::AnnotationProjectState;

// The default 4 x 3 matches the size passed when the items below are saved, so document and image
// agree.
json::Node document_value(std::uint32_t w = 4, std::uint32_t h = 3) {
    records::AnnotationDocument d;
    d.canvas = {static_cast<double>(w), static_cast<double>(h)};
    d.source_pixels = {w, h};
    return records::annotation_document_to_json_value(d);
}

// Member order matters: item is initialised by a save that takes the address of input, so input
// has to be declared before it. The library comes from the base class and exists before both.
struct Projects : TempLibrary {
    core::AnnotationSnapshotInput input{"source-png", document_value()};
    core::CaptureAsset item = core::save_asset_with_annotation(lib(), "rendered-png", 4, 3, std::nullopt, &input,
                                                               std::nullopt, std::nullopt)
                                  .value();
    fs::path project() { return lib().annotations / (item.id.to_string() + ".json"); }
    fs::path source() { return lib().annotations / (item.id.to_string() + ".source.png"); }
    // Unwraps the result, so it fits only where reading succeeds. An invalid project still counts
    // as success and shows in the state.
    core::AnnotationProjectSnapshot read() { return core::read_annotation_project(lib(), item.id).value(); }
};

TEST(AnnotationProject, NewItemLoadsValidAndDamageMakesItInvalidWithoutError) {
    Projects t;
    auto loaded = core::load_annotation_project(t.lib(), t.item.id);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value().state, AnnotationProjectState::valid);
    EXPECT_EQ(loaded.value().image, "source-png");

    const std::string good = read_file(t.project());
    // Edits the first match in the good text. The searched text must occur in it, because replace
    // throws when find returns npos, so a change in the file's formatting breaks this helper
    // loudly.
    auto with = [&](std::string from, std::string to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string rendered_sha = records::sha256_hex("rendered-png");
    std::string upper = rendered_sha;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    // Three kinds of damage: another version, the right hash in upper case, and an unknown key.
    // The second shows that the hash is compared as exact text.
    for (const std::string& bad : {with("\"projectVersion\": 1", "\"projectVersion\": 2"), with(rendered_sha, upper),
                                   with("\"projectVersion\": 1", "\"projectVersion\": 1, \"extra\": 0")}) {
        write_file(t.project(), bad);
        EXPECT_EQ(t.read().state, AnnotationProjectState::invalid) << bad.substr(0, 60);
    }
    write_file(t.project(), good);
    EXPECT_EQ(t.read().state, AnnotationProjectState::valid);
    // The project file is intact here. It turns invalid because the hash it stores no longer
    // matches the item's image.
    write_file(t.lib().assets / t.item.filename, "replaced by a restore");
    EXPECT_EQ(t.read().state, AnnotationProjectState::invalid);
    // Puts the matching image back first, so the missing source is the only thing wrong in the
    // next check.
    write_file(t.lib().assets / t.item.filename, "rendered-png");
    fs::remove(t.source());
    auto incomplete = core::load_annotation_project(t.lib(), t.item.id).value();
    EXPECT_EQ(incomplete.state, AnnotationProjectState::invalid);
    // With the source gone, loading falls back to the rendered image, so the caller still gets
    // something to show.
    EXPECT_EQ(incomplete.image, "rendered-png");
    fs::remove(t.project());
    // A directory at the project path is reported as an error, unlike damaged content, which only
    // changes the state.
    fs::create_directory(t.project());
    EXPECT_EQ(core::read_annotation_project(t.lib(), t.item.id).error().message(),
              "io error: annotation path is not a regular file");
}

TEST(AnnotationProject, SavesCheckTheRevisionAndRollBackAFailedWrite) {
    Projects t;
    const auto snap = t.read();
    std::string upper = snap.revision;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    const json::Node doc = document_value();
    // The revision is compared as exact text as well, so the same value in upper case counts as
    // stale.
    EXPECT_EQ(core::save_edited_image(t.lib(), t.item.id, upper, "new", &doc, nullptr, std::nullopt).error().message(),
              "annotation editor snapshot changed before it could be saved");
    // The revision is current here, so the refusal comes from the width of 0. This save and the
    // one before it must change nothing, since the next one passes the same revision again.
    EXPECT_EQ(core::save_edited_image(t.lib(), t.item.id, snap.revision, "new", &doc, nullptr, std::pair{0, 100})
                  .error()
                  .message(),
              "image dimensions must be positive");

    // The rendered image cannot be replaced (its folder is read-only): project and source come back.
    const std::string project_before = read_file(t.project());
    const std::string index_before = read_file(t.lib().index);
    const std::string new_source = "cropped-source";
    ::chmod(t.lib().assets.c_str(), 0555);
    auto failed = core::save_edited_image(t.lib(), t.item.id, snap.revision, "new", &doc, &new_source, std::nullopt);
    ::chmod(t.lib().assets.c_str(), 0755);
    // Root ignores the folder's mode, so for root the save may have gone through. The checks are
    // skipped then, and the code below reads a new snapshot instead of relying on the old one.
    if (::geteuid() != 0) {  // root writes anyway
        EXPECT_FALSE(failed.ok());
        EXPECT_EQ(read_file(t.project()), project_before);
        EXPECT_EQ(read_file(t.source()), "source-png");
        EXPECT_EQ(read_file(t.lib().index), index_before);
    }

    // Saving the same PNG without a document removes the project and leaves library.json alone.
    const auto current = t.read();
    const std::string index = read_file(t.lib().index);
    // Passing the rendering back unchanged leaves only the missing document as a difference, so
    // just the two project files go.
    auto same = core::save_edited_image(t.lib(), t.item.id, current.revision, current.rendered, nullptr, nullptr,
                                        std::nullopt);
    ASSERT_TRUE(same.ok()) << same.error().message();
    EXPECT_FALSE(fs::exists(t.project()));
    EXPECT_FALSE(fs::exists(t.source()));
    EXPECT_EQ(read_file(t.lib().index), index);
    // The revision changed: the editor opened before must load again.
    EXPECT_EQ(core::save_edited_image(t.lib(), t.item.id, current.revision, "x", nullptr, nullptr, std::nullopt)
                  .error()
                  .message(),
              "annotation editor snapshot changed before it could be saved");
}

// A rendering that does not fit on the disk fails the save after the project files were rewritten:
// they come back as they were. The disk is a small file system mounted over Assets, a fault that
// holds for root too (the read-only folder above does not).
TEST(AnnotationProject, RenderingThatDoesNotFitRollsTheProjectBack) {
    TempLibrary t;
    // The mount has to come before the first save, because mounting over the folder later would
    // hide the item's image. Without the right to mount, the test is skipped.
    if (::mount("tmpfs", t.lib().assets.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Declared after the library, so it is destroyed first and the folder is unmounted before the
    // library goes away. It is created only once the mount has succeeded, so a skipped test
    // unmounts nothing.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{t.lib().assets};
    core::AnnotationSnapshotInput input{"source-png", document_value()};
    auto item = core::save_asset_with_annotation(t.lib(), "rendered-png", 4, 3, std::nullopt, &input, std::nullopt,
                                                 std::nullopt);
    ASSERT_TRUE(item.ok()) << item.error().message();
    const fs::path project = t.lib().annotations / (item.value().id.to_string() + ".json");
    const fs::path source = t.lib().annotations / (item.value().id.to_string() + ".source.png");
    const std::string project_before = read_file(project);
    const std::string index_before = read_file(t.lib().index);
    const auto snap = core::read_annotation_project(t.lib(), item.value().id).value();

    const json::Node doc = document_value();
    const std::string new_source = "cropped-source";
    // 512 << 10 is 524,288 bytes, twice the 256 KiB the mounted disk holds, so the write cannot
    // succeed however little else is stored there.
    auto failed = core::save_edited_image(t.lib(), item.value().id, snap.revision, std::string(512 << 10, 'r'), &doc,
                                          &new_source, std::nullopt);
    ASSERT_FALSE(failed.ok());
    // rfind with position 0 tests for a prefix. Only the kind of error is fixed here, and the rest
    // of the message is left open.
    EXPECT_EQ(failed.error().message().rfind("io error: ", 0), 0u) << failed.error().message();
    EXPECT_EQ(read_file(project), project_before);
    EXPECT_EQ(read_file(source), "source-png");
    EXPECT_EQ(read_file(t.lib().assets / item.value().filename), "rendered-png");
    EXPECT_EQ(read_file(t.lib().index), index_before);
    // The revision is back as well, so an editor that is still open can try again with the
    // snapshot it has.
    EXPECT_EQ(core::read_annotation_project(t.lib(), item.value().id).value().revision, snap.revision);
    // Nothing half-written is left on the full disk.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.lib().assets), fs::directory_iterator()), 1);
}

TEST(AnnotationProject, QrTextBecomesOneFavourite) {
    TempLibrary t;
    auto first = core::save_qr_favorite(t.lib(), "png", 4, 3, "https://example.invalid").value();
    EXPECT_TRUE(first.is_favorite);
    // Clearing the flag first shows that the repeated call finds the same item and marks it as a
    // favourite again.
    ASSERT_TRUE(core::set_asset_favorite(t.lib(), false, first.id).ok());
    auto again = core::save_qr_favorite(t.lib(), "png", 4, 3, "https://example.invalid").value();
    EXPECT_EQ(again.id, first.id);
    EXPECT_TRUE(again.is_favorite);
    // An item in the trash is not reused: the same call now creates a new one with another id.
    ASSERT_TRUE(core::move_asset_to_trash(t.lib(), first.id).ok());
    EXPECT_NE(core::save_qr_favorite(t.lib(), "png", 4, 3, "https://example.invalid").value().id, first.id);
    EXPECT_EQ(core::save_qr_favorite(t.lib(), "png", 4, 3, "").error().message(),
              "OCR text is empty or exceeds the size limit");
}

// A save killed at each of its steps, rebuilt from the files of the state before and after it:
// the next open settles on the old project or the new one, never an invalid one, and leaves
// nothing staged.
TEST(AnnotationProject, AKilledSaveSettlesAtOpenOnTheOldOrTheNewProject) {
    Projects t;
    const fs::path item = t.lib().assets / t.item.filename;
    const core::StagedEdit staged = core::staged_edit_paths(t.lib().annotations, t.item.id);
    // The contents of the three files plus the revision they produce, enough to write a state back
    // to disk and recognise it later.
    struct Files {
        std::string item, project, source, revision;
    };
    auto files = [&]() -> Files {
        return {read_file(item), read_file(t.project()), fs::exists(t.source()) ? read_file(t.source()) : "",
                t.read().revision};
    };
    const Files before = files();
    const json::Node doc = document_value();
    const std::string cropped = "cropped-source";
    // A complete save supplies the "after" contents, so the half-finished states below are put
    // together from bytes that a save really writes.
    ASSERT_TRUE(core::save_edited_image(t.lib(), t.item.id, before.revision, "new-png", &doc, &cropped, std::nullopt).ok());
    const Files after = files();
    for (const fs::path& p : {staged.project, staged.source, staged.drop}) EXPECT_FALSE(fs::exists(p)) << p;

    // The order of the enumerators is the order of the steps, and the >= and < tests below depend
    // on it.
    enum class Step { source_staged, project_staged, item_replaced, source_placed };
    // Replacing the item's image is the turning point: a save killed before it settles on the old
    // project, one killed after it on the new. The last row must end in the "after" state, because
    // the save without marks further down passes that revision.
    const std::pair<Step, const Files*> cases[] = {
        {Step::source_staged, &before},
        {Step::project_staged, &before},
        {Step::item_replaced, &after},
        {Step::source_placed, &after},
    };
    for (const auto& [step, expected] : cases) {
        write_file(item, step >= Step::item_replaced ? after.item : before.item);
        // The project file is the old one in each case, since putting the staged project in its
        // place comes after the last step listed. At item_replaced, for example, the image is new,
        // project and source are old, and both new files are still staged.
        write_file(t.project(), before.project);
        write_file(t.source(), step >= Step::source_placed ? after.source : before.source);
        // Once the source is in place its staged copy is gone, so at source_placed only the
        // project is still staged.
        if (step < Step::source_placed) write_file(staged.source, after.source);
        if (step >= Step::project_staged) write_file(staged.project, after.project);
        core::settle_interrupted_edits(t.lib());
        const auto settled = t.read();
        EXPECT_EQ(settled.state, AnnotationProjectState::valid) << int(step);
        // A valid state alone could be either project. The revision shows that it is the expected
        // one.
        EXPECT_EQ(settled.revision, expected->revision) << int(step);
        for (const fs::path& p : {staged.project, staged.source, staged.drop}) EXPECT_FALSE(fs::exists(p)) << p;
    }

    // A save without marks stages the removal: before the rendering is replaced the project stays,
    // after it the project goes.
    ASSERT_TRUE(core::save_edited_image(t.lib(), t.item.id, after.revision, "flat-png", nullptr, nullptr, std::nullopt).ok());
    EXPECT_EQ(t.read().state, AnnotationProjectState::none);
    for (const bool replaced : {false, true}) {
        write_file(item, replaced ? "flat-png" : after.item);
        write_file(t.project(), after.project);
        write_file(t.source(), after.source);
        // The drop file holds the hash of the rendering that makes the project obsolete. Settling
        // removes the project if the item's image has that hash. With the old image in place it
        // removes only the drop file and keeps the project.
        write_file(staged.drop, records::sha256_hex("flat-png"));
        core::settle_interrupted_edits(t.lib());
        EXPECT_EQ(t.read().state, replaced ? AnnotationProjectState::none : AnnotationProjectState::valid) << replaced;
        EXPECT_FALSE(fs::exists(staged.drop));
    }

    // Staged files of an item the index does not hold go.
    const auto stray = core::staged_edit_paths(t.lib().annotations, records::random_uuid());
    // The id is random, so no item in the index owns this file, and settling has to look at the
    // staged files themselves to find it.
    write_file(stray.project, after.project);
    core::settle_interrupted_edits(t.lib());
    EXPECT_FALSE(fs::exists(stray.project));
}

}  // namespace
}  // namespace vexo::testing
