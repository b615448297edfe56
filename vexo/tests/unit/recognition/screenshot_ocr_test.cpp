// Background text indexing of saved screenshots with the real runtime beside this test binary: the
// text is stored for search, and a job stores nothing once the switch, the library, the item or
// its file changed since it was queued, also while the recognition runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <thread>

#include "vexo/src/recognition/screenshot_ocr.h"
#include "vexo/tests/unit/library/harness.h"

namespace vexo::recognition {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LibraryApp;
using test::TempDir;

std::string rendered_text(const fs::path& folder, const std::string& size, int pointsize) {
    const fs::path out = folder / "text.png";
    const std::string cmd = "/usr/bin/convert -size " + size + " xc:white -font DejaVu-Sans -pointsize " +
                            std::to_string(pointsize) + " -fill black -annotate +20+90 'Hello Vexo World' '" +
                            out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return test::read_file(out);
}

// True while a runtime run holds its work folder in `tmp` (from before the child starts until
// after it ended).
bool runtime_running(const fs::path& tmp) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp, ec))
        if (e.path().filename().string().starts_with("vexo-ocr-")) return true;
    return false;
}

class ScreenshotIndexing : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "vexo-ocr"))
            GTEST_SKIP() << "no runtime beside this test";
        ASSERT_TRUE(save_screenshot_ocr_preference(state(), true).ok());
    }
    RecognitionState& state() { return app.recognition(); }
    LibraryState& library() { return app.library(); }
    ScreenshotOcrJob job_for(const records::CaptureAsset& item) {
        return {screenshot_ocr_epoch(state()), item.ocr_revision, item.id,
                {library().handle.library_id, library().handle.generation}};
    }
    std::optional<std::string> indexed(const records::Uuid& id) {
        for (const auto& item : app.items())
            if (item.id == id) return item.indexed_ocr_text;
        return std::nullopt;
    }

    TempDir dir;
    LibraryApp app{dir.path};
};

TEST_F(ScreenshotIndexing, StoresTheTextUnlessSomethingChangedSinceTheJobWasQueued) {
    const std::string png = rendered_text(dir.path, "900x140", 56);
    const auto item = app.add(png);
    app.events();
    index_screenshot_text(recognition_context(app.app()), job_for(item));
    EXPECT_EQ(indexed(item.id), "Hello Vexo World");
    EXPECT_EQ(app.events(), std::vector<std::string>{"library-changed"});
    app.expect_index_matches_memory();

    struct Case {
        std::string what;
        std::function<void(const records::CaptureAsset&, ScreenshotOcrJob&)> change;
    } cases[] = {
        {"the switch went off and on again",
         [&](const records::CaptureAsset&, ScreenshotOcrJob&) {
             ASSERT_TRUE(save_screenshot_ocr_preference(state(), false).ok());
             ASSERT_TRUE(save_screenshot_ocr_preference(state(), true).ok());
         }},
        {"another library", [](const records::CaptureAsset&, ScreenshotOcrJob& job) {
             job.library_identity.library_id = records::random_uuid();
         }},
        {"the text was corrected", [](const records::CaptureAsset&, ScreenshotOcrJob& job) {
             job.ocr_revision = records::random_uuid();
         }},
        {"moved to the trash",
         [&](const records::CaptureAsset& item, ScreenshotOcrJob&) {
             std::lock_guard lock(library().mutex);
             ASSERT_TRUE(core::move_asset_to_trash(*library().handle.library, item.id).ok());
         }},
    };
    for (const auto& c : cases) {
        const auto fresh = app.add(png);
        auto job = job_for(fresh);
        c.change(fresh, job);
        index_screenshot_text(recognition_context(app.app()), job);
        EXPECT_EQ(indexed(fresh.id), std::nullopt) << c.what;
    }

    // A blank screenshot has nothing to store.
    const auto blank = app.add(rendered_text(dir.path, "300x100", 1));
    index_screenshot_text(recognition_context(app.app()), job_for(blank));
    EXPECT_EQ(indexed(blank.id), std::nullopt);
    EXPECT_TRUE(app.events().empty());
}

TEST_F(ScreenshotIndexing, AFileReplacedOrTrashedWhileItIsRecognisedKeepsNothing) {
    // A full screen of text keeps the runtime busy long enough to change things under it.
    std::string args;
    for (int i = 0; i < 16; ++i)
        args += " -annotate +40+" + std::to_string(60 + i * 60) + " 'Line " + std::to_string(i) +
                " of a long page full of words'";
    const fs::path out = dir.path / "page.png";
    ASSERT_EQ(std::system(("/usr/bin/convert -size 1920x1080 xc:white -font DejaVu-Sans -pointsize 40 -fill black" +
                           args + " '" + out.string() + "'").c_str()),
              0);
    const std::string png = test::read_file(out);

    // The runtime's work folders go to a folder of this test's own, where they can be watched.
    TempDir tmp;
    const char* old_tmpdir = std::getenv("TMPDIR");
    const std::string restore = old_tmpdir ? old_tmpdir : "";
    ::setenv("TMPDIR", tmp.path.c_str(), 1);
    const auto during_recognition = [&](const records::CaptureAsset& item, const std::function<void()>& change) {
        std::thread job([&, j = job_for(item)] { index_screenshot_text(recognition_context(app.app()), j); });
        bool seen = false;
        for (int i = 0; i < 5000 && !seen; ++i) {
            seen = runtime_running(tmp.path);
            if (!seen) std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(seen) << "the runtime was never seen running";
        change();
        job.join();
    };

    const auto copied = app.add(png);
    during_recognition(copied, [&] {
        const fs::path file = app.assets() / copied.filename;
        fs::copy_file(file, file.string() + ".copy");
        fs::rename(file.string() + ".copy", file);
    });
    EXPECT_EQ(indexed(copied.id), std::nullopt) << "replaced by an identical copy";

    const auto trashed = app.add(png);
    during_recognition(trashed, [&] {
        std::lock_guard lock(library().mutex);
        ASSERT_TRUE(core::move_asset_to_trash(*library().handle.library, trashed.id).ok());
    });
    EXPECT_EQ(indexed(trashed.id), std::nullopt) << "moved to the trash";
    if (old_tmpdir) ::setenv("TMPDIR", restore.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vexo::recognition
