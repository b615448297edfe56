// What the program does to a library it opens: the files a kill left installed but never indexed
// (the program's own name forms, which carry an item id) go; every other file stays.
#include "fixture.h"
#include "vexo/records/uuid.h"

namespace vexo::testing {
namespace {

TEST(LibraryLeftovers, UnindexedFilesOfTheProgramsFormsGoWhenTheLibraryOpens) {
    TempLibrary t;
    const core::CaptureAsset kept = t.add(core::AssetKind::Image, "\x89PNG\r\n\x1a\n", "png");
    const std::string id = kept.id.to_string(), stray = records::random_uuid().to_string();
    const fs::path assets = t.lib().assets, notes = t.lib().annotations, thumbs = t.lib().thumbnails,
                   projects = t.lib().video_projects;
    fs::create_directories(projects);
    const std::tuple<fs::path, std::string, bool> files[] = {
        {assets, "20260101-120000-" + stray + ".png", false},
        {assets, stray + ".mp4", false},
        {assets, "20260101-120000-" + stray + ".PNG", true},  // not a name the program gives
        {assets, "Holiday " + stray + ".png", true},
        {assets, "Holiday.png", true},
        {notes, id + ".json", true},
        {notes, id + ".source.png", true},
        {notes, stray + ".json", false},
        {notes, stray + ".source.png", false},
        {notes, stray + ".png", true},
        {thumbs, id + ".jpg", true},
        {thumbs, stray + ".jpg", false},
        {projects, stray + ".json", false},
        {t.default_root, stray + ".json", true},
    };
    for (const auto& [folder, name, stays] : files) write_file(folder / name, "x");

    // The program's own start-up path opens the library again.
    auto handle = core::load_library_handle(t.config, t.default_root);
    ASSERT_TRUE(handle.ok()) << handle.error().message();
    for (const auto& [folder, name, stays] : files) EXPECT_EQ(fs::exists(folder / name), stays) << name;
    EXPECT_TRUE(fs::exists(assets / kept.filename));
    EXPECT_EQ(handle.value().library->items.size(), 1u);
}

}  // namespace
}  // namespace vexo::testing
