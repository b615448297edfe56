/*
 * Serves the library's videos over HTTP on a loopback port, under a URL that carries a random
 * token made at each start. One listener thread polls the new connections, collects their header
 * blocks and passes them through a bounded channel to a fixed set of workers. A worker checks the
 * request, gets an open file from the lookup callback, sends one answer, whole or a byte range,
 * and closes. All threads share one stopping flag; stopping sets it first and then connects once
 * to wake the listener, which closes the channel as it ends. Pages learn the URL through the
 * command at the end.
 */
#include "vexo/src/serving/media_playback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "framework/base/panic.h"
#include "framework/runtime.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/library/library.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/serving/protocol.h"
#include "vexo/src/util/files.h"

namespace vexo::media_playback {
namespace {

using Clock = std::chrono::steady_clock;
using records::Uuid;

constexpr std::string_view kTarget = "vexo_lib::media_playback";

// The same answer goes to a wrong token, a malformed request and an item that is not found, so the
// client cannot tell which of them it was.
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// How long a closing connection may keep sending bytes we never read (a pipelined request): the
// close waits for them so the kernel does not reset the connection before the answer arrives.
constexpr std::chrono::milliseconds kLingerLimit{500};

using Socket = core::UniqueFd;

// An accepted connection whose header block the listener has read whole.
struct Connection {
    Socket fd;
    std::string block;
};

// The workers share one receiver: one of them waits in recv while the others wait for the mutex.
struct SharedReceiver {
    std::mutex mutex;  // held only while waiting for the next connection
    fw::Receiver<Connection> rx;
};

// Each worker has its own copy of the texts, while the options, flag and queue are held jointly
// and live until the last thread using them is gone.
struct WorkerContext {
    std::shared_ptr<const ServerOptions> options;
    std::string host;
    std::string token;
    std::shared_ptr<std::atomic<bool>> stopping;
    std::shared_ptr<SharedReceiver> queue;
};

std::string system_error(int code) { return std::strerror(code); }

// Limits each single receive or send, not the whole answer; the body deadline in
// serve_media_connection does that. A limit of 1500 ms becomes 1 s and 500000 µs, since tv_usec
// must stay below one million.
void set_timeouts(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = limit.count() / 1000;
    tv.tv_usec = (limit.count() % 1000) * 1000;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Sends everything; false on any error, a send blocked past the send time-out included.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return; without it SIGPIPE would by default end the whole
        // process.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}
bool send_text(int fd, std::string_view text) { return send_all(fd, text.data(), text.size()); }

// With request bytes still unread (a pipelined request), ends our side and reads and discards what
// the peer sends for a short while, so the close does not become a reset that drops the answer.
void linger_close(int fd) {
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0) return;  // nothing left to reset over
    ::shutdown(fd, SHUT_WR);
    // The deadline covers the whole wait and the time left is worked out anew each turn, so a peer
    // that keeps sending cannot hold the worker longer than the limit.
    const auto deadline = Clock::now() + kLingerLimit;
    std::array<char, 4096> sink;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        ssize_t n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
}

// Header names are case-insensitive. Only ASCII letters are folded, so the result does not depend
// on the locale.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Compares all of both texts whatever differs first, so the time taken says nothing about the token.
bool same_secret(std::string_view a, std::string_view b) {
    // A difference in length is recorded first because the loop runs over a alone: "ab" against
    // "abc" would otherwise find no differing byte and match.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

// parse_request_line fills in the method and id, then parse_request adds the headers. An origin
// that is present here has already been found in the allowed list.
struct MediaRequest {
    bool head = false;
    Uuid id;
    std::optional<std::string> range;
    std::optional<std::string> origin;
};

// The request line: method, target with the token and a canonical item id, version.
std::optional<MediaRequest> parse_request_line(std::string_view token, std::string_view request_line) {
    std::array<std::string_view, 3> parts;
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t space = request_line.find(' ');
        // The first two parts must be followed by a space and the third must not be, so a line of
        // two or four words is refused. Two spaces in a row give an empty part, refused below.
        if ((i < 2) != (space != std::string_view::npos)) return std::nullopt;
        parts[i] = request_line.substr(0, space);
        if (parts[i].empty()) return std::nullopt;
        if (i < 2) request_line.remove_prefix(space + 1);
    }
    MediaRequest request;
    if (parts[0] == "HEAD") request.head = true;
    else if (parts[0] != "GET") return std::nullopt;
    if (parts[2] != "HTTP/1.1") return std::nullopt;

    std::string_view target = parts[1];
    constexpr std::string_view kMedia = "/media/";
    // The slash, the token and "/media/": with a token of 32 characters that is 1 + 32 + 7 = 40,
    // and the item id starts at offset 40.
    const std::size_t prefix = 1 + token.size() + kMedia.size();
    // The length is checked before the target is cut up, so the substr calls below stay within it
    // and the token comparison gets two texts of equal length.
    if (target.size() < prefix || target.front() != '/') return std::nullopt;
    const bool token_matches = same_secret(target.substr(1, token.size()), token);
    if (!token_matches || target.substr(1 + token.size(), kMedia.size()) != kMedia) return std::nullopt;
    std::string_view id_text = target.substr(prefix);
    // Everything after the prefix must be the id itself; a query string or a trailing slash makes
    // the text differ from the id's canonical form and the request is refused.
    auto id = match_media_item_id(Uuid::parse(id_text), id_text);
    if (!id) return std::nullopt;
    request.id = *id;
    return request;
}

// Control bytes (other than tab) have no place in a request line or a header.
bool has_control_bytes(std::string_view line) {
    for (char c : line) {
        // char may be signed, and bytes of 0x80 and above, as in UTF-8 text, would then be
        // negative and be taken for control bytes.
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7f) return true;
    }
    return false;
}

// Accepts a block only as a whole: one malformed line, a repeated header that matters here or a
// wrong host gives none, and the caller answers 404. Headers it does not know are ignored once
// they have a colon.
std::optional<MediaRequest> parse_request(const WorkerContext& ctx, std::string_view block) {
    if (!protocol::is_valid_utf8(block) || !block.ends_with("\r\n\r\n")) return std::nullopt;
    block.remove_suffix(4);
    std::vector<std::string_view> lines;
    // The final blank line is already cut off, so the last line has no line end and is the one
    // where find fails. At least one line is stored even for an empty block, which makes
    // lines.front() valid. A lone CR or LF stays inside its line and is caught as a control byte.
    for (;;) {
        std::size_t end = block.find("\r\n");
        lines.push_back(block.substr(0, end));
        if (end == std::string_view::npos) break;
        block.remove_prefix(end + 2);
    }
    for (std::string_view line : lines)
        if (has_control_bytes(line)) return std::nullopt;

    // The request line is parsed here even though the listener may have done so: a block that
    // arrives whole is passed on before the listener's own check of the line.
    auto request = parse_request_line(ctx.token, lines.front());
    if (!request) return std::nullopt;
    std::optional<std::string_view> host;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string_view name = lines[i].substr(0, colon);
        std::string_view value = core::trim_white_space(lines[i].substr(colon + 1));
        if (iequals(name, "host")) {
            // A second Host header is refused instead of choosing between the two; Range and
            // Origin are treated alike.
            if (host) return std::nullopt;
            host = value;
        } else if (iequals(name, "range")) {
            if (request->range) return std::nullopt;
            request->range = std::string(value);
        } else if (iequals(name, "origin")) {
            if (request->origin) return std::nullopt;
            const auto& allowed = ctx.options->allowed_origins;
            // An origin outside the list refuses the whole request, not just the CORS headers. A
            // request without an Origin header is accepted and gets no CORS headers.
            if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) return std::nullopt;
            request->origin = std::string(value);
        } else if (iequals(name, "content-length") || iequals(name, "transfer-encoding")) {
            return std::nullopt;  // a request for a video carries no body
        }
    }
    // Host is required and must equal the address and port the server was started on, so a request
    // that reaches this port under another host name is refused.
    if (!host || *host != ctx.host) return std::nullopt;
    return request;
}

// Success means that the exchange is finished, refusals included, and lets run_worker linger
// before closing. An error means that the answer broke off, and the connection is closed at once.
Result<void, std::string> serve_media_connection(const WorkerContext& ctx, const Connection& connection) {
    const int fd = connection.fd.get();
    set_timeouts(fd, ctx.options->timing.socket_timeout);
    auto request = parse_request(ctx, connection.block);
    if (!request) {
        send_text(fd, kNotFound);
        return {};
    }
    auto file = ctx.options->lookup(request->id);
    if (!file.ok()) {
        // Any other refusal closes the connection without an answer.
        if (file.error() == LookupRefusal::not_found) send_text(fd, kNotFound);
        return {};
    }
    // Takes over the raw descriptor from the lookup at once, so every return below closes the
    // file.
    Socket media(file.value().fd);
    struct stat st {};
    // The size comes from the open descriptor, so it belongs to the same file that is read below
    // even if the path has since been replaced.
    if (::fstat(media.get(), &st) != 0 || st.st_size < 0) return err(std::string("no size"));
    const auto size = std::uint64_t(st.st_size);

    std::string_view status = "200 OK";
    std::uint64_t start = 0, length = size;
    std::string content_range;
    const auto range = protocol::parse_byte_range(
        request->range ? std::optional<std::string_view>(*request->range) : std::nullopt, size,
        protocol::OpenRange::to_end);
    if (range.kind == protocol::ByteRange::Kind::satisfiable) {
        status = "206 Partial Content";
        start = range.start;
        // Both ends are inclusive: bytes 0 to 99 of a 1000-byte file give 99 - 0 + 1 = 100 bytes
        // and "Content-Range: bytes 0-99/1000".
        length = range.end - range.start + 1;
        content_range = fmt::format("Content-Range: bytes {}-{}/{}\r\n", range.start, range.end, size);
    } else if (range.kind == protocol::ByteRange::Kind::unsatisfiable || request->range) {
        send_text(fd, fmt::format("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{}\r\n"
                                  "Content-Length: 0\r\nConnection: close\r\n\r\n",
                                  size));
        return {};
    }
    std::string head = fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}{}", status,
                                   file.value().content_type, length, content_range,
                                   request->origin ? media_cors_headers(*request->origin) : std::string());
    head += "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    log::debug(kTarget, "[media] answering status={} range={} start={} length={}", status.substr(0, 3),
               request->range ? *request->range : std::string("none"), start, length);
    if (!send_text(fd, head)) return err(std::string("write failed"));
    // HEAD gets the same headers as GET, with the length the body would have, but no body.
    if (request->head) return {};

    std::vector<char> buffer(kBodyChunk);
    const auto deadline = Clock::now() + ctx.options->timing.body_deadline;
    std::uint64_t offset = start, remaining = length;
    while (remaining > 0) {
        // Checked before each chunk, so stopping or the body deadline takes effect between chunks;
        // a send that blocks in between is bounded by the socket time-out.
        if (ctx.stopping->load() || Clock::now() >= deadline) return err(std::string("stopped"));
        ssize_t n = ::pread(media.get(), buffer.data(), std::size_t(std::min<std::uint64_t>(remaining, kBodyChunk)),
                            off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(system_error(errno));
        // The file ended before the promised Content-Length was reached. The status line is
        // already sent, so closing early is the one way left to show the client that the body is
        // incomplete.
        if (n == 0) return err(std::string("The video changed while it was playing."));
        if (!send_all(fd, buffer.data(), std::size_t(n))) return err(std::string("write failed"));
        offset += std::uint64_t(n);
        remaining -= std::uint64_t(n);
    }
    return {};
}

void run_worker(WorkerContext ctx) {
    for (;;) {
        if (ctx.stopping->load()) return;
        Result<Connection, fw::ChannelError> next = err(fw::ChannelError::closed);
        {
            // The lock is dropped before the connection is served; held any longer, it would let
            // just one video be answered at a time.
            std::lock_guard lock(ctx.queue->mutex);
            next = ctx.queue->rx.recv();
        }
        if (!next.ok()) return;
        Connection connection = std::move(next).value();
        // The flag may have been set while this worker waited, so a connection taken from the
        // queue after that is closed unanswered.
        if (ctx.stopping->load()) return;
        auto served = serve_media_connection(ctx, connection);
        if (served.ok()) linger_close(connection.fd.get());
        else log::debug(kTarget, "[media] response ended early: {}", served.error());
    }
}

// The listener reads every header block itself, for all connections at once, and hands only
// complete blocks to the workers: a client that sends slowly or not at all holds a slot here,
// never a worker. A request line with the wrong token is refused as soon as it is complete.
struct Pending {
    Socket fd;
    in_addr_t peer = 0;
    // First the time by which the header must be complete; once the request is refused, the end of
    // the draining period.
    Clock::time_point deadline;
    std::string block;
    bool line_checked = false;
    bool draining = false;  // refused: its unread bytes are discarded until it closes or times out
};

// Connections still sending their header, per peer address and in all; beyond that the oldest
// goes (a real request arrives whole at once, so only a stalled one is ever dropped).
constexpr std::size_t kPendingPerPeer = 16;
constexpr std::size_t kPendingTotal = 256;

struct ListenerContext {
    std::string token;
    Timing timing;
    std::shared_ptr<std::atomic<bool>> stopping;
    std::shared_ptr<std::atomic<bool>> ended;
};

// What the listener does next: keep waiting, hand over to a worker, answer 404 and drain, or drop
// the connection without an answer.
enum class Progress { waiting, complete, refused, closed };

// Takes what has arrived, up to the end of the header block and never past it.
Progress read_pending(Pending& p, std::string_view token) {
    std::array<char, kMaxHeaderBytes> peeked;
    // Peeking leaves the bytes in the kernel until the end of the header is known. The block is
    // always below the limit here, since reaching it returns complete; the size asked for is
    // therefore never zero, and a result of 0 means that the peer has closed.
    ssize_t n = ::recv(p.fd.get(), peeked.data(), kMaxHeaderBytes - p.block.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Progress::waiting : Progress::closed;
    if (n == 0) return Progress::closed;
    const std::size_t before = p.block.size();
    p.block.append(peeked.data(), std::size_t(n));
    // The end mark may be split between two reads, so the search goes back three bytes: with 50
    // bytes held and "\r\n\r" last among them, it starts at 47 and finds the mark when the final
    // "\n" arrives.
    const std::size_t end = p.block.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
    if (end != std::string::npos) p.block.resize(end + 4);
    // Now the bytes that were kept are really taken. Those after the blank line stay unread, which
    // is what linger_close later looks for.
    for (std::size_t taken = 0, take = p.block.size() - before; taken < take;) {
        ssize_t got = ::recv(p.fd.get(), peeked.data(), take - taken, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return Progress::closed;
        taken += std::size_t(got);
    }
    // A block that fills the limit without a blank line also counts as complete; parse_request
    // then refuses it, so the client gets a 404 instead of waiting for the deadline.
    if (p.block.ends_with("\r\n\r\n") || p.block.size() >= kMaxHeaderBytes) return Progress::complete;
    if (!p.line_checked) {
        const std::size_t line_end = p.block.find("\r\n");
        if (line_end != std::string::npos) {
            p.line_checked = true;
            std::string_view line(p.block.data(), line_end);
            // Checking the line once, before the other headers arrive, frees the slot of a wrong
            // request early.
            if (has_control_bytes(line) || !parse_request_line(token, line)) return Progress::refused;
        }
    }
    return Progress::waiting;
}

// Discards what a refused peer still sends; closed when it ends.
bool drain(Pending& p) {
    std::array<char, 4096> sink;
    for (;;) {
        ssize_t n = ::recv(p.fd.get(), sink.data(), sink.size(), MSG_DONTWAIT);
        if (n > 0) continue;
        // True means that the peer is merely silent for now and the entry should be kept; an
        // orderly end or any other error gives false.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

// Makes room before adding, and removes at most one entry, which is enough to keep both limits
// because just one is added. Draining entries count as well.
void admit(std::vector<Pending>& pending, Socket fd, in_addr_t peer, const Timing& timing) {
    std::size_t same_peer = 0;
    for (const Pending& p : pending) same_peer += p.peer == peer;
    if (same_peer >= kPendingPerPeer) {
        // Entries are appended and keep their order in the listener's loop, so the first match is
        // the oldest. Erasing it closes its socket without an answer.
        auto oldest = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.peer == peer; });
        pending.erase(oldest);
    } else if (pending.size() >= kPendingTotal) {
        pending.erase(pending.begin());
    }
    pending.push_back(Pending{std::move(fd), peer, Clock::now() + timing.header_deadline, {}, false, false});
}

void run_media_listener(Socket listener, fw::Sender<Connection> sender, ListenerContext ctx) {
    (void)::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK);
    std::vector<Pending> pending;
    std::vector<pollfd> polled;
    while (!ctx.stopping->load()) {
        const auto now = Clock::now();
        // With nothing pending there is no deadline to watch, and poll waits until a connection
        // arrives; this is why stop_media_server has to make one.
        int timeout = -1;
        for (const Pending& p : pending) {
            // The cast drops fractions, so 0.4 ms left would become 0 and poll would return at
            // once, over and over, until the deadline. Adding 1 makes it wake just after it.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count() + 1;
            timeout = timeout < 0 ? int(std::max<long>(left, 0)) : std::min(timeout, int(std::max<long>(left, 0)));
        }
        // The listening socket is entry 0 and pending[i] is entry i + 1; the loop below relies on
        // this order.
        polled.assign(1, pollfd{listener.get(), POLLIN, 0});
        for (const Pending& p : pending) polled.push_back(pollfd{p.fd.get(), POLLIN, 0});
        // An interrupted wait goes on with all revents still zero, so that turn just removes
        // entries whose deadline has passed.
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) continue;
        if (ctx.stopping->load()) break;

        // Connections that stay are moved into this list. One that is not moved is closed when the
        // old list is replaced below.
        std::vector<Pending> still;
        still.reserve(pending.size());
        for (std::size_t i = 0; i < pending.size(); ++i) {
            Pending& p = pending[i];
            // Any event counts, hang-ups and errors too, so that the read finds out that the peer
            // is gone.
            const bool ready = polled[i + 1].revents != 0;
            if (p.draining) {
                if (ready && !drain(p)) continue;
                if (Clock::now() < p.deadline) still.push_back(std::move(p));
                continue;
            }
            const Progress progress = ready ? read_pending(p, ctx.token) : Progress::waiting;
            // Workers expect blocking sends limited by the socket time-outs, so the non-blocking
            // flag used for polling is taken off before the socket is handed over.
            if (progress == Progress::complete) {
                (void)::fcntl(p.fd.get(), F_SETFL, ::fcntl(p.fd.get(), F_GETFL) & ~O_NONBLOCK);
                (void)sender.send(Connection{std::move(p.fd), std::move(p.block)});  // waits while 16 are queued
            } else if (progress == Progress::refused) {
                (void)::send(p.fd.get(), kNotFound.data(), kNotFound.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::shutdown(p.fd.get(), SHUT_WR);
                // The refusal is sent, but closing with unread bytes could reset the connection
                // and lose it, so the entry stays for a short while to be drained. This happens
                // here because refused requests do not reach a worker.
                p.draining = true;
                p.deadline = Clock::now() + kLingerLimit;
                still.push_back(std::move(p));
            } else if (progress == Progress::waiting && Clock::now() < p.deadline) {
                still.push_back(std::move(p));
            }  // closed, or the header deadline passed: closed without an answer
        }
        pending = std::move(still);

        if (polled[0].revents == 0) continue;
        // Takes every waiting connection until accept would block. They are admitted after the
        // sweep above, so their first read comes in the next turn.
        for (;;) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                const int code = errno;
                // Without free descriptors or memory the connection stays in the backlog and poll
                // reports it again at once; the pause keeps this from becoming a busy loop.
                if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM)
                    std::this_thread::sleep_for(ctx.timing.descriptor_backoff);
                break;
            }
            Socket connection(fd);
            if (ctx.stopping->load()) break;
            admit(pending, std::move(connection), peer.sin_addr.s_addr, ctx.timing);
        }
    }
    pending.clear();
    listener.reset();
    // Closing the channel ends the wait of idle workers: their recv fails and they return.
    sender.close();
    // Set last, so whoever sees it knows that the port and the channel are already closed.
    ctx.ended->store(true);
}

}  // namespace

// These are compared as whole strings, so another scheme, host or port does not match.
std::vector<std::string> allowed_origins() {
    return {fmt::format("{}://localhost", fw::kPageScheme), fmt::format("http://{}.localhost", fw::kPageScheme),
            "http://localhost:1420"};
}

// The answer names the one origin that asked, so Vary tells caches not to reuse it for another.
std::string media_cors_headers(std::string origin) {
    return fmt::format("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", origin);
}

// Parsing may accept several spellings of one id; comparing the text with the id written out again
// leaves one valid URL for each item.
std::optional<Uuid> match_media_item_id(std::optional<Uuid> parsed, std::string_view text) {
    if (!parsed || parsed->to_string() != text) return std::nullopt;
    return parsed;
}

Result<MediaPlaybackServer, StartError> start_media_server(ServerOptions options) {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below. Bound to the
    // loopback address, the server cannot be reached from other machines.
    address.sin_port = 0;
    if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0)
        return err(StartError{std::string(kStartError), system_error(errno)});
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::string text = system_error(errno);
        return err(StartError{text, text});
    }
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, ip, sizeof ip);

    MediaPlaybackServer server;
    server.host_ = fmt::format("{}:{}", ip, ntohs(address.sin_port));
    // A new token is made at each start, so URLs from an earlier run stop working. The dashes are
    // removed, and parse_request_line compares against this shortened form.
    std::string token = records::random_uuid().to_string();
    std::erase(token, '-');
    server.base_url_ = fmt::format("http://{}/{}/media", server.host_, token);
    server.stopping_ = std::make_shared<std::atomic<bool>>(false);
    server.listener_ended_ = std::make_shared<std::atomic<bool>>(false);

    // The bounded queue holds the listener back when all workers are busy, so finished requests do
    // not pile up without limit.
    auto [tx, rx] = fw::channel<Connection>(kQueueCapacity);
    auto queue = std::make_shared<SharedReceiver>();
    queue->rx = std::move(rx);
    auto shared_options = std::make_shared<const ServerOptions>(std::move(options));
    for (std::size_t i = 0; i < kWorkerCount; ++i) {
        WorkerContext ctx{shared_options, server.host_, token, server.stopping_, queue};
        auto thread = spawn_thread(fmt::format("vexo-video-http-{}", i), [ctx = std::move(ctx)] { run_worker(ctx); });
        if (!thread.ok()) return err(StartError{thread.error(), thread.error()});
    }
    ListenerContext listening{token, shared_options->timing, server.stopping_, server.listener_ended_};
    // The socket has been listening since before the threads were started, so clients that connect
    // before this one runs wait in the backlog.
    auto listener_thread = spawn_thread(
        "vexo-video-http-listener",
        [listener = std::make_shared<Socket>(std::move(listener)), tx = std::move(tx),
         listening = std::move(listening)]() mutable {
            run_media_listener(std::move(*listener), std::move(tx), std::move(listening));
        });
    if (!listener_thread.ok()) return err(StartError{listener_thread.error(), listener_thread.error()});
    return server;
}

// Turns every failure, from a missing library to a file that cannot be opened, into not_found.
// Items other than videos are refused in the same way.
MediaLookup library_lookup(std::function<LibraryState*()> locate) {
    return [locate = std::move(locate)](const Uuid& id) -> Result<MediaFile, LookupRefusal> {
        LibraryState* state = locate();
        if (!state) return err(LookupRefusal::not_found);
        // Held until the file is open and released when the lookup returns, so streaming a long
        // video does not block the library.
        std::lock_guard lock(state->mutex);
        auto library = core::borrow_available_library(state->handle);
        if (!library.ok()) return err(LookupRefusal::not_found);
        const records::CaptureAsset* item = library.value()->find(id);  // trashed items too
        if (!item || item->kind != records::AssetKind::Video) return err(LookupRefusal::not_found);
        // The checked file itself is served: nothing opens the path again, so an entry swapped
        // for a FIFO meanwhile cannot block this lock.
        auto file = core::open_asset_file(*library.value(), *item);
        if (!file.ok()) return err(LookupRefusal::not_found);
        // release gives up ownership: whoever receives the MediaFile must close the descriptor, as
        // serve_media_connection does.
        return MediaFile{file.value().fd.release(),
                         std::string(protocol::protocol_content_type(item->kind, file.value().path))};
    };
}

Result<MediaPlaybackServer, StartError> start_media_server(const fw::App& app) {
    // The workers outlive nothing they need: the application is reached weakly, per request.
    std::weak_ptr<fw::detail::AppImpl> weak = app.impl();
    ServerOptions options;
    options.allowed_origins = allowed_origins();
    options.lookup = library_lookup([weak]() -> LibraryState* {
        auto impl = weak.lock();
        return impl ? fw::App(impl).state<LibraryState>() : nullptr;
    });
    return start_media_server(std::move(options));
}

void stop_media_server(MediaPlaybackServer& server) {
    // The exchange makes a second call do nothing, as does a server that was never started. The
    // function does not wait for the threads to end.
    if (!server.stopping_ || server.stopping_->exchange(true)) return;
    // Wake the listener's accept with a throw-away connection; it then sees the flag.
    auto colon = server.host_.rfind(':');
    if (colon == std::string::npos) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(std::stoul(server.host_.substr(colon + 1))));
    if (::inet_pton(AF_INET, server.host_.substr(0, colon).c_str(), &address.sin_addr) != 1) return;
    Socket wake(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (wake.get() >= 0) (void)::connect(wake.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
}

namespace {

// Gives toast, library and viewer windows the base URL, token included, to which the page adds a
// slash and the item id. Other windows get an error.
Result<void, std::string> get_media_playback_origin(commands::Call& call) {
    namespace cw = caller_window;
    const std::string& label = call.label();
    if (!cw::is_one_of(label, {cw::kToast, cw::kLibrary}) && !cw::has_prefix(label, cw::kViewerPrefix))
        return err(std::string("This window does not play videos."));
    auto* server = call.app().state<MediaPlaybackServer>();
    // Without a running server in the application's state, the page gets the general start error.
    if (!server) return err(std::string(kStartError));
    std::string url = server->base_url();
    call.resolve_with([&](json::Writer& w) { w.string(url); });
    return {};
}

constexpr commands::Command kTable[] = {
    {"get_media_playback_origin", commands::CommandKind::sync, get_media_playback_origin},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

}  // namespace vexo::media_playback
