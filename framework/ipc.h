// Commands from page to native code over the `ipc:` scheme.
//
// The page calls fetch("ipc://localhost/" + encodeURIComponent(command), {method: "POST", headers,
// body}); the body is JSON text ("Content-Type: application/json") or raw bytes (any other type).
// The calling window's label is taken from the web view that sent the request, never from the
// page, and only views showing the page origin may call. A 200 answer carries the JSON result; any
// other status carries the error as plain UTF-8 text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/uri_scheme.h"

namespace vexo::fw {

// Answers one command call, once, from any thread. Copies share the answer; the first call of
// ok() or error() wins. A call whose last responder is dropped unanswered is answered with an
// error so the page never waits forever.
class Responder {
public:
    explicit Responder(SchemeResponder reply) : reply_(std::move(reply)) {}
    // Resolves the call with a JSON text (200, application/json). False when already answered.
    bool ok(std::string json) const;
    // Rejects the call with a plain-text message. False when already answered.
    bool error(std::string message) const;

private:
    SchemeResponder reply_;
};

inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kDroppedCallError = "The command ended without an answer.";

struct Invocation {
    std::string label;    // the calling window
    std::string command;  // the command name, percent-decoded
    std::vector<std::uint8_t> body;
    std::string content_type;  // the request's Content-Type without parameters, lower case
    HttpHeaders headers;       // every request header, names in lower case
    Responder responder;

    // True when the body is JSON text (Content-Type application/json, or no body at all).
    bool is_json() const;
    // The body as text (the JSON arguments); "null" for an empty JSON body.
    std::string_view json() const;
};

// The program's command dispatcher, called on the main thread for every call that is not one of
// the framework's own "plugin:" operations. Answer true when the name is a command of the
// program (the call is then the handler's to answer, now or later); false lets the framework
// reject it with "Command <name> not found".
using CommandHandler = std::function<bool(const App&, Invocation)>;

}  // namespace vexo::fw
