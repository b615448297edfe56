#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "vexo/records/digest.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/temporary.h"

namespace vexo::test {
namespace {

// A stream socket pair: the writer's pieces arrive as separate short reads.
struct Pair {
    int reader = -1, writer = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        reader = fds[0];
        writer = fds[1];
    }
    ~Pair() {
        if (reader >= 0) ::close(reader);
        if (writer >= 0) ::close(writer);
    }
    void close_writer() { ::close(std::exchange(writer, -1)); }
};

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

// The writer sends `bytes` in pieces of `piece`, pausing between them so that the reader sees
// every piece as its own short read, then closes its end.
void send_in_pieces(Pair& pair, const std::string& bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view part = std::string_view(bytes).substr(at, piece);
        if (core::write_all(pair.writer, part) != 0) break;  // the reader stopped at its limit
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pair.close_writer();
}

TEST(FileIo, ReadFdReadsToTheEndThroughShortReadsAndStopsOneByteOverItsLimit) {
    struct Case {
        std::size_t size, piece, limit, expected;
    } cases[] = {
        {0, 1, core::kNoReadLimit, 0},
        {200'000, 777, core::kNoReadLimit, 200'000},  // many short reads
        {70'000, 70'000, 70'000, 70'000},             // exactly at the limit: whole
        {70'001, 4096, 70'000, 70'001},               // one over: limit + 1 bytes, the rest unread
        {300'000, 65536, 10, 11},
    };
    // A reader that stops at its limit leaves the writer an EPIPE, not a signal.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " limit " << c.limit);
        Pair pair;
        const std::string bytes = pattern(c.size);
        std::thread writer([&] { send_in_pieces(pair, bytes, c.piece); });
        auto read = core::read_fd(pair.reader, c.limit);
        // The reader may stop before the writer is through: let it finish into a closed end.
        ::shutdown(pair.reader, SHUT_RD);
        writer.join();
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read.value(), bytes.substr(0, c.expected));
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

volatile sig_atomic_t g_signals = 0;
void count_signal(int) { g_signals = g_signals + 1; }

// Signals that land while the reader waits interrupt its read (no SA_RESTART); neither helper
// gives up on them, and the bytes come out whole.
TEST(FileIo, InterruptedReadsAreTriedAgain) {
    struct sigaction action {};
    action.sa_handler = count_signal;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    for (const bool hash : {false, true}) {
        SCOPED_TRACE(hash ? "hash_fd" : "read_fd");
        g_signals = 0;
        Pair pair;
        const std::string bytes = pattern(100'000);
        const pthread_t reader_thread = ::pthread_self();
        std::atomic<bool> done{false};
        std::thread writer([&] {
            // Interrupt the reader while it waits on an empty socket, then send.
            for (int i = 0; i < 5; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ::pthread_kill(reader_thread, SIGUSR1);
            }
            send_in_pieces(pair, bytes, 30'000);
            done = true;
        });
        std::optional<std::string> got;
        std::optional<core::FileDigest> digest;
        int failure = 0;
        if (hash) {
            auto r = core::hash_fd(pair.reader);
            if (r) digest = r.value();
            else failure = r.error();
        } else {
            auto r = core::read_fd(pair.reader);
            if (r) got = r.value();
            else failure = r.error();
        }
        writer.join();
        EXPECT_EQ(failure, 0);
        EXPECT_GE(g_signals, 1);
        if (hash) {
            ASSERT_TRUE(digest);
            EXPECT_EQ(records::hex_lower(digest->digest.data(), digest->digest.size()), records::sha256_hex(bytes));
            EXPECT_EQ(digest->size, bytes.size());
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, bytes);
        }
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(FileIo, HashFdDigestsFromTheOffsetAndReportsFailures) {
    char name[] = "/tmp/vexo-file-io-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    const std::string bytes = pattern(3 * (1 << 20) + 5);  // several full buffers and a tail
    ASSERT_EQ(core::write_all(fd, bytes), 0);
    struct Case {
        off_t offset;
    } cases[] = {{0}, {1}, {static_cast<off_t>(bytes.size())}};
    for (const Case& c : cases) {
        ASSERT_EQ(::lseek(fd, c.offset, SEEK_SET), c.offset);
        auto hashed = core::hash_fd(fd);
        ASSERT_TRUE(hashed.ok());
        const std::string rest = bytes.substr(static_cast<std::size_t>(c.offset));
        EXPECT_EQ(records::hex_lower(hashed->digest.data(), 32), records::sha256_hex(rest)) << c.offset;
        EXPECT_EQ(hashed->size, rest.size());
    }
    ::close(fd);
    // A descriptor that cannot be read gives its errno, never a digest of nothing.
    const int wronly = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(wronly, 0);
    auto refused = core::hash_fd(wronly);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), EBADF);
    auto unread = core::read_fd(wronly);
    ASSERT_FALSE(unread.ok());
    EXPECT_EQ(unread.error(), EBADF);
    ::close(wronly);
}

TEST(FileIo, TemporaryFolderIsTmpdirWhenSetAndNotEmpty) {
    const char* saved = std::getenv("TMPDIR");
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        std::optional<std::string> tmpdir;
        std::string expected;
    } cases[] = {
        {std::nullopt, "/tmp"},
        {"", "/tmp"},
        {"/var/tmp/vexo-elsewhere", "/var/tmp/vexo-elsewhere"},  // not checked for being there
    };
    for (const Case& c : cases) {
        if (c.tmpdir) ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
        else ::unsetenv("TMPDIR");
        EXPECT_EQ(core::temporary_folder(), std::filesystem::path(c.expected)) << c.tmpdir.value_or("(unset)");
    }
    if (before) ::setenv("TMPDIR", before->c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vexo::test
