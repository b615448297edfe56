// A chat-completion endpoint for tests and benchmarks: an HTTP/1.1 server on 127.0.0.1, over TLS
// with a certificate of a test CA made at start-up by the openssl program (or in plain text),
// that records every request and answers each with the reply the test chose.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexo::test {

struct ChatRequest {
    std::string method, target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

struct ChatReply {
    std::string bytes;   // status line, headers and as much of the body as is sent
    bool stall = false;  // then keep the connection open, sending nothing more, until the server stops
};

// "HTTP/1.1 {status} X" with Content-Length and the extra header lines (each ending in "\r\n").
ChatReply http_reply(int status, std::string_view body, std::string_view extra_headers = {});
// A 200 reply whose first choice's message content is `content` (JSON-escaped here).
ChatReply chat_reply(std::string_view content);

class ChatServer {
public:
    enum class Transport { tls, plain };
    explicit ChatServer(Transport transport = Transport::tls);
    ~ChatServer();
    ChatServer(const ChatServer&) = delete;
    ChatServer& operator=(const ChatServer&) = delete;

    void answer(std::function<ChatReply(const ChatRequest&)> handler);
    std::string base_url() const;                         // https://127.0.0.1:PORT (or http://)
    const std::filesystem::path& ca_file() const { return ca_; }  // the test CA, to trust
    std::vector<ChatRequest> requests() const;

private:
    void loop();
    void serve(int fd);
    Transport transport_;
    std::filesystem::path dir_, ca_;
    int listener_ = -1, port_ = 0;
    void* ctx_ = nullptr;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::function<ChatReply(const ChatRequest&)> handler_;
    std::vector<ChatRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread thread_;
};

}  // namespace vexo::test
