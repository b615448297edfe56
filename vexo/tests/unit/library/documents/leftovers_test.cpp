// What the program does to a library it opens with files its index does not list: a whole item
// file becomes an item again, every other file of an item's name forms is moved where the user
// finds it, and no file of the user's is ever removed, whatever state the index is in.
#include <map>

#include "fixture.h"
#include "vexo/records/uuid.h"
#include "vexo/src/util/png.h"

namespace vexo::testing {
namespace {

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string box(std::string_view type, std::string_view payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) + std::string(payload);
}

// A PNG of w x h whose every row decodes.
std::string png(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4, 0x7f);
    auto encoded = util::encode_fast_png(pixels.data(), w, h, w * 4, 4);
    if (!encoded.ok()) throw std::runtime_error("png");
    return {encoded.value().begin(), encoded.value().end()};
}

// One 2 x 2 frame shown 0.5 s.
std::string gif() {
    return std::string("GIF89a\x02\x00\x02\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                       "!\xf9\x04\x00\x32\x00\x00\x00"
                       ",\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x02\x44\x01\x00;",
                       43);
}

// Top-level boxes that tile the file, a movie box of 3 s at 1000 units a second and one 640 x 360
// track.
std::string mp4() {
    std::string mvhd = std::string(4, '\0') + be32(0) + be32(0) + be32(1000) + be32(3000) + std::string(80, '\0');
    std::string tkhd = std::string(4, '\0') + std::string(72, '\0') + be32(640u << 16) + be32(360u << 16);
    return box("ftyp", "isom\0\0\0\0isom") + box("moov", box("mvhd", mvhd) + box("trak", box("tkhd", tkhd))) +
           box("mdat", std::string(64, 'x'));
}

fs::path set_aside_path(const fs::path& root, const fs::path& file) {
    return root / core::kSetAsideFolderName / file.parent_path().filename() / file.filename();
}

TEST(LibraryLeftovers, NoFileIsRemovedWhateverTheIndexSaysAtStart) {
    enum class Index { older, empty, missing_items, extra_item, truncated };
    const std::pair<Index, const char*> states[] = {
        {Index::older, "an older valid index"}, {Index::empty, "[]"}, {Index::missing_items, "items missing"},
        {Index::extra_item, "an item whose file is gone"}, {Index::truncated, "a truncated index"}};
    for (const auto& [state, label] : states) {
        SCOPED_TRACE(label);
        TempLibrary t;
        const fs::path index = t.lib().index;
        const auto first = t.add(core::AssetKind::Image, png(5, 4), "png", 5, 4);
        const std::string older = read_file(index);
        const auto second = t.add(core::AssetKind::Image, png(7, 3), "png", 7, 3);
        const auto moving = t.add(core::AssetKind::Gif, gif(), "gif", 2, 2, 0.5);
        const auto clip = t.add(core::AssetKind::Video, mp4(), "mp4", 640, 360, 3.0);
        const std::string full = read_file(index);
        const core::CaptureAsset all[] = {first, second, moving, clip};
        // The second picture has an annotation document and a thumbnail.
        const fs::path notes = t.lib().annotations / (second.id.to_string() + ".json");
        const fs::path thumb = t.lib().thumbnails / (second.id.to_string() + ".jpg");
        write_file(notes, "{\"annotation\":1}");
        write_file(thumb, "jpeg");

        // Files of an item's name forms that are not whole, documents of no item, a stray thumbnail,
        // and files of other names.
        const std::string stray = records::random_uuid().to_string();
        const fs::path assets = t.lib().assets, root = t.default_root;
        const std::string whole_png = png(9, 9);
        const std::map<fs::path, std::string> fragments = {
            {assets / ("20260101-120000-" + records::random_uuid().to_string() + ".png"), whole_png.substr(0, whole_png.size() / 2)},
            {assets / (records::random_uuid().to_string() + ".mp4"), mp4().substr(0, 60)},
            {assets / ("20260101-120000-" + records::random_uuid().to_string() + ".gif"), gif().substr(0, 30)},
            {assets / ("20260101-120000-" + records::random_uuid().to_string() + ".webp"), "RIFF"},
            {t.lib().annotations / (stray + ".json"), "{}"},
            {t.lib().annotations / (stray + ".source.png"), whole_png},
        };
        const std::map<fs::path, std::string> others = {
            {assets / ("Holiday " + stray + ".png"), "h"},
            {assets / "Holiday.png", "h"},
            {t.lib().annotations / (stray + ".png"), "a"},
            {root / (stray + ".json"), "r"},
        };
        for (const auto& files : {fragments, others})
            for (const auto& [path, bytes] : files) write_file(path, bytes);
        const fs::path stray_thumb = t.lib().thumbnails / (stray + ".jpg");
        write_file(stray_thumb, "jpeg");

        std::string bytes;
        switch (state) {
            case Index::older: bytes = older; break;
            case Index::empty: bytes = "[]"; break;
            case Index::missing_items: {
                const core::CaptureAsset kept[] = {first, clip};
                ASSERT_TRUE(records::serialize_library_index(bytes, kept).ok());
                break;
            }
            case Index::extra_item: {
                core::CaptureAsset gone = first;
                gone.id = records::random_uuid();
                gone.filename = "20250101-000000-" + gone.id.to_string() + ".png";
                const core::CaptureAsset listed[] = {first, second, moving, clip, gone};
                ASSERT_TRUE(records::serialize_library_index(bytes, listed).ok());
                break;
            }
            case Index::truncated: bytes = full.substr(0, full.size() / 2); break;
        }
        write_file(index, bytes);

        // The program's own start-up path opens the library again, twice.
        for (int start = 0; start < 2; ++start) {
            auto handle = core::load_library_handle(t.config, t.default_root);
            ASSERT_TRUE(handle.ok()) << handle.error().message();
            for (const auto& [path, content] : others) EXPECT_EQ(read_file(path), content) << path;
            EXPECT_EQ(read_file(notes), "{\"annotation\":1}");
            if (state == Index::truncated) {
                // The index does not parse: nothing is touched and the library is unavailable.
                EXPECT_FALSE(handle.value().library.has_value());
                EXPECT_EQ(read_file(index), bytes);
                for (const core::CaptureAsset& item : all) EXPECT_TRUE(fs::exists(assets / item.filename));
                for (const auto& [path, content] : fragments) EXPECT_EQ(read_file(path), content) << path;
                EXPECT_TRUE(fs::exists(stray_thumb));
                continue;
            }
            ASSERT_TRUE(handle.value().library.has_value());
            const core::OpenLibrary& lib = *handle.value().library;
            // Every whole item file is an item again, with what its name and its content say.
            for (const core::CaptureAsset& item : all) {
                SCOPED_TRACE(item.filename);
                const core::CaptureAsset* listed = lib.find(item.id);
                ASSERT_NE(listed, nullptr);
                EXPECT_EQ(read_file(assets / item.filename), read_file(assets / listed->filename));
                EXPECT_EQ(listed->filename, item.filename);
                EXPECT_EQ(listed->kind, item.kind);
                EXPECT_EQ(listed->pixel_width, item.pixel_width);
                EXPECT_EQ(listed->pixel_height, item.pixel_height);
                EXPECT_EQ(listed->duration, item.duration);
                // The name holds the local time to the second.
                EXPECT_EQ(std::int64_t(listed->created_at) / 1000, std::int64_t(item.created_at) / 1000);
            }
            EXPECT_EQ(lib.items.size(), state == Index::extra_item ? 5u : 4u);
            // What was listed keeps its place and its record.
            if (state == Index::older) EXPECT_EQ(lib.items.front(), first);
            // The rest is in the set-aside folder, byte for byte.
            for (const auto& [path, content] : fragments) {
                EXPECT_FALSE(fs::exists(path)) << path;
                EXPECT_EQ(read_file(set_aside_path(root, path)), content) << path;
            }
            EXPECT_FALSE(fs::exists(stray_thumb));
            EXPECT_TRUE(fs::exists(thumb));
            // What the start found is told once: the next start finds nothing to tell.
            EXPECT_EQ(lib.set_aside_at_open.size(), start == 0 ? fragments.size() : 0u);
        }
    }
}

}  // namespace
}  // namespace vexo::testing
