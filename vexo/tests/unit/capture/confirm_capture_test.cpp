// A screenshot's confirmation over a context of its own: a published capture session, a temporary
// library, and a shell port, a clipboard and a text indexer that write down what they were asked.
// No application is built: the context's window handle is a bare one, where no window is open, so
// the completion runs as soon as the confirmation is taken.
#include <gtest/gtest.h>

#include <functional>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_internal.h"
#include "vexo/src/capture/capture_completion.h"
#include "vexo/src/capture/capture_context.h"
#include "vexo/src/platform/image_check.h"
#include "vexo/tests/support/temp_library.h"

namespace vexo::capture {
namespace {

using Strings = std::vector<std::string>;

// Everything the confirmation told anyone, in one order, and what the shell was asked to show
// while the capture operation lock was held (nothing may be).
struct Told {
    // Guards both lists. The lock_free hook is called outside it, so no thread waits on another
    // while holding it.
    std::mutex mutex;
    Strings said, under_lock;
    // Empty until the fixture's constructor sets it; shown() takes an empty hook to mean that the
    // lock is free.
    std::function<bool()> lock_free;
    void add(std::string what) {
        std::lock_guard lock(mutex);
        said.push_back(std::move(what));
    }
    void shown(std::string what) {
        // Asked before the mutex is taken, because the hook starts a thread and waits for its
        // answer.
        const bool free = !lock_free || lock_free();
        std::lock_guard lock(mutex);
        // Copies the text, since the next line moves it away; the other order would record an
        // empty or unspecified string here.
        if (!free) under_lock.push_back(what);
        said.push_back(std::move(what));
    }
    // Hands back a copy made under the mutex, so a test can compare it without holding anything.
    Strings all() {
        std::lock_guard lock(mutex);
        return said;
    }
    Strings shown_under_lock() {
        std::lock_guard lock(mutex);
        return under_lock;
    }
};

// The lambdas keep a reference to told, so it must outlive the port. Only what a user would see
// goes through shown() and its lock check; a reported capture failure is just added to the list.
ShellPort recording_port(Told& told) {
    return ShellPort{
        .show_library_window = [&told](std::string_view reason) -> Result<void, std::string> {
            told.shown("library:" + std::string(reason));
            return {};
        },
        .library_window_focused = [] { return false; },
        .show_toast = [&told](std::string_view title, std::string_view, const std::optional<fw::Monitor>&) {
            told.shown("toast:" + std::string(title));
        },
        .show_completion_preview = [&told](const events::CompletionPreview& card, const std::optional<fw::Monitor>&) {
            // Keeps the phase and the title alone, so a finished capture reads "card:ready:Copied
            // and Saved".
            told.shown("card:" + card.phase + ":" + card.title);
        },
        .hide_toast = []() -> Result<void, std::string> { return {}; },
        .open_confirm_window = [](const ConfirmWindowRequest&) -> Result<void, std::string> { return {}; },
        .report_capture_failure = [&told](std::string message) { told.add("capture-failure:" + message); },
        .set_tray_recording_items = [](bool) {},
        .relabel_tray = [](std::string_view) -> Result<void, std::string> { return {}; },
    };
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A real PNG of w × h, every pixel its own.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h) {
    // The width is widened to size_t before the product, so the byte count is not worked out in 32
    // bits. A 40 × 30 picture takes 4800 bytes.
    platform::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    // The cast keeps the low eight bits: byte 0 is 3, byte 1 is 10, and byte 37 is 262, stored as
    // 6.
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = std::uint8_t(i * 7 + 3);
    auto png = platform::encode_png_rgba(std::move(image));
    EXPECT_TRUE(png.ok());
    return std::move(png).value();
}

// Members are built in the order they are declared, and ctx refers to the port, the library and
// the states above it, so these must stay before it. Each test gets a new fixture, but the cases
// inside one test share it and must reset what they change.
class ConfirmCapture : public ::testing::Test {
public:
    Told told;
    ShellPort port = recording_port(told);
    test::TempLibrary library;
    CaptureState captures;
    RecordingState recordings;
    protocol::ProtocolStore protocol;
    // The copy_image lambda reads this through the fixture at each call, so a case can change it
    // after the context is built.
    bool clipboard_works = true;
    CaptureContext ctx{
        .state = captures,
        .library = library.state,
        .recordings = recordings,
        .protocol = protocol,
        .shell = port,
        // Whether the operation lock is free, asked from another thread as any other caller would.
        .library_changed = [this] { told.add(std::string("library-changed:") + (operation_lock_free() ? "unlocked" : "locked")); },
        .record_error = [this](const std::string& message) { told.add("error:" + message); },
        .release_ocr_request = [](const std::string&, const records::Uuid&) {},
        .copy_image = [this](std::string png) -> Result<void, std::string> {
            told.add("copy:" + std::to_string(png.size()));
            if (!clipboard_works) return err(std::string("no clipboard"));
            return {};
        },
        .index_screenshot = [this](const records::CaptureAsset&, std::uint64_t length,
                                   const recognition::LibraryIdentity&) { told.add("index:" + std::to_string(length)); },
        .runtime = nullptr,
        .app = fw::App(std::make_shared<fw::detail::AppImpl>()),
    };
    // One capture id and one token serve the whole fixture: a session published again carries the
    // same pair, and a request made at any point matches it.
    const records::Uuid capture_id = records::random_uuid();
    const records::Uuid token = records::random_uuid();
    const std::string token_text = token.to_string();
    // The size equals the 40 × 30 rectangle that publish() prepares. The picture lives as long as
    // the fixture, so it outlasts each request made over it.
    const std::vector<std::uint8_t> png = picture(40, 30);

    ConfirmCapture() {
        // Set here and not beside told, because the answer needs ctx, which is built later than
        // told.
        told.lock_free = [this] { return operation_lock_free(); };
    }

    bool operation_lock_free() {
        // A thread that holds the lock gets no dependable answer from its own try_lock.
        // launch::async forces a second thread, and get() waits for it, so the answer describes
        // the moment of the call.
        return std::async(std::launch::async, [this] {
                   if (!ctx.state.capture_operation_mutex.try_lock()) return false;
                   // Gives the lock back at once; a probe that kept it would make the next
                   // confirmation wait or fail.
                   ctx.state.capture_operation_mutex.unlock();
                   return true;
               }).get();
    }

    // The overlay's session over a 200 × 150 frozen display, its annotation prepared under `token`.
    void publish() {
        CaptureSession session;
        session.capture_id = capture_id;
        session.frozen.pixel_width = 200;
        session.frozen.pixel_height = 150;
        // At scale 1 with its origin at 0,0, the display's own coordinates and its pixels are the
        // same numbers, which keeps the expected pin position easy to follow.
        session.frozen.geometry = {.scale = 1, .x = 0, .y = 0, .width = 200, .height = 150};
        // The session names the windows that may confirm it. The default caller of request() is
        // this label, and "library" is refused for not being listed.
        session.overlay_labels = {std::string(kOverlayLabel)};
        // The rectangle starts at 4,5 and has the size of the fixture's png. Its corner comes back
        // as the pin placement of the saved item.
        session.prepared_annotation = PreparedAnnotation{{}, {4, 5, 40, 30}, token};
        // The session is filled in first and moved in under the lock, replacing whatever an
        // earlier case left.
        std::lock_guard lock(ctx.state.capture_mutex);
        ctx.state.capture_session = std::move(session);
    }
    // Builds a request that would be taken as it stands, so each refusal case spoils one thing and
    // the reason for the refusal is clear.
    ConfirmRequest request(std::string caller = std::string(kOverlayLabel)) {
        return ConfirmRequest{std::move(caller), std::nullopt, token_text, true, png};
    }
    std::vector<records::CaptureAsset> items() {
        // The list is copied under the library's mutex; callers then read the copy without the
        // lock.
        std::lock_guard lock(library.state.mutex);
        return library.state.handle.library->items;
    }
    bool session_open() {
        std::lock_guard lock(ctx.state.capture_mutex);
        return ctx.state.capture_session.has_value();
    }
};

// A refused confirmation saves nothing and leaves the session for the overlay's next try; the
// refusals found before the hand-over tell no one, those of the hand-over show the library window
// (and record the error unless a toast said it), all once the operation lock is let go.
TEST_F(ConfirmCapture, RefusalsLeaveTheSessionAndSaveNothing) {
    // One pixel wider than the 200-pixel display, while its height of 30 fits, so only the width
    // can be the reason. It is declared outside the cases because a request may refer to its
    // bytes.
    const auto wide = picture(201, 30);
    // Taken from the library's own error and not typed out, so the case checks that the message is
    // passed on unchanged.
    const std::string migrating = core::LibraryLocationError::of(core::LibraryLocationError::Kind::Migrating).message();
    struct Case {
        const char* name;
        // Runs after the common reset and just before the confirmation, so what it sets is what
        // the confirmation meets.
        std::function<void(ConfirmCapture&, ConfirmRequest&)> arrange;
        std::string refusal;
        Strings told;
        // True for each refusal but "no session", where the case itself removed the session.
        bool session_open = true;
    };
    // A well-formed id, so it gets past the parsing and is refused for not being the session's
    // token.
    const std::string_view other_token = "7d0f3a52-8d5e-4c4b-9b51-2f3c1a9e6b10";
    const Case cases[] = {
        {"a pin header that is not a boolean", [](auto&, auto& r) { r.pin_header = "TRUE"; },
         "The capture pin action is invalid.", {}},
        {"no token", [](auto&, auto& r) { r.token_header.reset(); }, "The capture annotation snapshot is invalid.", {}},
        {"a token that is not an id", [](auto&, auto& r) { r.token_header = "not-a-uuid"; },
         "The capture annotation snapshot is invalid.", {}},
        {"a JSON body", [](auto&, auto& r) { r.raw_body = false; },
         "The capture image must use the binary IPC payload.", {}},
        {"an empty body", [](auto&, auto& r) { r.body = {}; }, "The capture image is empty.", {}},
        {"no session", [](auto& t, auto&) { t.ctx.state.capture_session.reset(); }, "No active capture session.", {},
         false},
        {"another window", [](auto&, auto& r) { r.caller = "library"; },
         "Capture confirmation is only available to its overlay.", {}},
        {"another preparation", [other_token](auto&, auto& r) { r.token_header = other_token; },
         "The capture annotation snapshot changed before confirmation.", {}},
        {"a picture wider than the display", [&wide](auto&, auto& r) { r.body = wide; },
         "The capture dimensions are invalid.", {}},
        {"a picture that is not a PNG", [](auto&, auto& r) { r.body = r.body.first(20); }, "The capture image is invalid.",
         {}},
        {"the previous capture still completing",
         [](auto& t, auto&) { t.ctx.state.pending_completion = PendingCompletion{}; },
         "The previous capture is still completing.",
         {"library:capture-error", "error:The previous capture is still completing."}},
        {"a library being moved: copied, the toast says it",
         [](auto& t, auto&) { t.ctx.library.handle.availability = core::LibraryAvailability::Migrating; }, migrating,
         {"copy:" + std::to_string(png.size()), "toast:Copied, but could not save", "library:capture-error"}},
        {"a library being moved and no clipboard: the error is recorded",
         [](auto& t, auto&) {
             t.ctx.library.handle.availability = core::LibraryAvailability::Migrating;
             t.clipboard_works = false;
         },
         migrating, {"copy:" + std::to_string(png.size()), "library:capture-error", "error:" + migrating}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case arranged. A completion left pending would refuse the later
        // cases for the wrong reason, and old entries in told would spoil the comparison of the
        // whole list.
        publish();
        ctx.state.pending_completion.reset();
        ctx.library.handle.availability = core::LibraryAvailability::Ready;
        clipboard_works = true;
        told.said.clear();
        told.under_lock.clear();
        ConfirmRequest r = request();
        c.arrange(*this, r);
        auto confirmed = confirm_capture(ctx, r);
        ASSERT_FALSE(confirmed.ok());
        EXPECT_EQ(confirmed.error(), c.refusal);
        EXPECT_EQ(told.all(), c.told);
        EXPECT_EQ(told.shown_under_lock(), Strings{});
        EXPECT_EQ(session_open(), c.session_open);
        // A refusal that kept the operation lock would also hold up the next case, so each one is
        // checked here.
        EXPECT_TRUE(operation_lock_free());
        ctx.library.handle.availability = core::LibraryAvailability::Ready;
        // No case may save, so the library stays empty through the whole loop and the first case
        // that saves is the one reported.
        EXPECT_TRUE(items().empty());
    }
}

// A taken confirmation copies, saves, queues the text recognition and shows the card, in that
// order, ends the session, remembers where a pin of the item opens, and tells the library's change
// only once the operation lock is let go.
TEST_F(ConfirmCapture, ACompletionRunsInOrderAndTellsTheChangeAfterTheLock) {
    struct Case {
        const char* name;
        bool clipboard_works;
        // A failed copy does not refuse the confirmation: the item is still saved and only the
        // card's title differs.
        std::string card;
    };
    const Case cases[] = {
        {"copied", true, "card:ready:Copied and Saved"},
        {"the clipboard failed", false, "card:ready:Saved — Copy Failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish();
        told.said.clear();
        told.under_lock.clear();
        clipboard_works = c.clipboard_works;
        // The library keeps the first case's item, so the second case starts from one and must end
        // with two.
        const std::size_t before = items().size();
        auto confirmed = confirm_capture(ctx, request());
        ASSERT_TRUE(confirmed.ok()) << confirmed.error();
        const std::string bytes = std::to_string(png.size());
        // Comparing the whole list checks the order and that nothing else was told. The copy and
        // the index report the same length, that of the confirmed PNG.
        EXPECT_EQ(told.all(), (Strings{"copy:" + bytes, "index:" + bytes, c.card, "library-changed:unlocked"}));
        EXPECT_EQ(told.shown_under_lock(), Strings{}) << "the overlay is gone: its completion shows after the lock";
        EXPECT_FALSE(session_open());
        // A completion still pending here would have the second case refused as "still
        // completing".
        EXPECT_FALSE(ctx.state.pending_completion.has_value());

        const auto saved = items();
        ASSERT_EQ(saved.size(), before + 1);
        const auto& item = saved.back();
        EXPECT_EQ(item.pixel_width, 40);
        EXPECT_EQ(item.pixel_height, 30);
        // The stored file equals the confirmed PNG byte for byte, so saving must not encode it
        // again.
        EXPECT_EQ(read_bytes(library.state.handle.library->assets / item.filename), std::string(png.begin(), png.end()));
        // Placements have a mutex of their own. This guard lasts to the end of the loop's turn and
        // is released before the next confirmation needs it.
        std::lock_guard lock(ctx.state.pin_placements_mutex);
        ASSERT_FALSE(ctx.state.pin_placements.empty());
        const auto& placed = ctx.state.pin_placements.back();
        EXPECT_EQ(placed.item_id, item.id);
        EXPECT_EQ(placed.x, 4);
        EXPECT_EQ(placed.y, 5);
    }
    // The same preparation cannot be confirmed twice.
    auto again = confirm_capture(ctx, request());
    // The last turn of the loop used up the session and nothing published another, so the same
    // token now finds none.
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "No active capture session.");
}

}  // namespace
}  // namespace vexo::capture
