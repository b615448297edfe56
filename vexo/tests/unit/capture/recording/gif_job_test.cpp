// A library video converted to a GIF item over a context of its own: a temporary library, a real
// video, and a shell port and pages that write down what they were told. A cancel is made while
// the finished GIF waits for the library (the test holds its lock), so it always comes before the
// commit. No application is built.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vexo/src/capture/gif_conversion_job.h"
#include "vexo/tests/support/temp_library.h"
#include "vexo/tests/unit/media/media_fixture.h"

namespace vexo::gif_job {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// What the job told the shell and the pages, and the states it published.
struct Told {
    std::mutex mutex;
    std::condition_variable changed;
    Strings said;
    std::vector<records::GifConversionState> states;
    // Run (once) on the conversion's thread when it first says it is encoding.
    std::function<void()> on_encoding;

    void add(std::string what) {
        {
            std::lock_guard lock(mutex);
            said.push_back(std::move(what));
        }
        changed.notify_all();
    }
    // What was said, once it holds `count` lines (the last card comes after the final state) or
    // the deadline passed.
    Strings said_at_least(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 120s, [&] { return said.size() >= count; });
        return said;
    }
    void state(const records::GifConversionState& s) {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex);
            states.push_back(s);
            if (s.phase == "encoding") hook = std::exchange(on_encoding, {});
        }
        changed.notify_all();
        if (hook) hook();
    }
    // The final state, once published; none after the deadline.
    std::optional<records::GifConversionState> final_state() {
        std::unique_lock lock(mutex);
        const auto done = [&] { return !states.empty() && !states.back().is_converting; };
        if (!changed.wait_for(lock, 120s, done)) return std::nullopt;
        return states.back();
    }
    Strings phases() {
        std::lock_guard lock(mutex);
        Strings out;
        for (const auto& s : states)
            if (out.empty() || out.back() != s.phase) out.push_back(s.phase);
        return out;
    }
};

ShellPort recording_port(Told& told) {
    return ShellPort{
        .show_library_window = [](std::string_view) -> Result<void, std::string> { return {}; },
        .library_window_focused = [] { return false; },
        .show_toast = [&told](std::string_view title, std::string_view, const std::optional<fw::Monitor>&) {
            told.add("toast:" + std::string(title));
        },
        .show_completion_preview = [&told](const events::CompletionPreview& card, const std::optional<fw::Monitor>&) {
            told.add("card:" + card.phase + ":" + card.title);
        },
        .hide_toast = []() -> Result<void, std::string> { return {}; },
        .open_confirm_window = [](const ConfirmWindowRequest&) -> Result<void, std::string> { return {}; },
        .report_capture_failure = [](std::string) {},
        .set_tray_recording_items = [](bool) {},
        .relabel_tray = [](std::string_view) -> Result<void, std::string> { return {}; },
    };
}

class GifJob : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
        scratch = media::testing::scratch_dir();
        ::setenv("TMPDIR", scratch.c_str(), 1);
        const fs::path video = scratch / "source.mp4";
        media::testing::make_media(media::testing::mp4_description(320, 240, 30), video);
        std::lock_guard lock(library.state.mutex);
        auto lib = core::borrow_available_library(library.state.handle);
        ASSERT_TRUE(lib.ok());
        auto added = core::add_asset_from_file(*lib.value(), video, core::AssetKind::Video, "mp4", 1.0, 320, 240,
                                               std::nullopt, std::nullopt);
        ASSERT_TRUE(added.ok()) << added.error().message();
        source = added.value();
    }
    void TearDown() override { fs::remove_all(scratch); }

    std::vector<core::CaptureAsset> items() {
        std::lock_guard lock(library.state.mutex);
        return library.state.handle.library->items;
    }
    // The GIF files the job left in the temporary folder.
    std::size_t temporaries() {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(scratch)) n += e.path().extension() == ".gif";
        return n;
    }

    fs::path scratch;
    Told told;
    ShellPort port = recording_port(told);
    test::TempLibrary library;
    GifState gifs;
    GifContext ctx{
        .state = gifs,
        .library = library.state,
        .shell = port,
        .library_changed = [this] { told.add("library-changed"); },
        .record_error = [this](const std::string& message) { told.add("error:" + message); },
        .notice = [this](std::string_view title, std::string_view) { told.add("notice:" + std::string(title)); },
        .emit_state = [this](const records::GifConversionState& s) { told.state(s); },
        .window_monitor = [](std::string_view) { return std::optional<platform::MonitorInfo>(); },
    };
    core::CaptureAsset source;
};

// A conversion asked from the library or from its preview card ends as a GIF item, or, cancelled
// before its commit, as nothing at all: no item, no file, the card or notice saying which.
TEST_F(GifJob, ACancelBeforeTheCommitLeavesNothingAndOneAfterItIsRefused) {
    struct Case {
        const char* name;
        std::string caller;
        bool cancel;
        std::string final_phase;
        Strings said;
    };
    const Case cases[] = {
        {"from the library", "library", false, "complete", {"library-changed", "notice:GIF Created"}},
        {"from the library, cancelled", "library", true, "cancelled", {}},
        {"from its preview card", "toast", false, "complete",
         {"card:processing:Creating GIF", "library-changed", "card:ready:GIF Created"}},
        {"from its preview card, cancelled", "toast", true, "cancelled",
         {"card:processing:Creating GIF", "card:ready:GIF conversion cancelled"}},
    };
    const std::string id = source.id.to_string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(told.mutex);
            told.said.clear();
            told.states.clear();
        }
        const std::size_t before = items().size();
        std::promise<void> encoding, held;
        auto encoding_seen = encoding.get_future();
        auto library_held = held.get_future().share();
        if (c.cancel)
            told.on_encoding = [&encoding, library_held] {
                encoding.set_value();
                library_held.wait();
            };
        ASSERT_TRUE(start_gif_conversion(ctx, c.caller, id).ok());
        EXPECT_EQ(start_gif_conversion(ctx, c.caller, id).error(), "Already converting.");
        if (c.cancel) {
            ASSERT_EQ(encoding_seen.wait_for(120s), std::future_status::ready);
            std::unique_lock lock(library.state.mutex);
            held.set_value();
            auto cancelled = cancel_gif_conversion(ctx, c.caller, id);
            ASSERT_TRUE(cancelled.ok());
            EXPECT_TRUE(cancelled.value());
            lock.unlock();
        }
        const auto final_state = told.final_state();
        ASSERT_TRUE(final_state.has_value()) << "the job never ended";
        EXPECT_EQ(final_state->phase, c.final_phase);
        EXPECT_EQ(final_state->error, std::nullopt);
        EXPECT_EQ(told.said_at_least(c.said.size()), c.said);
        const Strings phases = told.phases();
        EXPECT_EQ(phases.front(), "preparing");
        if (c.cancel) EXPECT_NE(std::find(phases.begin(), phases.end(), "cancelling"), phases.end());
        else EXPECT_NE(std::find(phases.begin(), phases.end(), "saving"), phases.end());
        const auto after = items();
        ASSERT_EQ(after.size(), before + (c.cancel ? 0 : 1));
        if (!c.cancel) {
            EXPECT_EQ(after.back().kind, core::AssetKind::Gif);
            EXPECT_EQ(after.back().pixel_width, 320);
            EXPECT_EQ(after.back().pixel_height, 240);
        }
        EXPECT_EQ(temporaries(), 0u);
        // Over: nothing left to cancel, and a caller that is not its library or preview is refused.
        auto late = cancel_gif_conversion(ctx, c.caller, id);
        ASSERT_TRUE(late.ok());
        EXPECT_FALSE(late.value());
        EXPECT_FALSE(cancel_gif_conversion(ctx, "overlay", id).ok());
        std::lock_guard lock(gifs.mutex);
        EXPECT_TRUE(gifs.flags.empty());
    }
}

}  // namespace
}  // namespace vexo::gif_job
