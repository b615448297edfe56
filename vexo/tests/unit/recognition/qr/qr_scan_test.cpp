// scan_qr and cancel_qr through the dispatcher, against a real library in a temporary folder.
#include <gtest/gtest.h>

#include "vexo/src/recognition/qr_commands.h"
#include "vexo/src/recognition/ocr_selection.h"
#include "vexo/src/recognition/qr_scan.h"
#include "vexo/tests/unit/recognition/qr/qr_app.h"
#include "vexo/tests/unit/recognition/qr/qr_fixtures.h"

namespace vexo {
namespace {

using test::LibraryApp;
using test::TempDir;

std::string screen_with(const std::string& text) {
    const auto code = qrtest::encode(text);
    qrtest::Screen screen(640, 400);
    screen.place({&code, 320, 200, 6});
    const auto png = screen.png();
    return std::string(png.begin(), png.end());
}

// A missing asset leaves the field out, while an empty string sends an empty assetId; the two are
// refused differently. `extra` is pasted in as it is and must begin with a comma.
std::string scan_body(const std::string& request, const std::optional<std::string>& asset,
                      const std::string& extra = "") {
    return "{\"requestId\":\"" + request + "\"" + (asset ? ",\"assetId\":\"" + *asset + "\"" : "") + extra + "}";
}

TEST(QrScan, LibraryScreenshotAnswersItsCodes) {
    qrtest::register_qr_commands();
    TempDir dir;
    LibraryApp app(dir.path);
    const auto item = app.add(screen_with("HTTP://Example.com"));
    // Upper case in braces is an unusual but accepted spelling of a UUID. The answer has to repeat
    // it exactly as sent, or the caller could not match it to its request.
    std::string upper = records::random_uuid().to_string();
    for (auto& c : upper) c = char(std::toupper(c));
    const std::string braced = "{" + upper + "}";
    const std::string body = app.ok("scan_qr", scan_body(braced, item.id.to_string()));
    EXPECT_NE(body.find("\"requestId\":\"" + braced + "\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"imageUrl\":\"data:image/png;base64,iVBOR"), std::string::npos);
    EXPECT_NE(body.find("\"width\":640,\"height\":400"), std::string::npos);
    // `text` stays as the code holds it, while `url` is the parsed form: scheme and host in lower
    // case and a slash for the empty path.
    EXPECT_NE(body.find("\"text\":\"HTTP://Example.com\",\"url\":\"http://example.com/\",\"host\":\"example.com\","
                        "\"suspicious\":false"),
              std::string::npos)
        << body;
    // A finished scan must give up its place, or the next one would be refused as busy.
    EXPECT_FALSE(app.recognition().qr->busy());

    // The item's editor may scan it too; another editor may not.
    const std::string request = records::random_uuid().to_string();
    // The last argument is the label of the calling window. An editor's label carries the id of
    // its item, so the refused call below uses a well-formed id that belongs to another item.
    app.ok("scan_qr", scan_body(request, item.id.to_string()), "editor-" + item.id.to_string());
    EXPECT_EQ(app.refused("scan_qr", scan_body(request, item.id.to_string()), "editor-" + request),
              "QR recognition is unavailable from this window.");
}

TEST(QrScan, RefusalsComeInTheirOrder) {
    qrtest::register_qr_commands();
    TempDir dir;
    LibraryApp app(dir.path);
    const auto item = app.add(screen_with("x"));
    const auto video = app.add("not a video", core::AssetKind::Video, "mp4");
    const std::string id = item.id.to_string(), request = records::random_uuid().to_string();
    struct Case {
        std::string body, label, error;
    };
    const std::string selection = ",\"selection\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10}";
    // Several rows break more than one rule, and the expected error shows which check comes first.
    // The first has a bad request id and also comes from the wrong window, yet the id is what gets
    // reported. An asset together with a selection is refused like neither of them, and a
    // selection alone is refused because the library window is no overlay. The two revision rows
    // differ only in letter case: both are 64 hex digits and neither matches the screenshot.
    const Case cases[] = {
        {scan_body("nope", id), "overlay", "Invalid QR request."},
        {scan_body(request, ""), "library", "Invalid image."},
        {scan_body(request, std::nullopt), "library", "QR recognition is unavailable from this window."},
        {scan_body(request, id, selection), "library", "QR recognition is unavailable from this window."},
        {scan_body(request, std::nullopt, selection), "library",
         "This command is only available from the active capture overlay."},
        {scan_body(request, id, ",\"expectedRevisionSha256\":\"" + std::string(64, 'A') + "\""), "editor-" + id,
         "The screenshot changed after the editor opened."},
        {scan_body(request, id, ",\"expectedRevisionSha256\":\"" + std::string(64, 'a') + "\""), "editor-" + id,
         "The screenshot changed after the editor opened."},
        {scan_body(request, video.id.to_string()), "library", "Choose a screenshot from the library."},
    };
    for (const auto& c : cases) EXPECT_EQ(app.refused("scan_qr", c.body, c.label), c.error) << c.body;
}

TEST(QrScan, BusyCancelledAndSwitchedLibraryScans) {
    qrtest::register_qr_commands();
    TempDir dir;
    LibraryApp app(dir.path);
    const auto item = app.add(screen_with("busy"));
    RecognitionState& state = app.recognition();
    LibraryState& library = app.library();
    const auto request = records::random_uuid();
    recognition::QrRequest held;
    held.request_id = request;
    {
        // The guard keeps the place taken until the end of this block. The held request has the
        // same id as the scan below but another window, and the scan is still refused.
        auto guard = state.qr->begin_qr_request("editor-elsewhere", held);
        ASSERT_TRUE(guard.ok());
        EXPECT_EQ(app.refused("scan_qr", scan_body(request.to_string(), item.id.to_string())),
                  "Another QR image is being recognized. Try again shortly.");
    }

    // A request cancelled (or replaced) while its decode runs stores nothing.
    recognition::QrScanJob job{"library", std::nullopt, std::nullopt, item.id.to_string(), std::nullopt,
                               library.handle.library_id, library.handle.generation, request, request.to_string()};
    // No request for this window is registered yet, so the job counts as cancelled even though its
    // image would decode.
    EXPECT_EQ(recognition::scan_qr_task(state.captures, library, *state.qr, job).error(), recognition::kQrCanceled);
    // Matches the job in id, library, generation and asset. The guard below is dropped at once,
    // but the request stays registered after it, which is what lets the later scan succeed.
    recognition::QrRequest mine;
    mine.request_id = request;
    mine.library_id = library.handle.library_id;
    mine.library_generation = library.handle.generation;
    mine.asset_id = item.id;
    { auto guard = state.qr->begin_qr_request("library", mine); }
    // Neither a malformed id nor a stranger's is an error, and neither may disturb the registered
    // request; the successful scan after them proves it.
    app.ok("cancel_qr", "{\"requestId\":\"not a uuid\"}");
    app.ok("cancel_qr", "{\"requestId\":\"" + records::random_uuid().to_string() + "\"}");
    EXPECT_TRUE(recognition::scan_qr_task(state.captures, library, *state.qr, job).ok());
    // The matching id does withdraw the request, so the same job that has just succeeded now
    // fails.
    app.ok("cancel_qr", "{\"requestId\":\"" + request.to_string() + "\"}");
    EXPECT_EQ(recognition::scan_qr_task(state.captures, library, *state.qr, job).error(), recognition::kQrCanceled);

    // A new generation stands for a library switched since the job was made. The request is
    // already cancelled here, yet the library error is the one reported.
    job.library_generation = records::random_uuid();
    EXPECT_EQ(recognition::scan_qr_task(state.captures, library, *state.qr, job).error(), recognition::kQrLibraryChanged);
}

TEST(QrScan, OverlaySelectionIsCutFromTheFrozenScreen) {
    const auto code = qrtest::encode("frozen");
    qrtest::Screen screen(800, 600);
    // The text fits the smallest code, 29 modules with margins or 145 pixels, so it covers about
    // 528 to 672 across and 378 to 522 down.
    screen.place({&code, 600, 450, 5});
    platform::FrozenCapture frozen;
    frozen.image = std::make_shared<const std::vector<std::uint8_t>>(screen.png());
    frozen.pixel_width = 800;
    frozen.pixel_height = 600;
    // The geometry is in logical units: 400x300 at scale 2 makes the 800x600 pixels above.
    frozen.geometry.width = 400;  // a scale-2 display
    frozen.geometry.height = 300;
    frozen.geometry.scale = 2;
    // Selections are in logical units too. This one covers pixels 400 to 800 across and 300 to 600
    // down, which holds the whole code.
    auto cut = recognition::prepare_selection_image(frozen, {200, 150, 200, 150});
    ASSERT_TRUE(cut.ok()) << cut.error();
    const std::vector<std::uint8_t> png(cut->png.begin(), cut->png.end());
    const auto decoded = recognition::decode_qr_codes(png);
    ASSERT_TRUE(decoded.ok());
    // 200 units at scale 2: the cut keeps the full pixel resolution.
    EXPECT_EQ(decoded->width, 400u);
    ASSERT_EQ(decoded->codes.size(), 1u);
    EXPECT_EQ(decoded->codes[0].text, "frozen");
    // 300 + 200 passes the width of 400 and 200 + 150 the height of 300. Such a selection is
    // refused, not clipped to the screen.
    EXPECT_EQ(recognition::prepare_selection_image(frozen, {300, 200, 200, 150}).error(),
              recognition::kSelectionInvalid);
    EXPECT_EQ(recognition::prepare_selection_image(frozen, {0, 0, 0, 10}).error(), recognition::kSelectionInvalid);
}

}  // namespace
}  // namespace vexo
