// The web views' schemes: the page origin, the `ipc:` command transport and the program's extra
// schemes, all finished on the main thread.
#include <fmt/format.h>
#include <libsoup/soup.h>
#include <string.h>

#include <algorithm>

#include "framework/app_internal.h"
#include "framework/base/log.h"
#include "framework/base/panic.h"
#include "framework/gobject_ref.h"
#include "framework/page_origin.h"
#include "framework/shared_buffer.h"

namespace vexo::fw {

using detail::AppImpl;

// Answers the web engine's requests for the page origin, for commands and for extra schemes, and
// sets up the web context that routes them. Page requests are answered at once. Command and
// extra-scheme requests get a responder that handlers may keep, copy and answer later; its copies
// share one slot that lets a single answer through, and the slot answers by itself if the last
// copy is dropped. Commands go from the scheme callback to the built-ins, then to the program's
// handler. register_schemes has to run first, since it creates the context and registers the
// callbacks with a raw pointer to the app.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& header : headers) {
        // Equal lengths let the loop below index both strings with the same i.
        if (header.name.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(header.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        // The first match wins when a header is repeated. The view points into the caller's
        // headers, so it must not outlive them or be used after they change.
        if (same) return std::string_view(header.value);
    }
    return std::nullopt;
}

namespace detail {

// The flag's previous value is returned by test_and_set, so the first caller sees false and gets
// true here, and later callers get false. The step is atomic, so two threads answering at once
// cannot both win.
bool ReplySlot::take() { return !done_.test_and_set(); }

// Runs when the last responder sharing the slot goes away. Taking the slot first means a request
// that was already answered is not finished twice.
ReplySlot::~ReplySlot() {
    if (take() && deliver) deliver(std::move(unanswered));
}

}  // namespace detail

// Returns false, leaving the response unused, when the responder has no slot or the request was
// already answered. Callers can therefore send a fallback error without first checking whether a
// handler replied.
bool SchemeResponder::respond(SchemeResponse response) const {
    if (!slot_ || !slot_->take()) return false;
    slot_->deliver(std::move(response));
    return true;
}

namespace {

constexpr std::string_view kTarget = "vexo_fw::schemes";

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

SchemeResponse text_response(int status, std::string_view message) {
    SchemeResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Access-Control-Allow-Origin", "*"}};
    response.body.assign(message.begin(), message.end());
    return response;
}

void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& answer) {
    // The bytes are copied, so the answer may be destroyed as soon as this function returns, even
    // if the engine reads the stream later. The stream holds its own reference to them, which is
    // why ours can be dropped right after.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), gint64(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), guint(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& header : answer.headers) {
        // The engine takes the MIME type through its own setter, so the content type is given
        // there as well as in the header list.
        if (lower(header.name) == "content-type") webkit_uri_scheme_response_set_content_type(response.get(), header.value.c_str());
        soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A responder whose answer finishes `request` on the main thread. The request reference moves
// with the answer, so it is released there too.
SchemeResponder responder_for(AppImpl& app, WebKitURISchemeRequest* request, SchemeResponse unanswered) {
    auto slot = std::make_shared<detail::ReplySlot>();
    auto held = std::make_shared<GRef<WebKitURISchemeRequest>>(GRef<WebKitURISchemeRequest>::retain(request));
    // A weak pointer keeps a handler that holds on to its responder from keeping the app alive.
    // Once the app is gone, the answer is dropped.
    std::weak_ptr<AppImpl> weak = app.self;
    slot->deliver = [weak, held](SchemeResponse answer) {
        auto app = weak.lock();
        if (!app) return;
        // Moving the reference out of held is fine because the slot calls deliver at most once.
        // The shared box keeps the lambda copyable and lets finish release the reference itself,
        // whatever copies of the lambda remain.
        auto request = std::make_shared<GRef<WebKitURISchemeRequest>>(std::move(*held));
        auto finish = [request, answer = std::move(answer)] {
            if (*request) finish_request(request->get(), answer);
            request->reset();
        };
        App handle = app->handle();
        // On the main thread the request is finished before respond returns; from another thread
        // it is finished later, when the posted call runs.
        if (handle.on_main_thread()) finish();
        else handle.post_to_main(std::move(finish));
    };
    slot->unanswered = std::move(unanswered);
    return SchemeResponder(std::move(slot));
}

HttpHeaders request_headers(WebKitURISchemeRequest* request) {
    HttpHeaders headers;
    if (SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            soup,
            +[](const char* name, const char* value, gpointer data) {
                // Names are stored in lower case, and a repeated header stays as separate entries
                // in the order received.
                static_cast<HttpHeaders*>(data)->push_back({lower(name), value});
            },
            &headers);
    }
    return headers;
}

std::vector<std::uint8_t> request_body(WebKitURISchemeRequest* request) {
    std::vector<std::uint8_t> body;
    auto stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) return body;
    // The body arrives as an in-memory stream, so reading it here does not wait on anything. It
    // may carry a secret (an API key): no copy of it is left behind in memory freed meanwhile.
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
        if (n <= 0) break;
        const auto more = static_cast<std::size_t>(n);
        // Growth is done by hand because a reallocation inside insert would free the old buffer
        // with its contents intact. With full 64 KiB reads, the capacity goes from 65536 to 131072
        // to 262144 bytes, and the fourth read fits without growing. Each old buffer is wiped
        // before the swap hands it to bigger, which frees it.
        if (body.size() + more > body.capacity()) {
            std::vector<std::uint8_t> bigger;
            bigger.reserve(std::max(body.capacity() * 2, body.size() + more));
            bigger.assign(body.begin(), body.end());
            if (!body.empty()) ::explicit_bzero(body.data(), body.size());
            body.swap(bigger);
        }
        body.insert(body.end(), chunk, chunk + n);
    }
    ::explicit_bzero(chunk, sizeof chunk);
    return body;
}

// Returns the percent-decoded path, so "/a%20b" becomes "/a b". If decoding fails, as with a
// broken escape, the raw path is used. The result is never empty, which serve_ipc relies on when
// it cuts off the first character.
std::string request_path(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!path) return "/";
    char* decoded = g_uri_unescape_string(path, nullptr);
    std::string out = decoded ? decoded : path;
    g_free(decoded);
    return out.empty() ? "/" : out;
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<AppImpl*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A missing method counts as GET.
    if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
        finish_request(request, text_response(405, "The page origin serves GET requests only."));
        return;
    }
    finish_request(request, serve_page_asset(app.context.assets, app.context.security_policy, request_path(request)));
}

void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<AppImpl*>(data);
    std::string method = webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "GET";
    HttpHeaders headers = request_headers(request);
    // Preflights are answered before the label and method checks and never reach dispatch, so they
    // run no command.
    if (method == "OPTIONS") {
        // CORS preflight of a page fetch with JSON or custom headers.
        SchemeResponse preflight;
        preflight.status = 204;
        auto asked = find_header(headers, "access-control-request-headers");
        // The requested header names are echoed back because a wildcard does not cover
        // Authorization in CORS. The engine may reuse the answer for 86400 seconds, which is one
        // day.
        preflight.headers = {{"Access-Control-Allow-Origin", "*"},
                             {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                             {"Access-Control-Allow-Headers", asked ? std::string(*asked) : std::string("*")},
                             {"Access-Control-Max-Age", "86400"}};
        finish_request(request, preflight);
        return;
    }
    // An empty label means the view is not showing one of the application's own pages, so the
    // request ends here, before its body is read.
    std::string label = detail::page_label_of_view(app, webkit_uri_scheme_request_get_web_view(request));
    if (label.empty()) {
        finish_request(request, text_response(403, "Commands are only available to the application's own pages."));
        return;
    }
    if (method != "POST") {
        finish_request(request, text_response(405, "Commands are sent with POST."));
        return;
    }
    std::string path = request_path(request);
    // Drops the leading slash: "/greet" gives "greet", and "/" gives an empty command name.
    std::string command = path.substr(1);
    std::string content_type;
    if (auto type = find_header(headers, "content-type")) {
        // Parameters are cut off so that is_json can compare exactly: "Application/JSON ;
        // charset=utf-8" becomes "application/json". Without a semicolon, find returns npos and
        // substr keeps the whole value.
        std::string_view bare = type->substr(0, type->find(';'));
        while (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
        content_type = lower(bare);
    }
    // The 500 answer given here is what the page receives if every copy of the responder is
    // dropped without a reply.
    Invocation invocation{std::move(label), std::move(command), request_body(request), std::move(content_type),
                          std::move(headers),
                          Responder(responder_for(app, request, text_response(500, kDroppedCallError)))};
    detail::dispatch_invocation(app, std::move(invocation));
}

// One is allocated for each extra scheme and passed to serve_extra as its user data. The web
// context deletes it through the destroy callback given at registration.
struct ExtraScheme {
    AppImpl* app;
    SchemeHandler handler;
};

void serve_extra(WebKitURISchemeRequest* request, gpointer data) {
    auto& scheme = *static_cast<ExtraScheme*>(data);
    AppImpl& app = *scheme.app;
    SchemeRequest incoming;
    // The label may be empty here. Unlike serve_ipc, this function passes such requests on, so the
    // handler has to check the label if it matters.
    incoming.label = detail::page_label_of_view(app, webkit_uri_scheme_request_get_web_view(request));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    incoming.method = method ? method : "GET";
    incoming.uri = webkit_uri_scheme_request_get_uri(request);
    incoming.headers = request_headers(request);
    SchemeResponder responder = responder_for(app, request, text_response(500, "The request ended without an answer."));
    App handle = app.handle();
    // The handler may copy the responder and answer after returning. If it fails after having
    // answered, the 500 below has no effect because the slot is already taken.
    if (!catch_panic([&] { scheme.handler(handle, std::move(incoming), responder); }))
        responder.respond(text_response(500, "The request failed."));
}

}  // namespace

bool Responder::ok(std::string json) const {
    SchemeResponse response;
    response.headers = {{"Content-Type", std::string(kJsonContentType)}, {"Access-Control-Allow-Origin", "*"}};
    // An empty result is sent as null so that the page still receives a valid JSON document.
    if (json.empty()) json = "null";
    response.body.assign(json.begin(), json.end());
    return reply_.respond(std::move(response));
}

// The message travels as plain text with status 400, so the page tells an error from a result by
// the status.
bool Responder::error(std::string message) const { return reply_.respond(text_response(400, message)); }

// A call without a body counts as JSON whatever its content type, matching json(), which reads it
// as null.
bool Invocation::is_json() const { return body.empty() || content_type == kJsonContentType; }

// The view points into body, so it is valid only while the invocation lives and its body is
// unchanged. The text is not parsed or checked here.
std::string_view Invocation::json() const {
    if (body.empty()) return "null";
    return {reinterpret_cast<const char*>(body.data()), body.size()};
}

namespace detail {

void register_schemes(AppImpl& app) {
    // The web engine's own data (storage, HSTS, caches) goes into folders named after the
    // application identifier. By default it would use the program's name under the data folder,
    // which is where the program's users keep their own files.
    std::string identifier = app.context.identifier.empty() ? std::string("vexo-framework") : app.context.identifier;
    std::string data_dir = std::string(g_get_user_data_dir()) + "/" + identifier + "/web-engine";
    std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + identifier + "/web-engine";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    app.web_context = webkit_web_context_new_with_website_data_manager(data);
    // The context keeps its own reference to the data manager.
    g_object_unref(data);
    use_web_extensions(app);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
    // Pages need both registrations to fetch from a custom scheme: secure avoids mixed-content
    // blocking, and CORS-enabled lets cross-origin requests through.
    auto allow_fetch = [&](const std::string& scheme) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    };
    allow_fetch(std::string(kPageScheme));
    allow_fetch(std::string(kIpcScheme));
    // The app's address is stored as callback data, so the app must neither move nor be destroyed
    // while the context can still call back. The temporary string supplies the terminating zero
    // that a string_view does not promise.
    webkit_web_context_register_uri_scheme(app.web_context, std::string(kPageScheme).c_str(), serve_page, &app, nullptr);
    webkit_web_context_register_uri_scheme(app.web_context, std::string(kIpcScheme).c_str(), serve_ipc, &app, nullptr);
    for (auto& [name, handler] : app.schemes) {
        allow_fetch(name);
        webkit_web_context_register_uri_scheme(app.web_context, name.c_str(), serve_extra, new ExtraScheme{&app, handler},
                                               +[](gpointer data) { delete static_cast<ExtraScheme*>(data); });
    }
}

void dispatch_invocation(AppImpl& app, Invocation invocation) {
    log::debug(kTarget, "[ipc] command={} label={}", invocation.command, invocation.label);
    // Built-ins come first, so a program command with the same name as one is not reached.
    if (run_builtin(app, invocation)) return;
    // The responder and the name are copied before the invocation is moved into the handler,
    // because both error paths below still need them.
    Responder keep = invocation.responder;
    std::string name = invocation.command;
    bool handled = false;
    App handle = app.handle();
    bool finished = app.command_handler && catch_panic([&] { handled = app.command_handler(handle, std::move(invocation)); });
    if (app.command_handler && !finished) {
        keep.error(fmt::format("Command {} failed unexpectedly.", name));
        return;
    }
    // Also reached when no command handler is set. A handler that returns true may answer later
    // from its own copy of the responder; if it keeps none, the dropped-call answer goes out once
    // keep is destroyed.
    if (!handled) keep.error(fmt::format("Command {} not found", name));
}

}  // namespace detail
}  // namespace vexo::fw
