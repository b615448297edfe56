// Custom URI schemes of the web views: a request as the handler sees it, and the responder that
// answers it once, from any thread. The framework finishes every request on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::fw {

class App;

struct HttpHeader {
    std::string name;
    std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// The value of the first header named `name` (compared without regard to ASCII case).
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

struct SchemeRequest {
    std::string label;   // the window whose web view sent the request ("" when it is none of ours)
    std::string method;  // "GET", "POST", …
    std::string uri;     // the whole request URI
    HttpHeaders headers;
};

struct SchemeResponse {
    int status = 200;
    HttpHeaders headers;  // a "Content-Type" header here sets the response's content type
    std::vector<std::uint8_t> body;
};

namespace detail {
// One pending answer. `deliver` runs at most once; the last copy of a responder that never
// answered delivers `unanswered` instead.
struct ReplySlot {
    std::function<void(SchemeResponse)> deliver;
    SchemeResponse unanswered;
    bool take();  // true for the first caller only
    ~ReplySlot();

private:
    std::atomic_flag done_ = ATOMIC_FLAG_INIT;
};
}  // namespace detail

// Answers one request. Copies share the one answer: the first respond() wins, later ones are
// ignored (and answer false). May be called from any thread.
class SchemeResponder {
public:
    explicit SchemeResponder(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}
    bool respond(SchemeResponse response) const;

private:
    std::shared_ptr<detail::ReplySlot> slot_;
};

// An asynchronous scheme handler: called on the main thread, returns at once, answers later.
using SchemeHandler = std::function<void(const App&, SchemeRequest, SchemeResponder)>;

}  // namespace vexo::fw
