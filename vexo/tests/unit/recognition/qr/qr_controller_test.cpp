/*
 * Drives the QR controller with hand-made codes instead of images. A request is begun under a
 * window label, which takes the single decode slot until the returned guard goes; results are then
 * stored under the same label and request id, and resolve_qr_selection looks one code up. The
 * tests change the library handle or the capture session between these steps to see when stored
 * results stop being usable. The token rules of check_qr_scan_window are tested last and need no
 * controller.
 */
#include "vexo/src/recognition/qr_controller.h"

#include <gtest/gtest.h>

#include "vexo/src/library/library_state.h"
#include "vexo/src/capture/recognition_link.h"

namespace vexo::recognition {
namespace {

using records::Uuid;

// Leaves library_id unset; a test that resolves against a library with an id has to fill it in
// itself.
QrRequest request(const Uuid& id, std::optional<Uuid> asset, std::optional<Uuid> capture = std::nullopt) {
    QrRequest r;
    r.request_id = id;
    r.asset_id = asset;
    r.capture_id = capture;
    return r;
}

// The first code has text; the second, at index 1, has none and stands for a code that was found
// but could not be read.
std::vector<QrCode> two_codes() {
    QrCode decoded, located;
    decoded.text = "hello";
    located.index = 1;
    return {decoded, located};
}

// The slot is shared by all windows: while "library" decodes, "editor-x" is told busy. It belongs
// to the guard, not to the request, so ending the request early does not free it.
TEST(QrController, OneDecodeAtATimeAndGuardsReleaseIt) {
    auto controller = std::make_shared<QrController>();
    const Uuid a = records::random_uuid(), b = records::random_uuid();
    {
        auto guard = controller->begin_qr_request("library", request(a, a));
        ASSERT_TRUE(guard.ok());
        EXPECT_EQ(controller->begin_qr_request("editor-x", request(b, b)).error(), kQrBusy);
        // Finishing the window's request neither stops the decode nor admits another early.
        controller->finish_qr_request("library");
        EXPECT_TRUE(controller->busy());
        // The request was finished above, so results of the decode that is still running arrive
        // too late and are refused.
        EXPECT_EQ(controller->store_qr_results("library", a, nullptr, two_codes()).error(), kQrCanceled);
    }
    EXPECT_FALSE(controller->busy());
    // This guard is a temporary and gives the slot back at the end of the statement.
    EXPECT_TRUE(controller->begin_qr_request("library", request(b, b)).ok());
}

TEST(QrController, ResolveChecksIdWindowLibraryAndCode) {
    CaptureState state;
    const CaptureLink captures = capture::recognition_link(state);
    LibraryState library(core::LibraryHandle{}, {});
    library.handle.library_id = records::random_uuid();
    auto controller = std::make_shared<QrController>();
    const Uuid id = records::random_uuid(), asset = records::random_uuid(), other = records::random_uuid();
    auto req = request(id, asset);
    req.library_id = library.handle.library_id;
    { auto guard = controller->begin_qr_request("library", req); }
    // The request is known but nothing is stored for it yet, which is reported as not decoded, not
    // as cancelled.
    EXPECT_EQ(resolve_qr_selection(captures, library, *controller, "library", id.to_string(), 0).error(), kQrNotDecoded);
    ASSERT_TRUE(controller->store_qr_results("library", id, std::make_shared<std::vector<std::uint8_t>>(), two_codes()).ok());

    auto chosen = resolve_qr_selection(captures, library, *controller, "library", id.to_string(), 0);
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(chosen->code.text, "hello");
    EXPECT_EQ(chosen->codes.size(), 2u);

    std::string upper = id.to_string();
    for (auto& c : upper) c = char(std::toupper(c));
    // The id is compared as text. The upper-case spelling names the same UUID, yet finds no
    // request.
    EXPECT_EQ(resolve_qr_selection(captures, library, *controller, "library", upper, 0).error(), kQrCanceled);
    // Index 1 exists but has no text, and index 2 is past the end; callers get the same error for
    // both.
    EXPECT_EQ(resolve_qr_selection(captures, library, *controller, "library", id.to_string(), 1).error(), kQrNotDecoded);
    EXPECT_EQ(resolve_qr_selection(captures, library, *controller, "library", id.to_string(), 2).error(), kQrNotDecoded);

    // The scanned item's editor may act on a copy of the request; another editor may not.
    { auto guard = controller->begin_qr_request("editor-" + asset.to_string(), req); }
    { auto guard = controller->begin_qr_request("editor-" + other.to_string(), req); }
    controller->store_qr_results("editor-" + asset.to_string(), id, nullptr, two_codes()).value();
    // Storing does not compare the label with the scanned asset, so this succeeds too; the wrong
    // editor is turned away only when it resolves.
    controller->store_qr_results("editor-" + other.to_string(), id, nullptr, two_codes()).value();
    EXPECT_TRUE(resolve_qr_selection(captures, library, *controller, "editor-" + asset.to_string(), id.to_string(), 0).ok());
    EXPECT_EQ(resolve_qr_selection(captures, library, *controller, "editor-" + other.to_string(), id.to_string(), 0).error(),
              kQrWrongWindow);

    // The library id stays the same and only the generation differs, which is enough to refuse the
    // results. They are not dropped: once the old generation is back, the same selection resolves
    // again.
    library.handle.generation = records::random_uuid();
    EXPECT_EQ(resolve_qr_selection(captures, library, *controller, "library", id.to_string(), 0).error(), kQrLibraryChanged);

    // Cancelling needs both the label and the matching request id.
    controller->cancel_qr_request("library", other);  // not its id: nothing changes
    library.handle.generation = {};
    EXPECT_TRUE(resolve_qr_selection(captures, library, *controller, "library", id.to_string(), 0).ok());
    controller->cancel_qr_request("library", id);
    EXPECT_EQ(resolve_qr_selection(captures, library, *controller, "library", id.to_string(), 0).error(), kQrCanceled);
}

TEST(QrController, OverlayRequestsLiveOnlyWithTheirSession) {
    CaptureState state;
    // The link reads the state at the time of each call, so the session changes made below take
    // effect without building it anew.
    const CaptureLink captures = capture::recognition_link(state);
    LibraryState library(core::LibraryHandle{}, {});
    auto controller = std::make_shared<QrController>();
    const Uuid id = records::random_uuid(), capture = records::random_uuid();
    state.capture_session.emplace();
    state.capture_session->capture_id = capture;
    state.capture_session->overlay_labels = {"overlay", "overlay-1"};
    { auto guard = controller->begin_qr_request("overlay", request(id, std::nullopt, capture)); }
    controller->store_qr_results("overlay", id, nullptr, two_codes()).value();
    EXPECT_TRUE(resolve_qr_selection(captures, library, *controller, "overlay", id.to_string(), 0).ok());
    // Another capture has taken over the session. The stored codes belong to the old one and count
    // as cancelled, just as when there is no session at all.
    state.capture_session->capture_id = records::random_uuid();
    EXPECT_EQ(resolve_qr_selection(captures, library, *controller, "overlay", id.to_string(), 0).error(), kQrCanceled);
    state.capture_session.reset();
    EXPECT_EQ(resolve_qr_selection(captures, library, *controller, "overlay", id.to_string(), 0).error(), kQrCanceled);
}

// A token is accepted at exactly 64 characters without upper case, from the item's own editor and
// not for a selection. The window is judged before the token: "library" with a 63-character token
// gets kQrWrongWindow, not kQrRevisionChanged.
TEST(QrController, RevisionTokensOnlyFromTheItemsEditor) {
    const Uuid asset = records::random_uuid();
    const std::string editor = "editor-" + asset.to_string(), good(64, 'a');
    struct Case {
        std::string label;
        std::optional<Uuid> asset;
        bool selection;
        std::optional<std::string> token;
        std::string_view error;  // empty: accepted
    };
    const Case cases[] = {
        {"library", asset, false, std::nullopt, ""},
        {editor, asset, false, good, ""},
        {editor, asset, false, std::string(63, 'a'), kQrRevisionChanged},
        {editor, asset, false, std::string(65, 'a'), kQrRevisionChanged},
        {editor, asset, false, std::string(63, 'a') + "A", kQrRevisionChanged},
        {editor, asset, true, good, kQrWrongWindow},
        {"library", asset, false, std::string(63, 'a'), kQrWrongWindow},
        {editor, std::nullopt, false, good, kQrWrongWindow},
    };
    for (const auto& c : cases) {
        const auto r = check_qr_scan_window(c.label, c.asset, c.selection, c.token);
        // Success is turned into an empty view, so one comparison covers accepted and refused
        // rows.
        EXPECT_EQ(r.ok() ? std::string_view() : std::string_view(r.error()), c.error) << c.label;
    }
}

}  // namespace
}  // namespace vexo::recognition
