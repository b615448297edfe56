// qr_action and qr_favorite_action through the dispatcher, with a real library and a fake opener.
#include <gtest/gtest.h>

#include "vexo/src/recognition/qr_actions.h"
#include "vexo/src/recognition/qr_commands.h"
#include "vexo/src/recognition/qr_link_open.h"
#include "vexo/tests/unit/recognition/qr/qr_app.h"
#include "vexo/tests/unit/recognition/qr/qr_fixtures.h"

namespace vexo {
namespace {

using test::LibraryApp;
using test::TempDir;

// A library screenshot with two codes (a link, then a plain text), scanned from the library window.
struct Scanned {
    // Ties the later actions to this scan. Each Scanned draws its own id, so a fresh one stands
    // for a request that was never made.
    std::string request = records::random_uuid().to_string();
    core::CaptureAsset item;
};

// The commands must be registered before the dispatcher is asked for scan_qr. The link is drawn
// higher than the text, and codes are numbered from the top down, so index 0 is the link and index
// 1 the plain text.
Scanned scan(LibraryApp& app) {
    qrtest::register_qr_commands();
    const auto link = qrtest::encode("https://Example.com/path"), words = qrtest::encode("user:pw not a link");
    qrtest::Screen screen(900, 500);
    screen.place({&link, 200, 200, 6});
    screen.place({&words, 650, 300, 6});
    const auto png = screen.png();
    Scanned s;
    s.item = app.add(std::string(png.begin(), png.end()));
    app.ok("scan_qr", "{\"requestId\":\"" + s.request + "\",\"assetId\":\"" + s.item.id.to_string() + "\"}");
    return s;
}

// The action goes into the JSON unescaped, so it has to be a word without quotes or backslashes.
std::string action(const Scanned& s, int index, const std::string& what) {
    return "{\"requestId\":\"" + s.request + "\",\"index\":" + std::to_string(index) + ",\"action\":\"" + what + "\"}";
}

TEST(QrAction, OpensOnlyLinksAndOnlyThroughTheOpener) {
    TempDir dir;
    LibraryApp app(dir.path);
    const Scanned s = scan(app);
    qrtest::FakeXdgOpen opener;
    opener.record_arguments(0);
    EXPECT_EQ(app.ok("qr_action", action(s, 0, "open")), "null");
    // The opener gets the normalised link, with its host in lower case, not the text as it was
    // encoded.
    EXPECT_EQ(opener.recorded(), "[https://example.com/path]");
    EXPECT_EQ(app.refused("qr_action", action(s, 1, "open")), recognition::kQrNotALink);
    EXPECT_EQ(opener.recorded(), "[https://example.com/path]");  // nothing more started

    // The same action that succeeded after record_arguments(0) now has to report a failed opener.
    opener.record_arguments(1);
    EXPECT_EQ(app.refused("qr_action", action(s, 0, "open")), recognition::kQrOpenFailed);

    // Action names are matched with their case, so "Copy" is refused although the code at index 0
    // exists.
    EXPECT_EQ(app.refused("qr_action", action(s, 0, "Copy")), recognition::kQrInvalidAction);
    EXPECT_EQ(app.refused("qr_action", action(s, 2, "open")), recognition::kQrNotDecoded);
    // The request id is right but the window label is not. Results belong to the window that
    // scanned, so another label finds none.
    EXPECT_EQ(app.refused("qr_action", action(s, 0, "open"), "editor-" + s.request), recognition::kQrCanceled);
    Scanned stale = s;
    stale.request = records::random_uuid().to_string();
    EXPECT_EQ(app.refused("qr_action", action(stale, 0, "save")), recognition::kQrCanceled);
}

TEST(QrFavorites, KeepListActOnAndRemove) {
    TempDir dir;
    LibraryApp app(dir.path);
    const Scanned s = scan(app);
    // Reading the events also clears them, so the count further down covers the two favourite
    // calls and not the scan.
    app.events();
    const std::string first = app.ok("qr_action", action(s, 1, "favorite"));
    EXPECT_NE(first.find("\"qrText\":\"user:pw not a link\""), std::string::npos) << first;
    EXPECT_NE(first.find("\"isFavorite\":true"), std::string::npos) << first;
    EXPECT_EQ(app.ok("qr_action", action(s, 1, "favorite")), first);  // the same item again
    // Two events for two calls: the repeated favourite returns the existing item and still
    // announces a change.
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed", "library-changed"}));

    const auto items = app.items();
    // The screenshot was added without a QR text, so the first item that has one is the favourite.
    const auto fav = std::find_if(items.begin(), items.end(), [](const auto& a) { return a.qr_text.has_value(); });
    ASSERT_NE(fav, items.end());
    const std::string id = fav->id.to_string();
    // The query matches part of "user:pw not a link" without regard to case.
    const std::string listed = app.ok("list_qr_favorites", "{\"query\":\"NOT A\"}");
    EXPECT_NE(listed.find(id), std::string::npos);
    EXPECT_EQ(app.ok("list_qr_favorites", "{\"query\":\"nothing like it\"}"), "[]");
    // Favourites are refused to an editor window, even the one that carries the favourite's own
    // id.
    EXPECT_EQ(app.refused("list_qr_favorites", "{\"query\":\"\"}", "editor-" + id),
              qr_commands::kQrFavoritesLibraryOnly);

    const auto fav_action = [](const std::string& id_text, const std::string& what) {
        return "{\"id\":\"" + id_text + "\",\"action\":\"" + what + "\"}";
    };
    std::string upper = id;
    for (auto& c : upper) c = char(std::toupper(c));
    EXPECT_EQ(app.refused("qr_favorite_action", fav_action(id, "open"), "editor-" + id),
              qr_commands::kQrFavoritesLibraryOnly);
    // Being told that it is not a link shows that the braced, upper-case id was parsed and its
    // item found; an unknown id would give kQrInvalidFavorite.
    EXPECT_EQ(app.refused("qr_favorite_action", fav_action("{" + upper + "}", "open")), recognition::kQrNotALink);
    EXPECT_EQ(app.refused("qr_favorite_action", fav_action("urn:uuid:" + id, "delete")),
              recognition::kQrInvalidAction);
    // The screenshot's id is valid and in the library, so being a favourite is checked separately
    // from existing.
    EXPECT_EQ(app.refused("qr_favorite_action", fav_action(s.item.id.to_string(), "copy")),
              recognition::kQrInvalidFavorite);  // an item that is no favourite
    app.events();
    EXPECT_EQ(app.ok("qr_favorite_action", fav_action(id, "remove")), "null");
    EXPECT_EQ(app.events(), std::vector<std::string>{"library-changed"});
    // The first removal took the item away, so repeating it is an error, unlike "unfavorite"
    // below.
    EXPECT_EQ(app.refused("qr_favorite_action", fav_action(id, "remove")), recognition::kQrInvalidFavorite);
    EXPECT_EQ(app.ok("list_qr_favorites", "{\"query\":\"\"}"), "[]");
    // Run after both adding and removing, so that a change made only in memory or only in the
    // index would show.
    app.expect_index_matches_memory();

    // "unfavorite" with no matching item still succeeds.
    EXPECT_EQ(app.ok("qr_action", action(s, 1, "unfavorite")), "null");
}

}  // namespace
}  // namespace vexo
