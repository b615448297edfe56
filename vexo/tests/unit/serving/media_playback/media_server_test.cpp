// The loopback media server over raw sockets, serving a real library folder: exact response bytes,
// the token, Host and Origin guards, ranges, HEAD, header limits, slow, idle and pipelined clients,
// a file cut short while it streams, descriptor exhaustion, and stopping.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include <fmt/format.h>

#include "vexo/src/serving/media_playback.h"
#include "vexo/tests/unit/serving/protocol/library_fixture.h"

namespace vexo::media_playback {
namespace {

using namespace std::chrono_literals;
using records::AssetKind;
using testing::LibraryFixture;

// The one answer for refusals, compared byte for byte so that a client cannot learn from it what
// was wrong.
constexpr std::string_view k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Takes "address:port" and returns a blocking socket that the caller must close, or -1 when the
// connection fails, which the stop test uses as proof that nobody listens.
int connect_to(const std::string& host) {
    auto colon = host.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(std::stoi(host.substr(colon + 1))));
    inet_pton(AF_INET, host.substr(0, colon).c_str(), &a.sin_addr);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes (or `limit` passes).
std::string read_all(int fd, std::chrono::milliseconds limit = 5s) {
    std::string out;
    // One deadline covers the whole read, so a server that sends a little at a time cannot stretch
    // it.
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative value an error such as a reset. Both end the
        // read like a time-out does, and the caller gets what had arrived without knowing which it
        // was.
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
    }
    return out;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would end
// the test process. Many callers ignore the result, since the server may rightly close before the
// whole text is sent.
bool send_text(int fd, std::string_view text) { return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }

// Gives each test a library with one 300-byte video and a running server. `server` and `token`
// belong together: start() replaces both, so requests must be built after the last start.
class MediaServer : public ::testing::Test {
protected:
    void SetUp() override {
        video_bytes.resize(300);
        // The values count up and wrap at 256, so byte 255 is 255, byte 256 is 0 and byte 299 is
        // 43. A range cut at the wrong place therefore shows in the body.
        for (std::size_t i = 0; i < video_bytes.size(); ++i) video_bytes[i] = std::uint8_t(i);
        video = lib.add(AssetKind::Video, "mp4", video_bytes);
        start();
    }
    // Also runs after tests that have stopped the server themselves, which relies on a second stop
    // doing nothing.
    void TearDown() override { stop_media_server(server); }

    // Tests wanting other deadlines stop the running server first and then call this again.
    void start(Timing timing = fast_timing()) {
        ServerOptions options;
        // The library pointer is read when the lookup runs, not when it is made. The lambda keeps
        // `this`, so the server must be stopped before the fixture goes away.
        options.lookup = library_lookup([this] { return lib.state.get(); });
        options.allowed_origins = allowed_origins();
        options.timing = timing;
        auto started = start_media_server(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().cause;
        server = std::move(started).value();
        // The URL ends in 32 token digits and the 6 characters of "/media", so the token starts 38
        // characters from the end.
        token = server.base_url().substr(server.base_url().size() - 6 - 32, 32);
    }
    // Short deadlines keep the tests that wait for a time-out quick; other settings stay at their
    // defaults.
    static Timing fast_timing() {
        Timing t;
        t.header_deadline = 400ms;
        t.socket_timeout = 400ms;
        return t;
    }

    std::string target(const records::CaptureAsset& item) { return "/" + token + "/media/" + item.id.to_string(); }
    // `extra` must consist of whole header lines, each with its own CR LF, because only the blank
    // line that ends the header is added after it.
    std::string request(std::string_view method, std::string_view path, std::string_view extra = "") {
        return fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n{}\r\n", method, path, server.host(), extra);
    }
    // Uses a new connection each time and reads until the server closes it. An answer that left
    // the connection open would hold this for the 5 s read limit.
    std::string exchange(const std::string& bytes) {
        int fd = connect_to(server.host());
        EXPECT_GE(fd, 0);
        send_text(fd, bytes);
        std::string answer = read_all(fd);
        close(fd);
        return answer;
    }
    // The order of the lines is part of the check. `extra` falls between Content-Length and
    // Accept-Ranges, where Content-Range and the origin headers are expected.
    std::string head_of(std::string_view status, std::uint64_t length, std::string_view extra = "",
                        std::string_view type = "video/mp4") {
        return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Accept-Ranges: bytes\r\n"
                           "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n",
                           status, type, length, extra);
    }

    // Declared before `server`, so it is destroyed after it, and the lookup's library outlives the
    // server object.
    LibraryFixture lib{"media"};
    std::vector<std::uint8_t> video_bytes;
    records::CaptureAsset video;
    MediaPlaybackServer server;
    std::string token;
};

TEST_F(MediaServer, BaseUrlAndWholeFile) {
    EXPECT_TRUE(std::regex_match(server.base_url(), std::regex(R"(http://127\.0\.0\.1:[0-9]+/[0-9a-f]{32}/media)")))
        << server.base_url();
    EXPECT_EQ(server.base_url(), "http://" + server.host() + "/" + token + "/media");
    std::string body(video_bytes.begin(), video_bytes.end());
    EXPECT_EQ(exchange(request("GET", target(video))), head_of("200 OK", 300) + body);
    // HEAD announces the 300 bytes of the file but sends none; any body would make the strings
    // differ.
    EXPECT_EQ(exchange(request("HEAD", target(video))), head_of("200 OK", 300));

    auto mov = lib.add(AssetKind::Video, "mov", video_bytes);
    EXPECT_EQ(exchange(request("HEAD", target(mov))), head_of("200 OK", 300, "", "video/quicktime"));

    auto empty = lib.add(AssetKind::Video, "mp4", {});
    // An empty file is a normal answer of length 0, not a refusal or a range error.
    EXPECT_EQ(exchange(request("GET", target(empty))), head_of("200 OK", 0));

    // A second start has a token of its own.
    auto other = start_media_server(ServerOptions{library_lookup([] { return nullptr; }), {}, {}});
    ASSERT_TRUE(other.ok());
    // The last 38 characters are the token and "/media". Comparing whole URLs would prove nothing,
    // as the ports differ anyway.
    EXPECT_NE(other.value().base_url().substr(other.value().base_url().size() - 38), server.base_url().substr(server.base_url().size() - 38));
    stop_media_server(other.value());
}

TEST_F(MediaServer, RangesAndOrigins) {
    std::string first100(video_bytes.begin(), video_bytes.begin() + 100);
    EXPECT_EQ(exchange(request("GET", target(video), "Range: bytes=0-99\r\n")),
              head_of("206 Partial Content", 100, "Content-Range: bytes 0-99/300\r\n") + first100);
    // Header names match in any case and blanks around the value are dropped. A suffix range
    // counts from the end: the last 10 of 300 bytes are 290 to 299.
    EXPECT_EQ(exchange(request("GET", target(video), "range:   bytes=-10  \r\n")),
              head_of("206 Partial Content", 10, "Content-Range: bytes 290-299/300\r\n") +
                  std::string(video_bytes.end() - 10, video_bytes.end()));
    const std::string k416 =
        "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */300\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // In order: a start equal to the size, one past the last byte 299; two ranges at once; a unit
    // other than bytes; a start that is no number. They share one answer that names the real size.
    for (std::string_view range : {"bytes=300-", "bytes=0-1,3-4", "items=0-1", "bytes=x-"})
        EXPECT_EQ(exchange(request("GET", target(video), fmt::format("Range: {}\r\n", range))), k416) << range;

    for (const std::string& origin : allowed_origins())
        EXPECT_EQ(exchange(request("HEAD", target(video), "Origin: " + origin + "\r\n")),
                  head_of("200 OK", 300, media_cors_headers(origin)))
            << origin;
    EXPECT_EQ(media_cors_headers("vexo-page://localhost"),
              "Access-Control-Allow-Origin: vexo-page://localhost\r\nVary: Origin\r\n");
}

// A media element takes the end of an open range's answer for the end of the file: the answer
// runs to the end however large the file, and a closed range stays within 1 MiB.
TEST_F(MediaServer, OpenRangesRunToTheEndOfALargeFile) {
    // 5,243,003 bytes, which is well over the 1 MiB cap and no multiple of it, so the answer has
    // to end on an uneven piece.
    std::vector<std::uint8_t> big((5 << 20) + 123);
    // i * 7 alone would repeat every 256 bytes; adding i / 4096 makes neighbouring 4 KiB blocks
    // differ, so a swapped or repeated block is noticed.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::uint8_t(i * 7 + i / 4096);
    auto large = lib.add(AssetKind::Video, "mp4", big);
    const std::uint64_t size = big.size();
    // Covers the first byte, an odd start, one beyond the first MiB, and the last byte, whose
    // answer is a single byte long.
    for (std::uint64_t start : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(3 << 20), size - 1}) {
        const std::string body(big.begin() + std::ptrdiff_t(start), big.end());
        const std::string extra = fmt::format("Content-Range: bytes {}-{}/{}\r\n", start, size - 1, size);
        EXPECT_EQ(exchange(request("GET", target(large), fmt::format("Range: bytes={}-\r\n", start))),
                  head_of("206 Partial Content", size - start, extra) + body)
            << "from " << start;
    }
    // The cap shortens the answer: 1,048,576 bytes from byte 10 end at 10 + 1,048,576 - 1 =
    // 1,048,585, and Content-Range must state that end and not the 4,000,000 asked for.
    const std::string closed(big.begin() + 10, big.begin() + 10 + (1 << 20));
    EXPECT_EQ(exchange(request("GET", target(large), "Range: bytes=10-4000000\r\n")),
              head_of("206 Partial Content", 1 << 20, fmt::format("Content-Range: bytes 10-1048585/{}\r\n", size)) +
                  closed);
}

// Each row changes one thing in a request that would otherwise succeed, so its 404 can be traced
// to that change. The shared answer keeps an unknown id, a wrong kind of item and a bad token
// indistinguishable.
TEST_F(MediaServer, RefusalsAreTheSameBare404) {
    auto image = lib.add(AssetKind::Image, "png", testing::make_png(2, 2));
    auto gif = lib.add(AssetKind::Gif, "gif", testing::tiny_gif());
    const std::string id = video.id.to_string();
    std::string upper = id, bare = id;
    for (char& c : upper) c = char(std::toupper(c));
    std::erase(bare, '-');
    // For rows that write their request line by hand; request() already adds this header, so
    // passing it there as `extra` produces the row with two hosts.
    const std::string host = "Host: " + server.host() + "\r\n";
    const std::string t = target(video);
    // Lets the localhost row use the right port, leaving the name as its only difference.
    const std::string port = server.host().substr(server.host().rfind(':') + 1);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"upper-case id", request("GET", "/" + token + "/media/" + upper)},
        {"32-digit id", request("GET", "/" + token + "/media/" + bare)},
        {"trailing slash", request("GET", t + "/")},
        {"query", request("GET", t + "?x=1")},
        {"unknown id", request("GET", "/" + token + "/media/" + records::random_uuid().to_string())},
        {"image item", request("GET", target(image))},
        {"gif item", request("GET", target(gif))},
        {"wrong token", request("GET", "/" + std::string(32, 'a') + "/media/" + id)},
        {"short token", request("GET", "/" + token.substr(1) + "/media/" + id)},
        {"outside media", request("GET", "/" + token + "/asset/" + id)},
        {"POST", request("POST", t)},
        {"lower-case method", request("get", t)},
        {"HTTP/1.0", "GET " + t + " HTTP/1.0\r\n" + host + "\r\n"},
        {"two spaces", "GET  " + t + " HTTP/1.1\r\n" + host + "\r\n"},
        {"trailing space", "GET " + t + " HTTP/1.1 \r\n" + host + "\r\n"},
        {"localhost host", "GET " + t + " HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n"},
        {"no host", "GET " + t + " HTTP/1.1\r\n\r\n"},
        {"two hosts", request("GET", t, host)},
        {"content-length 0", request("GET", t, "Content-Length: 0\r\n")},
        {"transfer-encoding", request("GET", t, "Transfer-Encoding: chunked\r\n")},
        {"foreign origin", request("GET", t, "Origin: http://example.com\r\n")},
        {"two origins", request("GET", t, "Origin: http://localhost:1420\r\nOrigin: http://localhost:1420\r\n")},
        {"two ranges", request("GET", t, "Range: bytes=0-1\r\nRange: bytes=0-1\r\n")},
        {"header without colon", request("GET", t, "Nonsense\r\n")},
        {"invalid UTF-8", request("GET", t, "X-Note: \xff\r\n")},
    };
    for (const auto& [name, bytes] : cases) EXPECT_EQ(exchange(bytes), k404) << name;
    // Guards the constant itself, so that it cannot be edited along with the server unnoticed.
    EXPECT_EQ(k404.size(), 64u);
}

// Trash does not stop playback, as the file is still in the library. Once the library's marker
// file is gone, the same request is refused.
TEST_F(MediaServer, TrashedVideoIsServedUnavailableLibraryIsNot) {
    ASSERT_TRUE(core::move_asset_to_trash(lib.library(), video.id).ok());
    EXPECT_TRUE(exchange(request("HEAD", target(video))).starts_with("HTTP/1.1 200 OK\r\n"));
    testing::fs::remove(lib.state->handle.root / ".vexo-library.json");
    EXPECT_EQ(exchange(request("HEAD", target(video))), k404);
}

TEST_F(MediaServer, HeaderBlockLimit) {
    // Leaves an unfinished header at the end for padding. The limit counts everything from the
    // request line through the final blank line.
    std::string base = request("HEAD", target(video), "X-Pad: ");
    base.resize(base.size() - 2);  // drop the final CR LF; padding goes before it
    // The 4 bytes held back are the closing CR LF CR LF, which brings the total to exactly 8192.
    std::string exact = base + std::string(8192 - base.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(exact.size(), 8192u);
    EXPECT_EQ(exchange(exact), head_of("200 OK", 300));
    // Holding back 3 in place of 4 gives 8193 bytes, the smallest request over the limit.
    std::string longer = base + std::string(8192 - base.size() - 3, 'p') + "\r\n\r\n";
    EXPECT_EQ(exchange(longer), k404);
}

TEST_F(MediaServer, SlowIdleAndPipelinedClients) {
    // A header still incomplete at the deadline gets no answer; the connection is closed.
    int slow = connect_to(server.host());
    std::string req = request("HEAD", target(video));
    send_text(slow, req.substr(0, 10));
    // The second piece comes 250 ms in, before the 400 ms deadline, and still leaves the header
    // incomplete. Progress alone must not earn the client an answer.
    std::this_thread::sleep_for(250ms);
    send_text(slow, req.substr(10, 10));
    EXPECT_EQ(read_all(slow, 3s), "");
    close(slow);

    // Idle connections on every worker and in the queue do not keep a real request waiting long.
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) idle.push_back(connect_to(server.host()));
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(request("HEAD", target(video))), head_of("200 OK", 300));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    for (int fd : idle) close(fd);

    // Two requests in one write: one answer, then the connection ends; the next one is served.
    EXPECT_EQ(exchange(request("HEAD", target(video)) + request("HEAD", target(video))), head_of("200 OK", 300));
    // Shows that dropping the second pipelined request did not upset the worker for later clients.
    EXPECT_EQ(exchange(request("HEAD", target(video))), head_of("200 OK", 300));
}

// Clients without the token that send their request a byte at a time (or nothing at all) hold no
// worker: with twenty of them connected (more than one peer may keep waiting, so the oldest are
// dropped), a request with the token is answered within a second.
TEST_F(MediaServer, TricklingClientsWithoutTheTokenDoNotDelayARealRequest) {
    stop_media_server(server);
    start(Timing{});  // the real 3 s header deadline
    std::atomic<bool> done{false};
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 20; ++i) {
        tricklers.emplace_back([&, i] {
            int fd = connect_to(server.host());
            // One client in three sends nothing but "y". The others spell out a 59-byte text, of
            // which at most 40 bytes go out, so even their request line is never finished.
            const std::string line = i % 3 == 0 ? std::string() : "GET /" + std::string(32, 'f') + "/media/x HTTP/1.1\r\nX: ";
            // Up to 40 steps of 100 ms make 4 s, longer than the header deadline and than the
            // three rounds may take. `done` ends the loop sooner.
            for (std::size_t k = 0; !done && k < 40; ++k) {
                if (k < line.size()) send_text(fd, line.substr(k, 1));
                else send_text(fd, "y");
                std::this_thread::sleep_for(100ms);
            }
            close(fd);
        });
    }
    std::this_thread::sleep_for(300ms);  // every trickler is connected and sending
    // Repeated while the clients keep sending, so a single lucky gap is not enough to pass.
    for (int round = 0; round < 3; ++round) {
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(exchange(request("HEAD", target(video))), head_of("200 OK", 300));
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << "round " << round;
    }
    done = true;
    // The threads use locals by reference, and destroying an unjoined thread ends the process. The
    // checks above are therefore EXPECT, since an ASSERT could return before this join.
    for (auto& t : tricklers) t.join();
}

// A wrong token is refused as soon as the request line is complete, before the headers end.
TEST_F(MediaServer, AWrongTokenIsRefusedWithoutWaitingForTheHeaders) {
    int fd = connect_to(server.host());
    // The token has the right length and alphabet, and the Host line is left open, so the refusal
    // can rest only on the request line.
    send_text(fd, "GET /" + std::string(32, '0') + "/media/" + video.id.to_string() + " HTTP/1.1\r\nHost: x");
    // 300 ms is less than the 400 ms header deadline, so an answer sent at the deadline would come
    // too late to pass.
    EXPECT_EQ(read_all(fd, 300ms), k404);
    close(fd);
}

// Control bytes in a header line are refused with the bare 404, whatever the header.
TEST_F(MediaServer, ControlBytesInHeadersAreRefused) {
    // The split literal stops "b" from being read as part of the hex escape, and the NUL is added
    // through a std::string because a literal would end there. Range and Origin would be
    // acceptable without their last byte; the CR case has no LF after it.
    const std::vector<std::string> refused = {"X-Any: a\x01" "b", "Range: bytes=0-1\x7f", "Origin: vexo-page://localhost\x1b",
                                              "X\x02: v", "X-Nul: a" + std::string(1, '\0') + "b", "X-Cr: a\rb"};
    for (const std::string& bad : refused) {
        EXPECT_EQ(exchange(request("GET", target(video), bad + "\r\n")), k404) << bad;
    }
    // A tab inside a value is white space, not a control byte to refuse.
    EXPECT_EQ(exchange(request("HEAD", target(video), "X-Tab: a\tb\r\n")), head_of("200 OK", 300));
}

TEST_F(MediaServer, FileCutShortWhileStreaming) {
    // Far more than the socket buffers can take, so the server cannot have handed over the whole
    // file before it is cut.
    std::vector<std::uint8_t> big(16 << 20, 'v');
    auto large = lib.add(AssetKind::Video, "mp4", big);
    int fd = connect_to(server.host());
    send_text(fd, request("GET", target(large)));
    char first[8192];
    // Waiting for the first bytes makes sure that the answer has begun and the file's length has
    // already been announced.
    ASSERT_GT(recv(fd, first, sizeof first, 0), 0);
    // Socket buffers hold a few MiB at most: the server is now blocked sending. Cut the file to
    // 1 MiB under it.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(truncate(lib.file_of(large).c_str(), 1 << 20), 0);
    std::string rest = read_all(fd, 10s);
    close(fd);
    // recv may have returned fewer than 8192 bytes, and the headers are counted too, so the sum is
    // at least what arrived of the body. If even that is below 16 MiB, the body was cut.
    EXPECT_LT(rest.size() + sizeof first, big.size()) << "the body ends early";
    // A new request must still work after the broken stream.
    EXPECT_EQ(exchange(request("HEAD", target(video))), head_of("200 OK", 300));
}

TEST_F(MediaServer, DescriptorExhaustionBacksOffInsteadOfSpinning) {
    // The default deadlines: a loaded machine must not turn the final check into a time-out.
    stop_media_server(server);
    start(Timing{});
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> clients;
    // Created before the limit drops, because connecting an existing socket needs no new
    // descriptor.
    for (int i = 0; i < 3; ++i) clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int highest = *std::max_element(clients.begin(), clients.end());
    // Fill every free descriptor below the limit, so accept has none left to take.
    std::vector<int> fillers;
    for (;;) {
        // open returns the lowest free number. With `highest` at 20, the gaps below 20 are filled
        // first, and the first result above 20 shows that none are left.
        int f = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (f > highest) {
            close(f);
            break;
        }
        fillers.push_back(f);
    }
    // Only the soft limit is lowered, so the process may raise it again afterwards without special
    // rights.
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(highest + 1);  // no new descriptor for anyone in this process
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

    auto colon = server.host().rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(std::stoi(server.host().substr(colon + 1))));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // The kernel completes these connections in the listen queue without an accept. They keep the
    // listener readable while every accept fails for want of a descriptor.
    for (int fd : clients) ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    rusage before{}, after{};
    // Counts CPU time of all threads in the process. This thread sleeps meanwhile, so nearly
    // everything measured is the server's.
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(1s);
    getrusage(RUSAGE_SELF, &after);
    // Restored before the result is judged, so that a failed check leaves later tests a working
    // limit.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    for (int f : fillers) close(f);
    auto cpu = [](const rusage& r) {
        return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    // A loop retrying without a pause would use about 1 s of CPU in this second; backing off stays
    // far below 0.3 s.
    EXPECT_LT(cpu(after) - cpu(before), 0.3) << "the listener spun on a failing accept";

    // With descriptors back, the waiting connections are served.
    send_text(clients[0], request("HEAD", target(video)));
    EXPECT_EQ(read_all(clients[0]), head_of("200 OK", 300));
    for (int fd : clients) close(fd);
}

TEST_F(MediaServer, StopEndsTheListener) {
    stop_media_server(server);
    // The listener may end a moment after the stop call returns, so this polls for up to 100 x 10
    // ms = 1 s.
    for (int i = 0; i < 100 && !server.listener_ended(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(server.listener_ended());
    EXPECT_TRUE(server.stopping());
    // The port must be closed and not merely unanswered; a socket still listening would let the
    // connection through.
    EXPECT_EQ(connect_to(server.host()), -1);
    stop_media_server(server);  // a second call does nothing
}

// The parsed id and the original text are both passed in, so that other spellings of the same id
// fail even if the parser takes them. Only lower case with hyphens counts, which gives each item a
// single URL.
TEST(MediaItemId, OnlyTheCanonicalForm) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_TRUE(match_media_item_id(records::Uuid::parse(id), id));
    for (std::string text : {std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"), std::string("0f8fad5bd9cb469fa16570867728950e"),
                             "{" + id + "}", "urn:uuid:" + id})
        EXPECT_FALSE(match_media_item_id(records::Uuid::parse(text), text)) << text;
    // Text that did not parse is a plain mismatch and not an error.
    EXPECT_FALSE(match_media_item_id(std::nullopt, "x"));
}

}  // namespace
}  // namespace vexo::media_playback
