// The save of a stopped recording into a real library folder: recorded sections merged, staged for
// recovery, attached as MP4 or GIF, and what is left on disk after each way it can end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>

#include <cstring>

#include "media_fixture.h"
#include "vexo/src/media/recording_save.h"
#include "vexo/src/commands/recovery_commands.h"
#include "vexo/tests/unit/library/documents/fixture.h"
#include "vexo/tools/media-probe/record_section.h"

namespace vexo::recording_save {
namespace {

using namespace std::chrono_literals;
using media::testing::make_media;
using media::testing::mp4_description;

// The smallest GIF: one white pixel.
constexpr std::string_view kGif =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01"
    "\x00\x01\x00\x00\x02\x02"
    "D\x01\x00;";

struct RecordingSave : ::testing::Test {
    vexo::testing::TempLibrary library;
    core::RecordingRecoveryLocks locks;
    fs::path dir = media::testing::scratch_dir();
    std::unique_ptr<fw::Runtime> runtime = std::move(fw::Runtime::start()).value();

    std::vector<fs::path> sections(int count) {
        std::vector<fs::path> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(dir / ("section-" + std::to_string(i) + ".mp4"));
            make_media(mp4_description(160, 120, 15), out.back());
        }
        return out;
    }
    Result<SavedRecording, ImportError> import(const std::vector<fs::path>& files, bool gif,
                                               const GifConversion& to_gif = {}) {
        return import_finished_recording(*library.state, locks, files, gif, to_gif);
    }
    // The files anywhere below the folder (the store keeps its sections in a folder of its own).
    std::size_t files_in(const fs::path& folder) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) return 0;
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) files += entry.is_regular_file();
        return files;
    }
    void set_library(core::LibraryAvailability availability) {
        std::lock_guard lock(library.state->mutex);
        library.state->handle.availability = availability;
    }
};

GifConversion gif_from(std::string_view bytes, std::uint32_t w, std::uint32_t h) {
    return [bytes, w, h](const fs::path& video, const std::atomic<bool>&, const std::function<void(double)>&)
               -> Result<ConvertedGif, std::string> {
        fs::path gif = video.parent_path() / "converted.gif";
        vexo::testing::write_file(gif, bytes);
        return ConvertedGif{gif, w, h, 0.5};
    };
}

TEST_F(RecordingSave, RecordedSectionsBecomeOneLibraryVideoAndLeaveNothingBehind) {
    const media::X11DisplayGeometry xvfb{0, 0, 1920, 1080, 1.0};
    std::vector<fs::path> recorded;
    double sum = 0;
    for (int i = 0; i < 2; ++i) {
        recorded.push_back(dir / ("recorded-" + std::to_string(i) + ".mp4"));
        auto published = media::record_x11_section(
            *runtime, xvfb, {40, 40, 320, 240}, media::EncoderConfig{std::nullopt, 320, 240, 2'000'000, true, true, 30},
            recorded.back(), 1300ms);
        ASSERT_TRUE(published.ok()) << published.error().chain();
        sum += media::verify_finalized_mp4(recorded.back(), 320, 240, true)->duration_seconds;
    }
    // The caller hears of the item as soon as the library holds it, before the clean-up.
    std::optional<core::CaptureAsset> heard;
    bool held_before_clean_up = false;
    auto saved = import_finished_recording(*library.state, locks, recorded, false, {}, std::nullopt,
                                           [&](const core::CaptureAsset& attached) {
                                               heard = attached;
                                               held_before_clean_up =
                                                   library.lib().find(attached.id) != nullptr &&
                                                   fs::exists(library.lib().assets / attached.filename) &&
                                                   files_in(dir) == recorded.size();
                                           });
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    const core::CaptureAsset& item = saved->item;
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->id, item.id);
    EXPECT_TRUE(held_before_clean_up);
    EXPECT_FALSE(saved->gif_fell_back_to_mp4);
    EXPECT_EQ(item.kind, core::AssetKind::Video);
    EXPECT_EQ(item.filename, item.id.to_string() + ".mp4");  // attached through its recovery record
    EXPECT_EQ(item.pixel_width, 320);
    EXPECT_EQ(item.pixel_height, 240);
    ASSERT_TRUE(item.duration);
    EXPECT_NEAR(*item.duration, sum, 0.1);
    auto in_library = media::verify_finalized_mp4(library.lib().assets / item.filename, 320, 240, true);
    ASSERT_TRUE(in_library.ok()) << in_library.error().chain();
    ASSERT_NE(library.lib().find(item.id), nullptr);

    // Sections, the merged file and the recovery copy are gone once the library holds the video.
    EXPECT_EQ(files_in(dir), 0u);
    EXPECT_EQ(files_in(library.recovery), 0u);
    for (const auto& entry : fs::directory_iterator(std::getenv("TMPDIR")))
        EXPECT_EQ(entry.path().filename().string().rfind("vexo-recording-merged-", 0), std::string::npos);
}

TEST_F(RecordingSave, GifOutputAndItsFallbackToTheMp4) {
    auto gif = import(sections(2), true, gif_from(kGif, 1, 1));
    ASSERT_TRUE(gif.ok()) << gif.error().message;
    EXPECT_EQ(gif->item.kind, core::AssetKind::Gif);
    EXPECT_EQ(gif->item.filename, gif->item.id.to_string() + ".gif");
    EXPECT_EQ(gif->item.duration, 0.5);
    EXPECT_FALSE(gif->gif_fell_back_to_mp4);
    EXPECT_EQ(vexo::testing::read_file(library.lib().assets / gif->item.filename), kGif);
    EXPECT_EQ(files_in(library.recovery), 0u);

    // A failing conversion and none at all both keep the recording as an MP4.
    const GifConversion failing = [](const fs::path&, const std::atomic<bool>&, const std::function<void(double)>&)
        -> Result<ConvertedGif, std::string> { return err(std::string("The GIF encoder failed.")); };
    for (const GifConversion& conversion : {failing, GifConversion{}}) {
        auto fallback = import(sections(1), true, conversion);
        ASSERT_TRUE(fallback.ok()) << fallback.error().message;
        EXPECT_TRUE(fallback->gif_fell_back_to_mp4);
        EXPECT_EQ(fallback->item.kind, core::AssetKind::Video);
    }
    EXPECT_EQ(library.lib().items.size(), 3u);
    EXPECT_EQ(files_in(dir), 0u);
}

TEST_F(RecordingSave, AFailedAttachIsQueuedInTheRecoveryCopyAndRetriedLater) {
    set_library(core::LibraryAvailability::Unavailable);
    const GifConversion failing = [](const fs::path&, const std::atomic<bool>&, const std::function<void(double)>&)
        -> Result<ConvertedGif, std::string> { return err(std::string("The GIF encoder failed.")); };
    auto queued = import(sections(2), true, failing);
    ASSERT_FALSE(queued.ok());
    EXPECT_EQ(queued.error().kind, ImportFailure::queued_for_retry);
    EXPECT_EQ(queued.error().message,
              "GIF finalization failed: The GIF encoder failed.; MP4 fallback failed: library storage is unavailable");
    // The recovery copy and its manifest hold the recording; the sections are gone.
    EXPECT_EQ(files_in(dir), 0u);
    ASSERT_EQ(core::scan_recording_recovery(library.recovery).size(), 1u);

    set_library(core::LibraryAvailability::Ready);
    auto retried = recovery_commands::recover_pending_recordings(*library.state, locks);
    ASSERT_TRUE(retried.ok()) << retried.error();
    EXPECT_EQ(retried->imported, 1u);
    ASSERT_EQ(library.lib().items.size(), 1u);
    EXPECT_EQ(library.lib().items[0].kind, core::AssetKind::Video);
    EXPECT_EQ(files_in(library.recovery), 0u);
}

// After a save queued for retry, the library's own item with the recording's id decides the retry:
// a lost file of the video comes back from the recovery copy; anything else is a conflict that
// leaves the copy where it is.
TEST_F(RecordingSave, RetryRestoresALostFileOfTheSameVideoAndRefusesOtherItems) {
    const std::string conflict = "The active library contains a different item with this recording id.";
    struct Case {
        const char* name;
        core::AssetKind kind;
        const char* extension;
        bool file_left;  // the item's file is still there (and differs from the copy)
        bool restored;
    };
    for (const Case& c : {Case{"lost video file, upper-case extension", core::AssetKind::Video, "MP4", false, true},
                          Case{"different video file present", core::AssetKind::Video, "mp4", true, false},
                          Case{"a GIF item with the id", core::AssetKind::Gif, "gif", false, false}}) {
        SCOPED_TRACE(c.name);
        set_library(core::LibraryAvailability::Unavailable);
        auto queued = import(sections(1), false);
        ASSERT_FALSE(queued.ok());
        ASSERT_EQ(queued.error().kind, ImportFailure::queued_for_retry);
        set_library(core::LibraryAvailability::Ready);
        const auto pending = core::scan_recording_recovery(library.recovery);
        ASSERT_EQ(pending.size(), 1u);

        core::CaptureAsset item;
        item.id = pending[0].id;
        item.kind = c.kind;
        item.filename = pending[0].id.to_string() + "." + c.extension;
        const fs::path stand_in = dir / "stand-in";
        vexo::testing::write_file(stand_in, "another file");
        ASSERT_TRUE(core::copy_asset_into_library(library.lib(), stand_in, item).ok());
        fs::remove(stand_in);
        const fs::path file = library.lib().assets / item.filename;
        if (!c.file_left) fs::remove(file);

        auto retried = recovery_commands::recover_pending_recordings(*library.state, locks);
        const std::size_t items = std::count_if(library.lib().items.begin(), library.lib().items.end(),
                                                [&](const core::CaptureAsset& a) { return a.id == item.id; });
        EXPECT_EQ(items, 1u);
        if (c.restored) {
            ASSERT_TRUE(retried.ok()) << retried.error();
            EXPECT_EQ(retried->imported, 1u);
            EXPECT_TRUE(media::verify_finalized_mp4(file, media::ExpectedSize{160, 120}, media::AudioExpectation::either).ok());
            EXPECT_EQ(files_in(library.recovery), 0u);
        } else {
            ASSERT_FALSE(retried.ok());
            EXPECT_EQ(retried.error(), conflict);
            EXPECT_EQ(files_in(library.recovery), 2u);  // the copy and its manifest stay
            EXPECT_EQ(fs::exists(file), c.file_left);
            for (const auto& entry : fs::directory_iterator(library.recovery)) fs::remove(entry.path());
        }
    }
}

// A recovery copy damaged after staging cannot hold the recording: the failed save keeps the
// sections and the merged file instead of queueing the copy.
TEST_F(RecordingSave, AFailedSaveWithADamagedRecoveryCopyKeepsTheSections) {
    set_library(core::LibraryAvailability::Unavailable);
    const GifConversion damaging = [this](const fs::path&, const std::atomic<bool>&, const std::function<void(double)>&)
        -> Result<ConvertedGif, std::string> {
        for (const auto& entry : fs::directory_iterator(library.recovery))
            if (entry.path().extension() == ".mp4") {  // same size, one byte changed
                std::string bytes = vexo::testing::read_file(entry.path());
                bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
                vexo::testing::write_file(entry.path(), bytes);
            }
        return err(std::string("The GIF encoder failed."));
    };
    const auto recorded = sections(2);
    auto failed = import(recorded, true, damaging);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, ImportFailure::failed);
    for (const auto& section : recorded) EXPECT_TRUE(fs::exists(section));
    EXPECT_EQ(library.lib().items.size(), 0u);
}

// The recovery store on a full disk: the save says so in its message, and the sections stay where
// the next start finds them.
TEST_F(RecordingSave, AFullDiskIsNamedAndKeepsTheSections) {
    const fs::path store = core::recording_sections_folder(library.recovery);
    fs::create_directories(library.recovery);
    if (::mount("tmpfs", library.recovery.c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    struct Unmount {
        const fs::path& path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{library.recovery};
    fs::create_directories(store);
    const int fd = ::open((library.recovery / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    off_t offset = 0;
    for (off_t chunk = 1 << 20; chunk >= 4096; chunk /= 2)
        while (::fallocate(fd, 0, offset, chunk) == 0) offset += chunk;
    ::close(fd);

    const auto recorded = sections(1);
    auto failed = import(recorded, false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, ImportFailure::failed);
    EXPECT_EQ(failed.error().message, kDiskFull);
    for (const auto& section : recorded) EXPECT_TRUE(fs::exists(section));
    EXPECT_EQ(library.lib().items.size(), 0u);
    EXPECT_EQ(files_in(store), 0u);
}

TEST_F(RecordingSave, StagingFailureStillAttachesAndMergeFailureKeepsTheSections) {
    // The recovery folder cannot be made: the save goes on without a recovery copy.
    fs::create_directories(library.recovery.parent_path());
    vexo::testing::write_file(library.recovery, "not a folder");
    SaveRequest request{sections(2), dir / "merged.mp4", false};
    auto saved = merge_recording_segments(request, *library.state, locks, {});
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_TRUE(request.merged);
    EXPECT_FALSE(request.staged_recovery);
    EXPECT_NE(saved->item.filename, saved->item.id.to_string() + ".mp4");  // a plain import
    EXPECT_NEAR(saved->item.duration.value_or(0), 1.0, 0.05);

    // Sections that do not fit together: nothing is attached and the sections stay for another try.
    const fs::path wider = dir / "wider.mp4";
    make_media(mp4_description(162, 120, 15), wider);
    const std::vector<fs::path> mismatched{request.segments[0], wider};
    auto failed = import(mismatched, false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, ImportFailure::failed);
    EXPECT_EQ(failed.error().message, "The finalized recording has invalid dimensions.");
    for (const auto& section : mismatched) EXPECT_TRUE(fs::exists(section));
    EXPECT_EQ(library.lib().items.size(), 1u);
}

}  // namespace
}  // namespace vexo::recording_save
