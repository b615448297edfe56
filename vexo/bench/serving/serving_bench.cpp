// serving-bench [--size-mib N] [--rounds N] [--ranges N] [--clients N]
//
// Puts one large video into a fresh library, starts the loopback media server over it and an nginx
// (Debian's, on 127.0.0.1 with its own configuration in a temporary folder) over the same file,
// then measures with the same raw-socket client for both: whole-file throughput (one connection
// per download) and ranged requests per second (64 KiB spans from several clients at once).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vexo/src/library/library.h"
#include "vexo/src/library/library_location.h"
#include "vexo/src/serving/media_playback.h"
#include "vexo/src/library/library_state.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vexo;

namespace {

// Compares two HTTP servers by sending both the same requests for the same stored file. The main
// function builds the file and the library, starts both servers, and hands each one's host and
// path to the measuring code, which opens a new connection per request and checks the number of
// body bytes received. Setup order matters: the file must be stored and readable before either
// server is asked for it, and both servers are stopped before the temporary folder is deleted.
struct Target {
    std::string name;
    std::string host;  // 127.0.0.1:port
    std::string path;
};

// Takes only the port from the host text; the address is fixed to loopback. Returns a connected
// descriptor that the caller must close, or -1 if the connection is refused, which the start-up
// polling uses as its "not yet" answer.
int connect_to(const std::string& host) {
    auto colon = host.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(std::stoi(host.substr(colon + 1))));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request on its own connection; answers the bytes received after the head, or -1.
long long fetch(const Target& t, const std::string& range) {
    int fd = connect_to(t.host);
    if (fd < 0) return -1;
    // The Range line carries its own line ending, so an empty range leaves just the blank line
    // that ends the head. "Connection: close" matters because the receive loop does not read
    // Content-Length and stops when the server closes.
    std::string req = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n{}\r\n", t.path, t.host,
                                  range.empty() ? "" : "Range: " + range + "\r\n");
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
        close(fd);
        return -1;
    }
    // One 1 MiB buffer per thread, reused between requests, so client threads never share it and
    // its allocation is not repeated in the timed loops.
    static thread_local std::vector<char> buf(1 << 20);
    std::string head;
    long long body = 0;
    bool in_body = false;
    for (;;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        // A close and a receive error both end the loop. A transfer cut short is noticed by the
        // caller, whose expected byte count will not match.
        if (n <= 0) break;
        if (in_body) {
            body += n;
            continue;
        }
        // The head can arrive in several pieces, so they are gathered until the blank line is
        // found, even if it is split between two reads.
        head.append(buf.data(), std::size_t(n));
        if (auto end = head.find("\r\n\r\n"); end != std::string::npos) {
            in_body = true;
            // Bytes after the blank line already belong to the body: with 300 bytes gathered and
            // the blank line starting at 196, 300 - 200 = 100 are counted.
            body += (long long)head.size() - (long long)(end + 4);
            // Any status outside 20x starts the count far below zero, so the bytes of an error
            // page cannot add up to the expected length.
            if (!head.starts_with("HTTP/1.1 20")) body = -1000000000000LL;
        }
    }
    close(fd);
    return body;
}

// Binding to port 0 makes the kernel choose an unused port, getsockname reads which one, and
// closing the socket releases it for nginx to listen on.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Returns the child's process id without waiting for it to listen; the caller polls the port for
// that. A failed fork returns -1.
pid_t start_nginx(const fs::path& dir, int port, const fs::path& file) {
    fs::create_directories(dir / "temp");
    std::ofstream conf(dir / "nginx.conf");
    // With "daemon off" the master process stays the direct child, so the returned id is the one
    // to signal and wait for. The temp paths keep nginx's working files inside the benchmark's
    // folder, and "user root" is written only when running as root, where the workers would
    // otherwise switch to another account.
    conf << "worker_processes 4;\ndaemon off;\nmaster_process on;\npid " << (dir / "nginx.pid").string() << ";\n"
         << "error_log " << (dir / "error.log").string() << " error;\n"
         << (geteuid() == 0 ? "user root;\n" : "")
         << "events { worker_connections 1024; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  types { video/mp4 mp4; }\n"
         << "  client_body_temp_path " << (dir / "temp").string() << ";\n"
         << "  proxy_temp_path " << (dir / "temp").string() << ";\n"
         << "  fastcgi_temp_path " << (dir / "temp").string() << ";\n"
         << "  uwsgi_temp_path " << (dir / "temp").string() << ";\n"
         << "  scgi_temp_path " << (dir / "temp").string() << ";\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << file.parent_path().string() << ";\n  }\n}\n";
    // Closing writes the buffered text out before the child can read the configuration.
    conf.close();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("nginx", "nginx", "-e", (dir / "error.log").c_str(), "-p", dir.c_str(), "-c",
               (dir / "nginx.conf").c_str(), static_cast<char*>(nullptr));
        // Reached only if nginx could not be executed. _exit skips the exit handlers and stream
        // flushing that belong to the parent.
        _exit(127);
    }
    return pid;
}

// When ok is false the rates are still filled in, but at least one reply had an unexpected length,
// and the table marks the row.
struct Numbers {
    double mib_per_s = 0, ranges_per_s = 0;
    bool ok = true;
};

// Times two phases separately: whole downloads one after another, then ranged requests from
// parallel threads. The size must exceed the 64 KiB span, and clients must be at least 1.
Numbers measure(const Target& t, std::uint64_t size, int rounds, int ranges, int clients) {
    Numbers out;
    fetch(t, "");  // warm the page cache and the server
    auto began = Clock::now();
    long long total = 0;
    for (int i = 0; i < rounds; ++i) {
        long long got = fetch(t, "");
        if (got != (long long)size) out.ok = false;
        total += got;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    // Eight rounds of 512 MiB in 2 seconds give 2048 MiB/s.
    out.mib_per_s = double(total) / (1 << 20) / seconds;

    std::atomic<int> failures{0};
    began = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            // Seeding with the client's index gives both servers the same sequence of offsets.
            std::mt19937_64 rng(c);
            const std::uint64_t span = 65536;
            for (int i = 0; i < ranges / clients; ++i) {
                // Staying below size - span keeps the whole span inside the file, so a full-length
                // reply can be expected each time.
                std::uint64_t start = rng() % (size - span);
                // HTTP ranges include their last byte, hence the -1: start 0 asks for bytes
                // 0-65535, which is 65536 bytes. A server that ignored the range and sent the
                // whole file would count as a failure.
                if (fetch(t, fmt::format("bytes={}-{}", start, start + span - 1)) != (long long)span) ++failures;
            }
        });
    }
    // The threads use locals of this function by reference, so they must finish before the clock
    // and the failure count are read.
    for (auto& th : threads) th.join();
    seconds = std::chrono::duration<double>(Clock::now() - began).count();
    // Counts the requests really sent: 4000 ranges over 3 clients make 1333 each, 3999 in total.
    out.ranges_per_s = double(ranges / clients * clients) / seconds;
    if (failures) out.ok = false;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    int size_mib = 512, rounds = 8, ranges = 4000, clients = 4;
    // Arguments are read as flag and value pairs; an unknown flag is skipped together with its
    // value. The client count is raised to at least 1 because it is used as a divisor.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (flag == "--size-mib") size_mib = value;
        else if (flag == "--rounds") rounds = value;
        else if (flag == "--ranges") ranges = value;
        else if (flag == "--clients") clients = std::max(1, value);
    }
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/serving-bench.XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    // mkdtemp creates the folder for its owner alone; this lets a server process under another
    // account reach the file.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);

    // The file: random bytes, so nothing along the way can shortcut zeros.
    const std::uint64_t size = std::uint64_t(size_mib) << 20;
    fs::path source = dir / "source.mp4";
    {
        std::ofstream out(source, std::ios::binary);
        std::mt19937_64 rng(7);
        // 131072 words of 8 bytes make a 1 MiB block, and the size is a whole number of MiB, so
        // the loop ends exactly on it.
        std::vector<std::uint64_t> block(1 << 17);
        for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
            for (auto& w : block) w = rng();
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
        }
    }
    fs::create_directories(dir / "config");
    auto handle = core::load_library_handle(dir / "config", dir / "library");
    if (!handle.ok()) {
        std::fprintf(stderr, "library: %s\n", handle.error().message().c_str());
        return 1;
    }
    LibraryState state(std::move(handle).value(), dir / "recovery");
    auto item = core::add_asset_from_file(*state.handle.library, source, records::AssetKind::Video, "mp4", 1.0, 16, 16,
                                          std::nullopt, std::nullopt);
    if (!item.ok()) {
        std::fprintf(stderr, "add: %s\n", item.error().message().c_str());
        return 1;
    }
    // From here on both servers read the library's stored file.
    fs::remove(source);
    const fs::path stored = state.handle.library->assets / item.value().filename;
    fs::permissions(stored, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Every folder between the file and the temporary root needs the traverse bit as well. The
    // loop ends because the library lies below that root.
    for (fs::path p = stored.parent_path(); p != dir; p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);

    media_playback::ServerOptions options;
    // The lookup hands out a pointer to the local state, so the state must outlive the server,
    // which is stopped before main returns.
    options.lookup = media_playback::library_lookup([&] { return &state; });
    auto server = media_playback::start_media_server(std::move(options));
    if (!server.ok()) {
        std::fprintf(stderr, "media server: %s\n", server.error().cause.c_str());
        return 1;
    }
    const std::string base = server.value().base_url();
    const std::string ours_path = base.substr(base.find('/', 7)) + "/" + item.value().id.to_string();

    const int port = free_port();
    pid_t nginx = start_nginx(dir / "nginx", port, stored);
    const std::string host = fmt::format("127.0.0.1:{}", port);
    bool nginx_up = false;
    // Tries up to 100 times with 50 ms pauses, about 5 seconds. If nginx is not installed, every
    // attempt fails and its row reads "not started".
    for (int i = 0; i < 100 && !nginx_up; ++i) {
        int fd = connect_to(host);
        if (fd >= 0) {
            close(fd);
            nginx_up = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::printf("file: %d MiB; whole-file rounds: %d; ranged requests: %d of 64 KiB from %d clients\n", size_mib, rounds,
                ranges, clients);
    std::printf("%-14s %14s %16s\n", "server", "whole MiB/s", "ranges/s");
    Numbers ours = measure({"vexo", server.value().host(), ours_path}, size, rounds, ranges, clients);
    std::printf("%-14s %14.0f %16.0f%s\n", "vexo", ours.mib_per_s, ours.ranges_per_s, ours.ok ? "" : "  (errors)");
    if (nginx_up) {
        // The configured root is the stored file's own folder, so the file name alone is the
        // request path.
        Numbers theirs = measure({"nginx", host, "/" + stored.filename().string()}, size, rounds, ranges, clients);
        std::printf("%-14s %14.0f %16.0f%s\n", "nginx", theirs.mib_per_s, theirs.ranges_per_s,
                    theirs.ok ? "" : "  (errors)");
    } else {
        std::printf("%-14s %14s %16s\n", "nginx", "not started", "-");
    }

    media_playback::stop_media_server(server.value());
    // The check matters because kill with -1 would signal every process it may reach. SIGQUIT asks
    // nginx to finish gracefully, and waiting for it keeps its files from being deleted while it
    // still runs.
    if (nginx > 0) {
        kill(nginx, SIGQUIT);
        waitpid(nginx, nullptr, 0);
    }
    fs::remove_all(dir);
    // Only the media server's result sets the status; errors from nginx are shown in its row.
    return ours.ok ? 0 : 1;
}
