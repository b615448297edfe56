/*
 * Serves HTTP/1.1 on a free loopback port, plain or over TLS, so that client code can be tested
 * against replies the test chooses. One thread accepts connections and gives each its own thread,
 * which parses requests, records them and writes back what the current handler returns. The
 * handler and the recorded requests are shared between these threads and the test, under one
 * mutex. The accept loop and the waits for request bytes look at the stop flag at short intervals,
 * which lets the destructor join the threads.
 */
#include "vexo/tests/unit/recognition/remote_ocr/chat_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "vexo/records/json/lexer.h"

namespace vexo::test {
namespace {

// One connection's byte stream, with or without TLS.
struct Stream {
    // Neither handle is owned here; serve() releases both. A null `ssl` means a plain connection.
    int fd = -1;
    SSL* ssl = nullptr;
    // Both calls give zero or less at the end of the stream or on an error, so the caller needs to
    // check only the sign.
    long read(char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : ::read(fd, buf, static_cast<size_t>(n)); }
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            // Either call may take only part of the bytes, so the loop goes on with the rest.
            // SSL_write has no counterpart to MSG_NOSIGNAL, which is why the constructor ignores
            // SIGPIPE.
            long w = ssl ? SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()))
                         : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (w <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(w));
        }
        return true;
    }
};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

void make_test_ca(const std::filesystem::path& dir) {
    const std::string d = dir.string();
    const std::string script =
        "set -e; cd '" + d + "'; "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj '/CN=Vexo Test CA' -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign >/dev/null 2>&1; "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj /CN=127.0.0.1 >/dev/null 2>&1; "
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl could not make the test CA");
}

}  // namespace

// The exact Content-Length tells the client where the reply ends while the connection stays open.
// Each extra header must bring its own line end, since only the blank line is added after them.
ChatReply http_reply(int status, std::string_view body, std::string_view extra_headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n" + std::string(extra_headers) + "\r\n";
    out += body;
    return {std::move(out), false};
}

ChatReply chat_reply(std::string_view content) {
    // No quotes around the content here: the literal appended next brings them, along with the
    // escapes.
    std::string body = "{\"choices\":[{\"message\":{\"content\":";
    json::append_string_literal(body, content);
    body += "}}]}";
    return http_reply(200, body, "Content-Type: application/json\r\n");
}

ChatServer::ChatServer(Transport transport) : transport_(transport) {
    // As in the program: a peer that hung up gives EPIPE, on either side of the exchange.
    ::signal(SIGPIPE, SIG_IGN);
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "vexo-chat-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a buffer it may change.
    std::string templ = dir_.string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    dir_ = templ;
    if (transport_ == Transport::tls) {
        make_test_ca(dir_);
        ca_ = dir_ / "ca.pem";
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_file(ctx, (dir_ / "server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, (dir_ / "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("test server certificate");
        ctx_ = ctx;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one, and getsockname then tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("test server socket");
    port_ = ntohs(addr.sin_port);
    handler_ = [](const ChatRequest&) { return chat_reply("text"); };
    // Started last, because the thread uses the socket, the TLS context and the handler. A client
    // that connects earlier waits in the listen queue.
    thread_ = std::thread([this] { loop(); });
}

ChatServer::~ChatServer() {
    // The order matters. The accept thread is the one that adds to `connections_`, so it must end
    // before that list is walked, and the connection threads use the TLS context, so it is freed
    // after them.
    stop_ = true;
    thread_.join();
    for (auto& t : connections_) t.join();
    ::close(listener_);
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void ChatServer::answer(std::function<ChatReply(const ChatRequest&)> handler) {
    // A request whose handler was already copied in serve() still gets the old one.
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::string ChatServer::base_url() const {
    return std::string(transport_ == Transport::tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<ChatRequest> ChatServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ChatServer::loop() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The timeout of 50 ms bounds how long a stop goes unnoticed.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void ChatServer::serve(int fd) {
    Stream s{fd, nullptr};
    if (ctx_) {
        s.ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(s.ssl, fd);
        // A client that rejects the certificate ends up here, and no request is recorded for it.
        if (SSL_accept(s.ssl) != 1) {
            SSL_free(s.ssl);
            ::close(fd);
            return;
        }
    }
    // Outlives a single request: bytes read beyond one request's end are the start of the next.
    std::string buffer;
    char chunk[65536];
    auto fill = [&]() {
        // Waits for bytes (TLS may hold some already) without blocking past a stop.
        while (!stop_) {
            // Bytes that OpenSSL has already decrypted are invisible to poll, which could wait on
            // a silent socket while they lie ready.
            if (s.ssl && SSL_pending(s.ssl) > 0) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) break;
        }
        if (stop_) return false;
        long n = s.read(chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    // One turn per request, so a client can reuse its connection.
    for (bool open = true; open && !stop_;) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) {
                open = false;
                break;
            }
        if (!open) break;
        ChatRequest request;
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        request.method = first.substr(0, first.find(' '));
        // The text between the first and the last space: in "POST /v1/chat HTTP/1.1" these are at
        // 4 and 13, which gives 8 characters from position 5.
        request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
        // `at` stands on the line break before a header, hence the + 2. With no headers it is npos
        // and the loop does not run.
        for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
            std::size_t next = head.find("\r\n", at + 2);
            std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
            if (auto colon = line.find(':'); colon != std::string::npos) {
                std::size_t v = line.find_first_not_of(' ', colon + 1);
                // Names are stored in lower case, as HTTP ignores their case. A repeated header
                // keeps its last value.
                request.headers[lower(line.substr(0, colon))] = v == std::string::npos ? "" : line.substr(v);
            }
            at = next;
        }
        // Without this header the body is taken to be empty.
        std::size_t length = request.headers.contains("content-length")
                                 ? std::stoull(request.headers["content-length"])
                                 : 0;
        while (buffer.size() < length)
            if (!fill()) {
                open = false;
                break;
            }
        if (!open) break;
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        std::function<ChatReply(const ChatRequest&)> handler;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply is made, so a test that has its answer also finds the
            // request in requests().
            requests_.push_back(request);
            handler = handler_;
        }
        // Runs on a copy and outside the lock, so a slow handler holds up neither other
        // connections nor requests(). Several connections may call it at the same time.
        ChatReply reply = handler(request);
        if (!s.write(reply.bytes)) break;
        // Keeps the connection open and silent after the bytes are sent, until the server is
        // destroyed; a client waiting for more has to rely on its own timeout.
        if (reply.stall)
            while (!stop_) ::usleep(20000);
    }
    if (s.ssl) {
        SSL_shutdown(s.ssl);
        SSL_free(s.ssl);
    }
    ::close(fd);
}

}  // namespace vexo::test
