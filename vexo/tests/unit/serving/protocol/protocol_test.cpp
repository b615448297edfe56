// The `vexo` scheme's router over a real library folder: URL grammar, routes, byte ranges, the
// fixed responses with their exact headers, the frozen capture slot and the thumbnail cache.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "vexo/src/serving/media_playback.h"
#include "vexo/src/serving/protocol.h"
#include "vexo/tests/unit/serving/protocol/library_fixture.h"

namespace vexo::protocol {
namespace {

using records::AssetKind;
using testing::LibraryFixture;
using Headers = fw::HttpHeaders;
using Kind = ByteRange::Kind;

// Headers come before the method, so a HEAD request without headers has to be written get(uri, {},
// "HEAD"); two arguments always mean GET.
fw::SchemeRequest get(std::string uri, Headers headers = {}, std::string method = "GET") {
    return fw::SchemeRequest{"library", std::move(method), std::move(uri), std::move(headers)};
}

// Joins the headers in the order the response holds them, one per line. Comparing that text with a
// literal checks names, values, order and the absence of extra headers in one step.
std::string header_text(const fw::SchemeResponse& r) {
    std::string out;
    for (const auto& h : r.headers) out += h.name + ": " + h.value + "\n";
    return out;
}

// The digit at each offset equals the offset, so a served body shows which range was read:
// "bytes=-4" must give 6789.
const std::vector<std::uint8_t> kTenBytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(ByteRange, GrammarAndLimits) {
    // 3145728 bytes, three times the 1048576-byte cap on one answer, so a capped range and an
    // uncapped one end at different offsets: 1048575 against 3145727.
    const std::uint64_t mib3 = 3 * 1048576;
    // An expected value of {} is the default range, meaning no usable range was given. That
    // differs from unsatisfiable, where the header is well formed but selects nothing. The cap
    // cuts a closed range at its end, so 0-2097151 becomes 0-1048575. It moves the start of a
    // suffix range instead: the last 2000000 of 3145728 bytes would start at 1145728, but the
    // answer starts at 2097152 and still reaches the last byte.
    struct Case {
        std::optional<std::string_view> value;
        // The sizes include the largest 64-bit value. With a start of 18446744073709551614, adding
        // the cap to find the end would wrap around, so that row expects exactly one byte. A start
        // too large for 64 bits counts as no usable range, not as unsatisfiable.
        std::uint64_t size;
        ByteRange expected;
        // Rows that leave this out run with the cap on open ranges.
        OpenRange open = OpenRange::capped;
    } cases[] = {
        {std::nullopt, 10, {}},
        {"bytes=0-", 10, {Kind::satisfiable, 0, 9}},
        {"bytes=-4", 10, {Kind::satisfiable, 6, 9}},
        {"bytes=-20", 10, {Kind::satisfiable, 0, 9}},
        {"bytes=3-5", 10, {Kind::satisfiable, 3, 5}},
        {"bytes=3-500", 10, {Kind::satisfiable, 3, 9}},
        {"bytes=+5-", 10, {Kind::satisfiable, 5, 9}},
        {"bytes=10-", 10, {Kind::unsatisfiable}},
        {"bytes=-0", 10, {Kind::unsatisfiable}},
        {"bytes=5-2", 10, {}},
        {"bytes=0-1,3-4", 10, {}},
        {"bytes=a-", 10, {}},
        {"bytes=1-2-3", 10, {}},
        {"Bytes=0-1", 10, {}},
        {"bytes=", 10, {}},
        {"bytes=5", 10, {}},
        {"bytes=-", 10, {}},
        {"bytes= 1-2", 10, {}},
        {"bytes=99999999999999999999-", 10, {}},
        {"bytes=0-", 0, {Kind::unsatisfiable}},
        {"bytes=-5", 0, {Kind::unsatisfiable}},
        {"bytes=0-", mib3, {Kind::satisfiable, 0, 1048575}},
        {"bytes=-2000000", mib3, {Kind::satisfiable, 2097152, mib3 - 1}},
        {"bytes=18446744073709551614-", 18446744073709551615ULL,
         {Kind::satisfiable, 18446744073709551614ULL, 18446744073709551614ULL}},
        // A streaming caller answers an open range to the end; closed and suffix ranges stay capped.
        {"bytes=0-", mib3, {Kind::satisfiable, 0, mib3 - 1}, OpenRange::to_end},
        {"bytes=5-", mib3, {Kind::satisfiable, 5, mib3 - 1}, OpenRange::to_end},
        {"bytes=0-", 10, {Kind::satisfiable, 0, 9}, OpenRange::to_end},
        {"bytes=10-", 10, {Kind::unsatisfiable}, OpenRange::to_end},
        {"bytes=0-2097151", mib3, {Kind::satisfiable, 0, 1048575}, OpenRange::to_end},
        {"bytes=-2000000", mib3, {Kind::satisfiable, 2097152, mib3 - 1}, OpenRange::to_end},
        {"bytes=0-1,3-", mib3, {}, OpenRange::to_end},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_byte_range(c.value, c.size, c.open), c.expected)
            << c.value.value_or("(none)") << " of " << c.size << (c.open == OpenRange::to_end ? " to end" : "");
}

// The parser yields a route and the rest of the path, and does not check that the rest is a UUID:
// "a+b" and "frozen/abc.png" both pass. Route names are matched exactly, so "Asset" and "other"
// are refused.
TEST(ProtocolUrl, FormsAndRefusals) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        std::string uri;
        // The pair is the route and the decoded rest, without the query; nullopt means the URL is
        // refused. Escapes are decoded before the path is split and checked, so
        // "capture%2Ffrozen%2fx.png" splits into capture and frozen/x.png, while "%2E%2E" and
        // "a%2F%2Fb" are refused just like their plain forms. A plus sign stays a plus sign.
        std::optional<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"vexo://asset/" + id, {{"asset", id}}},
        {"vexo://localhost/asset/" + id, {{"asset", id}}},
        {"vexo://localhost/thumbnail/" + id + "?x=1", {{"thumbnail", id}}},
        {"vexo://capture/frozen/abc.png", {{"capture", "frozen/abc.png"}}},
        {"vexo://localhost/capture%2Ffrozen%2fx.png", {{"capture", "frozen/x.png"}}},
        {"vexo://media/a+b", {{"media", "a+b"}}},
        {"vexo://localhost/asset", std::nullopt},
        {"vexo://localhost", std::nullopt},
        {"vexo://localhost/", std::nullopt},
        {"vexo://asset", std::nullopt},
        {"vexo://asset/", std::nullopt},
        {"vexo://thumbnail/" + id + "/", std::nullopt},
        {"vexo://thumbnail//" + id, std::nullopt},
        {"vexo://localhost//thumbnail/" + id, std::nullopt},
        {"vexo://thumbnail/a/./b", std::nullopt},
        {"vexo://thumbnail/a/../b", std::nullopt},
        {"vexo://thumbnail/a%2F%2Fb", std::nullopt},
        {"vexo://thumbnail/%2E%2E", std::nullopt},
        {"vexo://thumbnail/a%5Cb", std::nullopt},
        {"vexo://thumbnail/a%3Fb", std::nullopt},
        {"vexo://thumbnail/a%23b", std::nullopt},
        {"vexo://thumbnail/%G1", std::nullopt},
        {"vexo://thumbnail/abc%4", std::nullopt},
        {"vexo://thumbnail/abc%", std::nullopt},
        {"vexo://thumbnail/%FF", std::nullopt},
        {"vexo://Asset/" + id, std::nullopt},
        {"vexo://other/" + id, std::nullopt},
        {"vexo:/asset/" + id, std::nullopt},
        {"asset/" + id, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_protocol_url(c.uri);
        if (!c.expected) {
            EXPECT_FALSE(parsed) << c.uri;
            continue;
        }
        // ASSERT and not EXPECT, because the next lines dereference the result and an empty
        // optional must not get that far.
        ASSERT_TRUE(parsed) << c.uri;
        EXPECT_EQ(parsed->route, c.expected->first) << c.uri;
        EXPECT_EQ(parsed->rest, c.expected->second) << c.uri;
    }
}

TEST(ProtocolContentType, ByKindAndExtension) {
    // For an image the kind decides alone, and the .jpg name does not change the answer. The name
    // matters below for videos, where the last extension is compared without regard to case.
    EXPECT_EQ(protocol_content_type(AssetKind::Image, "a.jpg"), "image/png");
    EXPECT_EQ(protocol_content_type(AssetKind::Gif, "a.gif"), "image/gif");
    EXPECT_EQ(protocol_content_type(AssetKind::Video, "clip.MOV"), "video/quicktime");
    EXPECT_EQ(protocol_content_type(AssetKind::Video, "clip.mov"), "video/quicktime");
    // A name that starts with its only dot has no extension by the rules of std::filesystem, so
    // this one gets the default video type.
    EXPECT_EQ(protocol_content_type(AssetKind::Video, ".mov"), "video/mp4");
    EXPECT_EQ(protocol_content_type(AssetKind::Video, "clip.mov.mp4"), "video/mp4");
    EXPECT_EQ(protocol_content_type(AssetKind::Video, "movie"), "video/mp4");
}

TEST(ProtocolResponses, ExactHeaders) {
    EXPECT_EQ(header_text(protocol_not_found()), "Access-Control-Allow-Origin: *\nCache-Control: no-store\n");
    EXPECT_EQ(protocol_not_found().status, 404);
    // The size passed in appears after the slash of Content-Range, which tells the client how long
    // the item is so that it can ask again with a range that fits.
    auto r416 = protocol_range_not_satisfiable(42);
    EXPECT_EQ(r416.status, 416);
    EXPECT_EQ(header_text(r416),
              "Content-Range: bytes */42\nAccept-Ranges: bytes\nAccess-Control-Allow-Origin: *\nCache-Control: no-store\n");
    auto png = protocol_png_response({1, 2, 3});
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(header_text(png), "Content-Type: image/png\nAccess-Control-Allow-Origin: *\nCache-Control: no-store\n");
    EXPECT_EQ(png.body, (Bytes{1, 2, 3}));
}

// Each test gets its own instance, and with it a newly created library folder and an empty store.
// The members are built before SetUp runs, so the library is already open when GStreamer is
// initialised, but no item has been added yet. Repeated gst_init calls in one process are
// harmless.
class ProtocolRoutes : public ::testing::Test {
protected:
    void SetUp() override { gst_init(nullptr, nullptr); }
    // The context only borrows the library state and the store, so a new one per request still
    // sees the same cache and capture slots. The null last field is the annotation source loader;
    // tests that need one build their own context.
    ProtocolContext context() { return ProtocolContext{lib.state.get(), &store, nullptr}; }
    fw::SchemeResponse serve(const fw::SchemeRequest& r) { return serve_protocol_request(context(), r); }

    LibraryFixture lib{"routes"};
    ProtocolStore store;
};

TEST_F(ProtocolRoutes, MediaRangesForVideoAndGif) {
    // The import takes these ten digits as a video, and the media route sends them as they are, so
    // no real clip is needed to test ranges.
    auto video = lib.add(AssetKind::Video, "mp4", kTenBytes);
    auto gif = lib.add(AssetKind::Gif, "gif", kTenBytes);
    // The video is addressed by route as host and the GIF through localhost, so both URL forms
    // pass through the range handling.
    const std::string v = "vexo://media/" + video.id.to_string(), g = "vexo://localhost/media/" + gif.id.to_string();

    auto r = serve(get(v, {{"Range", "bytes=0-"}}));
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(header_text(r),
              "Content-Type: video/mp4\nContent-Length: 10\nContent-Range: bytes 0-9/10\nAccept-Ranges: bytes\n"
              "Access-Control-Allow-Origin: *\nCache-Control: no-store\n");
    EXPECT_EQ(r.body, kTenBytes);

    // The header name is in lower case here: the lookup must ignore case, although the "bytes"
    // unit in the value is case-sensitive.
    r = serve(get(v, {{"range", "bytes=-4"}}));
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, (Bytes{'6', '7', '8', '9'}));

    // No usable range: a video is refused with 416, a GIF is sent whole.
    for (std::string bad : {"", "bytes=5-2", "bytes=0-1,3-4", "bytes=a-", "bytes=1-2-3", "Bytes=0-1", "bytes=0-\x01"}) {
        // The empty string means a request with no Range header at all, not one with an empty
        // value.
        Headers h;
        if (!bad.empty()) h.push_back({"Range", bad});
        auto rv = serve(get(v, h));
        EXPECT_EQ(rv.status, 416) << bad;
        EXPECT_EQ(header_text(rv),
                  "Content-Range: bytes */10\nAccept-Ranges: bytes\nAccess-Control-Allow-Origin: *\nCache-Control: no-store\n");
        EXPECT_TRUE(rv.body.empty());
        auto rg = serve(get(g, h));
        EXPECT_EQ(rg.status, 200) << bad;
        EXPECT_EQ(header_text(rg),
                  "Content-Type: image/gif\nContent-Length: 10\nAccept-Ranges: bytes\n"
                  "Access-Control-Allow-Origin: *\nCache-Control: no-store\n");
        EXPECT_EQ(rg.body, kTenBytes);
    }
    // A well-formed range that selects nothing is refused for both kinds. Offset 10 is one past
    // the last byte, and "-0" on the next line asks for the last zero bytes; the GIF is not sent
    // whole in this case.
    EXPECT_EQ(serve(get(v, {{"Range", "bytes=10-"}})).status, 416);
    EXPECT_EQ(serve(get(g, {{"Range", "bytes=-0"}})).status, 416);

    // HEAD: the size and no body, whatever the range says.
    for (Headers h : {Headers{}, Headers{{"Range", "bytes=2-3"}}}) {
        // A HEAD without a Range gets 200 here, while a GET without one was refused with 416
        // above. With bytes=2-3 the length is still 10, and there is no Content-Range.
        auto head = serve(get(v, h, "HEAD"));
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(header_text(head),
                  "Content-Type: video/mp4\nContent-Length: 10\nAccept-Ranges: bytes\n"
                  "Access-Control-Allow-Origin: *\nCache-Control: no-store\n");
        EXPECT_TRUE(head.body.empty());
    }
}

// Every reader of an item file gets the descriptor that passed the checks. An entry swapped for a
// FIFO right after them can neither block the library lock (every command would wait behind it)
// nor be read: the checked file is served, and the next probe refuses the FIFO at once.
TEST_F(ProtocolRoutes, AnEntrySwappedForAFifoAfterItsChecksCannotBlock) {
#ifndef VEXO_TEST_HOOKS
    GTEST_SKIP() << "needs the test hooks";
#else
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    auto video = lib.add(AssetKind::Video, "mp4", kTenBytes);
    auto image = lib.add(AssetKind::Image, "png", testing::make_png(4, 4));
    // The lookup fetches the library state through the callback. On success it hands back an open
    // descriptor that the caller owns, which is why the case below closes it after reading.
    auto lookup = media_playback::library_lookup([this] { return lib.state.get(); });
    struct Case {
        const char* what;
        records::CaptureAsset item;
        std::function<bool()> read;  // true when the original bytes came back
    };
    const Case cases[] = {
        {"scheme media route", video,
         [&] { return serve(get("vexo://media/" + video.id.to_string(), {{"Range", "bytes=0-"}})).body == kTenBytes; }},
        {"scheme asset route", image,
         [&] {
             auto r = serve(get("vexo://asset/" + image.id.to_string()));
             // By the time the response is back, the hook has moved the original to "away" and the
             // item's own path names the FIFO. Reading the expected bytes from that path would
             // block the test itself.
             return r.status == 200 && r.body == testing::read_bytes(lib.dir / "away");
         }},
        {"media server lookup", video, [&] {
             auto file = lookup(video.id);
             if (!file.ok()) return false;
             char buf[16];
             // Reading at an explicit offset does not depend on the descriptor's current position,
             // and it fails on a FIFO. The 16-byte buffer is larger than the file, so a result of
             // 10 also shows that nothing follows the expected bytes.
             const ssize_t n = ::pread(file.value().fd, buf, sizeof buf, 0);
             ::close(file.value().fd);
             return n == 10 && std::string_view(buf, 10) == "0123456789";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = lib.file_of(c.item);
        // The hook runs inside the reader, after the item has been opened, and makes the swap at
        // that exact moment. It ignores other paths. It captures locals of this iteration by
        // reference, so it has to be cleared before the iteration ends.
        core::set_after_asset_open_hook([&](const fs::path& p) {
            if (p != file) return;
            fs::rename(file, lib.dir / "away");
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        });
        // The read runs on its own thread so that a blocked open shows up as a timeout after five
        // seconds and not as a hung test.
        auto read = std::async(std::launch::async, c.read);
        const bool finished = read.wait_for(5s) == std::future_status::ready;
        core::set_after_asset_open_hook({});
        // A future from std::async waits for its task when destroyed, so returning from the failed
        // assertion below would hang while the reader is still stuck. Opening the FIFO for writing
        // lets the reader's open finish, and closing it gives the reader end of file. O_NONBLOCK
        // keeps this open from blocking when no reader is there.
        if (!finished) ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));  // let the blocked reader go
        ASSERT_TRUE(finished) << "a reader opened the FIFO";
        EXPECT_TRUE(read.get()) << "the checked file was not the one served";

        // The FIFO is refused by the probe itself, without waiting, and the lock is free.
        auto again = std::async(std::launch::async, [&] {
            return serve(get("vexo://media/" + c.item.id.to_string(), {{"Range", "bytes=0-"}})).status;
        });
        ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(again.get(), 404);
        // try_lock and not lock: a mutex still held by a request then fails the test instead of
        // hanging it.
        EXPECT_TRUE(lib.state->mutex.try_lock());
        lib.state->mutex.unlock();
        // The original goes back under its own name because the video is used by two of the cases,
        // and the next one must start from an untouched item.
        fs::remove(file);
        fs::rename(lib.dir / "away", file);
    }
#endif
}

TEST_F(ProtocolRoutes, EmptyFileAndQuicktime) {
    // With a size of zero there is no first or last byte to name, so both an open range and a
    // suffix range are unsatisfiable. HEAD still succeeds and reports a length of 0.
    auto empty = lib.add(AssetKind::Video, "mov", {});
    auto r = serve(get("vexo://media/" + empty.id.to_string(), {{"Range", "bytes=0-"}}));
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(serve(get("vexo://media/" + empty.id.to_string(), {{"Range", "bytes=-1"}})).status, 416);
    auto head = serve(get("vexo://media/" + empty.id.to_string(), {}, "HEAD"));
    EXPECT_EQ(fw::find_header(head.headers, "content-type").value_or(""), "video/quicktime");
    EXPECT_EQ(fw::find_header(head.headers, "content-length").value_or(""), "0");
}

TEST_F(ProtocolRoutes, IdFormsAndUnknownItems) {
    auto image = lib.add(AssetKind::Image, "png", testing::make_png(4, 2));
    const std::string id = image.id.to_string();
    // The id is parsed as a UUID and not compared as text, so upper case, missing hyphens, braces
    // and the urn prefix all lead to the same item.
    std::string upper = id, bare = id;
    for (char& c : upper) c = char(std::toupper(c));
    std::erase(bare, '-');
    const auto bytes = lib.state->handle.library->assets / image.filename;
    for (std::string form : {id, upper, bare, "{" + id + "}", "urn:uuid:" + id}) {
        auto r = serve(get("vexo://asset/" + form));
        EXPECT_EQ(r.status, 200) << form;
        EXPECT_EQ(r.body, testing::read_bytes(bytes)) << form;
    }
    // One character too many, one too few, no UUID at all, and finally a well-formed UUID that no
    // item has. The last one parses and fails in the lookup, with the same 404.
    for (std::string bad : std::vector<std::string>{id + "0", id.substr(1), "not-a-uuid", "0f8fad5b-d9cb-469f-a165-70867728950e"})
        EXPECT_EQ(serve(get("vexo://asset/" + bad)).status, 404) << bad;
}

TEST_F(ProtocolRoutes, AssetAndThumbnailOfEachKind) {
    auto image = lib.add(AssetKind::Image, "png", testing::make_png(100, 50));
    auto gif = lib.add(AssetKind::Gif, "gif", testing::tiny_gif());
    // The full image is the file's bytes labelled PNG, not a thumbnail.
    auto full = serve(get("vexo://asset/" + image.id.to_string()));
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(full.body, testing::read_bytes(lib.file_of(image)));
    EXPECT_EQ(store.thumbnails.size(), 0u);

    auto thumb = serve(get("vexo://thumbnail/" + image.id.to_string()));
    ASSERT_EQ(thumb.status, 200);
    // 100 × 50 is scaled by 6.4 so that the longer side becomes 640. The size comes from the
    // decoded file: the record holds the 10 × 10 that add() fills in by default.
    EXPECT_EQ(testing::png_size(thumb.body), (PixelSize{640, 320}));
    // A GIF's asset route answers its thumbnail: the first frame, enlarged to fit.
    auto gif_asset = serve(get("vexo://asset/" + gif.id.to_string()));
    ASSERT_EQ(gif_asset.status, 200);
    EXPECT_EQ(testing::png_size(gif_asset.body), (PixelSize{640, 640}));
    EXPECT_EQ(store.thumbnails.size(), 2u);
    // The cache is keyed by the id's text, and the newest entry stands at the back of the order.
    EXPECT_EQ(store.thumbnails.order().back(), gif.id.to_string());
}

TEST_F(ProtocolRoutes, LookupPrecedesCacheAndTrashIsServed) {
    auto image = lib.add(AssetKind::Image, "png", testing::make_png(8, 8));
    const std::string uri = "vexo://thumbnail/" + image.id.to_string();
    ASSERT_EQ(serve(get(uri)).status, 200);
    // Moving the item to the trash leaves its file in the assets folder, which is why file_of
    // still finds the file to remove below.
    ASSERT_TRUE(core::move_asset_to_trash(lib.library(), image.id).ok());
    EXPECT_EQ(serve(get(uri)).status, 200);
    EXPECT_EQ(serve(get("vexo://asset/" + image.id.to_string())).status, 200);
    // The cached thumbnail is not served once the file is gone.
    testing::fs::remove(lib.file_of(image));
    EXPECT_EQ(serve(get(uri)).status, 404);
    // The failed request leaves the cached entry in place; it just does not get as far as using
    // it.
    EXPECT_EQ(store.thumbnails.size(), 1u);
}

TEST_F(ProtocolRoutes, UnavailableLibraryRefusesEverything) {
    auto image = lib.add(AssetKind::Image, "png", testing::make_png(8, 8));
    auto video = lib.add(AssetKind::Video, "mp4", kTenBytes);
    testing::fs::remove(lib.state->handle.root / ".vexo-library.json");  // the marker is gone
    EXPECT_EQ(serve(get("vexo://asset/" + image.id.to_string())).status, 404);
    // No other library call runs between the removal of the marker and this check, so it is the
    // request itself that notices the loss and records it in the shared state.
    EXPECT_EQ(lib.state->handle.availability, records::LibraryAvailability::Unavailable);
    EXPECT_EQ(serve(get("vexo://media/" + video.id.to_string(), {{"Range", "bytes=0-"}})).status, 404);
    lib.state->handle.availability = records::LibraryAvailability::Migrating;
    EXPECT_EQ(serve(get("vexo://thumbnail/" + image.id.to_string())).status, 404);
}

TEST_F(ProtocolRoutes, BrokenThumbnailIsRefusedAndNotCached) {
    // The import does not decode the file, so three bytes of text are accepted as a PNG. The fault
    // appears only when a thumbnail has to be rendered, and then as a 404.
    auto broken = lib.add(AssetKind::Image, "png", {'n', 'o', 't'});
    auto video = lib.add(AssetKind::Video, "mp4", kTenBytes);
    EXPECT_EQ(serve(get("vexo://thumbnail/" + broken.id.to_string())).status, 404);
    EXPECT_EQ(serve(get("vexo://asset/" + video.id.to_string())).status, 404);
    EXPECT_EQ(store.thumbnails.size(), 0u);
}

TEST_F(ProtocolRoutes, FrozenCaptureByExactToken) {
    const std::string token = new_capture_token();
    ASSERT_EQ(token.size(), 32u);
    const auto session = records::random_uuid();
    // No rows are given here, so this capture has a PNG form only. The session id is not part of
    // the URL; it is what a later release has to match.
    publish_frozen_capture(store, {token, std::make_shared<const Bytes>(Bytes{9, 8, 7}), session});
    auto ok = serve(get("vexo://capture/frozen/" + token + ".png"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, (Bytes{9, 8, 7}));
    EXPECT_EQ(serve(get("vexo://localhost/capture/frozen/" + token + ".png")).status, 200);

    // Unlike item ids, tokens are compared as exact text, so the upper-case form is refused.
    std::string upper = token;
    for (char& c : upper) c = char(std::toupper(c));
    for (std::string rest : {"frozen/" + upper + ".png", "frozen/" + token.substr(1) + ".png",
                             "frozen/" + token + "0.png", "frozen/" + token + ".jpg", "other/" + token + ".png",
                             "frozen/" + new_capture_token() + ".png"})
        EXPECT_EQ(serve(get("vexo://capture/" + rest)).status, 404) << rest;

    // Without rows there is no raw form; with them, the size head and then the rows themselves.
    EXPECT_EQ(serve(get("vexo://capture/frozen/" + token + ".rgba")).status, 404);
    const Bytes rows{1, 2, 3, 4, 5, 6, 7, 8};
    // Publishing again replaces what the slot held, here with the same token and session. The rows
    // take four bytes per pixel: 2 × 1 pixels make 8 bytes.
    publish_frozen_capture(store, {token, std::make_shared<const Bytes>(Bytes{9, 8, 7}), session,
                                   std::make_shared<const Bytes>(rows), 2, 1});
    auto raw = serve(get("vexo://capture/frozen/" + token + ".rgba"));
    EXPECT_EQ(raw.status, 200);
    // The head is the width and then the height, each as a 32-bit big-endian number: 0 0 0 2 and 0
    // 0 0 1. The eight row bytes follow, 16 in all.
    EXPECT_EQ(raw.body, (Bytes{0, 0, 0, 2, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}));
    for (std::string rest : {"frozen/" + upper + ".rgba", "frozen/" + token + ".rgb", "frozen/" + token + "0.rgba",
                             "frozen/" + new_capture_token() + ".rgba"})
        EXPECT_EQ(serve(get("vexo://capture/" + rest)).status, 404) << rest;

    // Clearing thumbnails leaves the capture; releasing an older session leaves a newer capture.
    clear_thumbnail_cache(store);
    EXPECT_EQ(serve(get("vexo://capture/frozen/" + token + ".png")).status, 200);
    // A session that does not match releases nothing, so a late release from an earlier overlay
    // cannot take away the picture of the current one.
    release_frozen_capture(store, records::random_uuid());
    EXPECT_EQ(serve(get("vexo://capture/frozen/" + token + ".png")).status, 200);
    release_frozen_capture(store, session);
    EXPECT_EQ(serve(get("vexo://capture/frozen/" + token + ".png")).status, 404);
    EXPECT_EQ(serve(get("vexo://capture/frozen/" + token + ".rgba")).status, 404);
}

// The confirm backdrop is served beside an open overlay's picture, each by its own token only,
// rows alone (never as PNG), until it is let go or replaced.
TEST_F(ProtocolRoutes, ConfirmBackdropBesideTheFrozenCapture) {
    const std::string capture = new_capture_token(), backdrop = new_capture_token();
    const auto session = records::random_uuid();
    publish_frozen_capture(store, {capture, std::make_shared<const Bytes>(Bytes{9}), session,
                                   std::make_shared<const Bytes>(Bytes{1, 1, 1, 1}), 1, 1});
    EXPECT_EQ(confirm_backdrop_token(store), std::nullopt);
    // The null PNG makes the .png form answer 404 below. The backdrop has a session id of its own,
    // so releasing the overlay's session does not touch it.
    publish_confirm_backdrop(store, {backdrop, nullptr, records::random_uuid(),
                                     std::make_shared<const Bytes>(Bytes{2, 2, 2, 2, 3, 3, 3, 3}), 1, 2});
    EXPECT_EQ(confirm_backdrop_token(store), backdrop);
    for (int round = 0; round < 2; ++round) {  // asked again (a page reloaded), still there
        auto raw = serve(get("vexo://capture/frozen/" + backdrop + ".rgba"));
        EXPECT_EQ(raw.status, 200);
        EXPECT_EQ(raw.body, (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 2, 2, 2, 2, 3, 3, 3, 3}));
    }
    EXPECT_EQ(serve(get("vexo://capture/frozen/" + backdrop + ".png")).status, 404);
    EXPECT_EQ(serve(get("vexo://capture/frozen/" + capture + ".rgba")).body, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1}));

    // The overlay's release leaves the backdrop; a new backdrop replaces the old; letting go
    // leaves nothing of it.
    release_frozen_capture(store, session);
    EXPECT_EQ(serve(get("vexo://capture/frozen/" + backdrop + ".rgba")).status, 200);
    const std::string next = new_capture_token();
    // There is one backdrop slot: publishing the next token makes the previous one unknown at
    // once, without a release in between.
    publish_confirm_backdrop(store, {next, nullptr, records::random_uuid(), std::make_shared<const Bytes>(Bytes{4, 4, 4, 4}), 1, 1});
    EXPECT_EQ(serve(get("vexo://capture/frozen/" + backdrop + ".rgba")).status, 404);
    EXPECT_EQ(serve(get("vexo://capture/frozen/" + next + ".rgba")).status, 200);
    release_confirm_backdrop(store);
    EXPECT_EQ(serve(get("vexo://capture/frozen/" + next + ".rgba")).status, 404);
    EXPECT_EQ(confirm_backdrop_token(store), std::nullopt);
}

TEST_F(ProtocolRoutes, AnnotationSourceQueryRules) {
    auto image = lib.add(AssetKind::Image, "png", testing::make_png(8, 8));
    const std::string rev(64, 'a');
    // The loader receives the open library and the item's id, and answers the current revision
    // together with the bytes. The route compares that revision with the one in the query. The
    // lambda refers to locals and the context keeps only a pointer to the loader, so all of them
    // must outlive the requests.
    AnnotationSourceLoader loader{[&](core::OpenLibrary&, const records::Uuid& id) -> Result<AnnotationSource, std::string> {
        if (id != image.id) return err(std::string("no project"));
        return AnnotationSource{rev, Bytes{1, 2}};
    }};
    ProtocolContext ctx{lib.state.get(), &store, &loader};
    const std::string base = "vexo://annotation-source/" + image.id.to_string();
    auto ok = serve_protocol_request(ctx, get(base + "?revision=" + rev));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, (Bytes{1, 2}));
    // Empty parts between ampersands are skipped, so this still counts as a single revision
    // parameter.
    EXPECT_EQ(serve_protocol_request(ctx, get(base + "?&revision=" + rev + "&")).status, 200);
    std::string upper(64, 'A');
    // Refused in turn: no query, an empty one, an extra key, a repeated revision, upper-case
    // digits, a well-formed revision that is not the loader's, and one with 63 characters.
    for (std::string q : std::vector<std::string>{"", "?", "?revision=" + rev + "&x=1", "?revision=" + rev + "&revision=" + rev,
                          "?revision=" + upper, "?revision=" + std::string(64, 'b'), "?revision=" + rev.substr(1)})
        EXPECT_EQ(serve_protocol_request(ctx, get(base + q)).status, 404) << q;
    // Without the annotation module's loader the route refuses.
    EXPECT_EQ(serve(get(base + "?revision=" + rev)).status, 404);
}

TEST(ThumbnailCache, EvictsLeastRecentlyUsed) {
    ThumbnailCache cache;
    // One more than the default limit of 256 entries, so storing k256 pushes out k0. 256 entries
    // of 10 bytes leave a total of 2560.
    for (int i = 0; i < 257; ++i) cache.store("k" + std::to_string(i), Bytes(10));
    EXPECT_EQ(cache.size(), 256u);
    EXPECT_FALSE(cache.cached("k0"));
    EXPECT_EQ(cache.total_bytes(), 2560u);

    // The limits are 100 bytes in total and 3 entries.
    ThumbnailCache small(100, 3);
    small.store("A", Bytes(10));
    small.store("B", Bytes(10));
    small.store("C", Bytes(10));
    // Looking up a key counts as a use and moves it to the back, so the order becomes B, C, A.
    // Storing D then evicts B and not A, although A was stored first.
    ASSERT_TRUE(small.cached("A"));
    small.store("D", Bytes(10));
    EXPECT_FALSE(small.cached("B"));
    EXPECT_EQ(small.order(), (std::deque<std::string>{"C", "A", "D"}));

    // Replacing a key moves it to the back without counting it twice.
    small.store("C", Bytes(30));
    // A and D with 10 bytes each plus the new C with 30; the old 10 bytes of C are taken off.
    EXPECT_EQ(small.total_bytes(), 50u);
    EXPECT_EQ(small.order().back(), "C");
    // A PNG of exactly the byte cap is kept (evicting the rest); a larger one is not.
    small.store("E", Bytes(100));
    EXPECT_EQ(small.order(), (std::deque<std::string>{"E"}));
    // An entry above the byte limit is turned away before anything is evicted, so E and its 100
    // bytes stay.
    small.store("F", Bytes(101));
    EXPECT_FALSE(small.cached("F"));
    EXPECT_EQ(small.total_bytes(), 100u);
    // forget hands back the bytes it removed and lowers the total; a second call for the same key
    // finds nothing.
    EXPECT_EQ(small.forget("E")->size(), 100u);
    EXPECT_EQ(small.total_bytes(), 0u);
    EXPECT_FALSE(small.forget("E"));
}

TEST(ThumbnailCache, OversizedPngIsAnsweredButNotCached) {
    LibraryFixture lib("oversized");
    ProtocolStore store;
    // Replaces the cache before the first request, so that the rendered PNG is over the byte
    // limit. The client must still get it, because a failure to cache is not a failure to serve.
    store.thumbnails = ThumbnailCache(64, 256);  // any real thumbnail is longer than 64 bytes
    auto image = lib.add(AssetKind::Image, "png", testing::make_png(40, 40));
    ProtocolContext ctx{lib.state.get(), &store, nullptr};
    auto r = serve_protocol_request(ctx, get("vexo://thumbnail/" + image.id.to_string()));
    EXPECT_EQ(r.status, 200);
    EXPECT_GT(r.body.size(), 64u);
    EXPECT_EQ(store.thumbnails.size(), 0u);
}

TEST(ThumbnailForget, NextRequestRendersFromTheNewFile) {
    LibraryFixture lib("forget");
    ProtocolStore store;
    ProtocolContext ctx{lib.state.get(), &store, nullptr};
    auto image = lib.add(AssetKind::Image, "png", testing::make_png(100, 50));
    const std::string uri = "vexo://thumbnail/" + image.id.to_string();
    EXPECT_EQ(testing::png_size(serve_protocol_request(ctx, get(uri)).body), (PixelSize{640, 320}));
    // The file is overwritten in place under the same id. The cache does not look at the file's
    // contents, so the old 640 × 320 picture is served until the entry is forgotten. After that,
    // 50 × 100 is rendered as 320 × 640.
    testing::write_bytes(lib.file_of(image), testing::make_png(50, 100));
    EXPECT_EQ(testing::png_size(serve_protocol_request(ctx, get(uri)).body), (PixelSize{640, 320}));  // cached
    forget_asset_thumbnail(store, image.id);
    EXPECT_EQ(testing::png_size(serve_protocol_request(ctx, get(uri)).body), (PixelSize{320, 640}));
}

}  // namespace
}  // namespace vexo::protocol
