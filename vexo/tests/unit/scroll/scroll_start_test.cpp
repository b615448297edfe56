// The start of a scrolling capture over a context of its own: every refusal that comes before a
// window is touched, each leaving the overlay's capture and the scroll slot as they were and the
// shell untold.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/scroll/scroll_capture.h"
#include "vexo/src/scroll/scroll_context.h"
#include "vexo/src/scroll/scroll_frame_source.h"

namespace vexo::scroll {
namespace {

// Callbacks that act append a tag to `told`, so an empty vector afterwards proves none of them
// ran. Those that return a Result report success, which keeps an unexpected call from hiding
// behind an error of its own. The lambdas hold `told` by reference, so the vector has to outlive
// the returned port.
ShellPort telling_port(std::vector<std::string>& told) {
    return ShellPort{
        .show_library_window = [&told](std::string_view) -> Result<void, std::string> {
            told.push_back("library");
            return {};
        },
        .library_window_focused = [] { return false; },
        .show_toast = [&told](std::string_view title, std::string_view, const std::optional<fw::Monitor>&) {
            told.push_back("toast:" + std::string(title));
        },
        .show_completion_preview = [&told](const events::CompletionPreview&, const std::optional<fw::Monitor>&) {
            told.push_back("card");
        },
        .hide_toast = [&told]() -> Result<void, std::string> {
            told.push_back("hide-toast");
            return {};
        },
        .open_confirm_window = [&told](const ConfirmWindowRequest&) -> Result<void, std::string> {
            told.push_back("confirm");
            return {};
        },
        .report_capture_failure = [&told](std::string) { told.push_back("capture-failure"); },
        .set_tray_recording_items = [&told](bool) { told.push_back("tray"); },
        .relabel_tray = [&told](std::string_view) -> Result<void, std::string> {
            told.push_back("relabel");
            return {};
        },
    };
}

TEST(ScrollStart, RefusesBeforeAnyWindowAndLosesNothing) {
    // On Wayland each row would get that one refusal and not the error it expects.
    if (platform::is_wayland_session()) GTEST_SKIP() << "the start refuses a Wayland session first";
    const records::Uuid capture_id = records::random_uuid();
    enum class Seed { none, overlay_capture, annotated, scrolling };
    // Lies well within the 1920 x 1080 display seeded below, so rows using it are refused for some
    // other reason.
    const capture::SelectionRect inside{100, 100, 400, 300};
    const struct Case {
        const char* name;
        Seed seed;
        records::Uuid id;
        std::string caller;
        capture::SelectionRect selection;
        std::string_view error;
    } cases[] = {
        {"no capture", Seed::none, capture_id, "overlay", inside, "No active capture session."},
        {"a scrolling capture runs", Seed::scrolling, capture_id, "overlay", inside,
         "Finish the current scrolling capture first."},
        {"another capture's id", Seed::overlay_capture, records::random_uuid(), "overlay", inside, capture::kOverlayOnly},
        {"not its overlay", Seed::overlay_capture, capture_id, "library", inside, capture::kOverlayOnly},
        {"annotated already", Seed::annotated, capture_id, "overlay", inside,
         "Start scrolling capture before adding annotations."},
        {"outside the display", Seed::overlay_capture, capture_id, "overlay", {1800, 100, 400, 300}, kOutsideDisplay},
        {"no room for the panel", Seed::overlay_capture, capture_id, "overlay", {0, 0, 1920, 1080},
         "Leave room outside the selection for scrolling capture controls."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollState scroll;
        CaptureState captures;
        std::vector<std::string> told;
        const ShellPort port = telling_port(told);
        // Shared by the scale and save callbacks: if it is still false at the end, neither was
        // called.
        bool asked_elsewhere = false;
        // The seeds are planted after this point, so the test depends on ctx seeing `scroll` and
        // `captures` themselves and not copies.
        const ScrollContext ctx{
            .state = scroll,
            .captures = captures,
            .shell = port,
            .device_scale = [&](const capture::CaptureSession&) {
                asked_elsewhere = true;
                return 1.0;
            },
            .save_capture = [&](const capture::CaptureSession&, std::string, std::uint32_t,
                                std::uint32_t) -> Result<capture::CompletionResult, std::string> {
                asked_elsewhere = true;
                return err(std::string("no save here"));
            },
            // None of these starts reaches a window: a window port without members would throw.
            .windows = {},
        };
        // The scrolling row gets no overlay capture either, yet expects the "Finish the current"
        // error. That pins the order: the scroll slot is checked before the missing capture is
        // reported.
        if (c.seed != Seed::none && c.seed != Seed::scrolling) {
            capture::CaptureSession session;
            session.capture_id = capture_id;
            session.overlay_labels = {"overlay"};
            // The frozen picture has as many pixels as the display has units. The row starting at
            // x = 1800 with width 400 ends at 2200, past 1920, while the full-size row fits but
            // leaves no space for the panel.
            session.frozen.geometry = {1, 0, 0, 1920, 1080};
            session.frozen.pixel_width = 1920;
            session.frozen.pixel_height = 1080;
            // A default annotation is enough, as its presence alone must cause the refusal.
            if (c.seed == Seed::annotated) session.prepared_annotation = capture::PreparedAnnotation{};
            captures.capture_session = std::move(session);
        }
        // Null except in the scrolling row. Comparing pointers later shows that the slot was
        // neither cleared, filled nor replaced.
        auto running = c.seed == Seed::scrolling ? std::make_shared<ScrollCaptureSession>() : nullptr;
        scroll.scroll_capture = running;

        auto started = start_scroll_session(ctx, c.caller, c.id, c.selection);
        // Fatal because the next line reads error(), which needs a failed result. It ends the
        // whole test, so rows after it do not run.
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), c.error);
        EXPECT_EQ(scroll.scroll_capture, running);
        // A refusal may neither drop a seeded capture nor create one where none was.
        EXPECT_EQ(captures.capture_session.has_value(), c.seed != Seed::none && c.seed != Seed::scrolling);
        if (captures.capture_session) EXPECT_EQ(captures.capture_session->capture_id, capture_id);
        EXPECT_TRUE(told.empty());
        EXPECT_FALSE(asked_elsewhere);
    }
}

}  // namespace
}  // namespace vexo::scroll
