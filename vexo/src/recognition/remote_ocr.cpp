/*
 * Sends a PNG to a chat-completions endpoint and returns the text of the reply's first choice.
 * run_remote_ocr checks endpoint, model, key and image, builds the JSON body, then drives a copy
 * of a prepared curl handle in a loop that a cancel token can stop. The curl callbacks gather the
 * reply in an Exchange and note there why they aborted, which outranks curl's own result code. A
 * complete reply gets its broken surrogate escapes repaired, is parsed, and loses its terminal
 * escape sequences. The clients have to be built first, because building them also installs the
 * wiping allocator.
 */
#include "vexo/src/recognition/remote_ocr.h"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vexo/records/json/lexer.h"
#include "vexo/records/ocr.h"
#include "vexo/records/secret.h"
#include "vexo/src/recognition/ocr_request_slots.h"
#include "vexo/src/util/utf8.h"

namespace vexo::recognition {
namespace {

using records::RemoteOcrError;
using Kind = RemoteOcrError::Kind;

// Both limits count bytes, not characters, and include the limit itself: a model name of 256 bytes
// passes and one of 257 is refused.
constexpr std::size_t kMaxModelBytes = 256;
constexpr std::size_t kMaxKeyBytes = 16384;
constexpr unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
// How often a running exchange looks at the request's cancellation token.
constexpr int kCancelPollMs = 20;

RemoteOcrError failure(Kind kind, std::uint16_t status = 0) { return RemoteOcrError{kind, status}; }

// Folds only A to Z, whatever the locale; bytes outside ASCII must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The user-information part of the address's authority as the URL rules find it (after the
// scheme's slashes, before the last "@" ahead of the path): it tells what the parsed form cannot,
// a present but empty password ("https://:@host"). A lone "@" names no user and no password.
std::string_view user_info(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return {};
    std::size_t start = colon + 1;
    while (start < text.size() && (text[start] == '/' || text[start] == '\\')) ++start;
    std::size_t end = text.find_first_of("/\\?#", start);
    std::string_view authority = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return {};
    return authority.substr(0, at);
}

// Shared by the settings parser and the endpoint check, so an address built without the parser
// meets the same rule before a key is sent to it.
bool plain_form_ok(const util::WebUrl& url) {
    return url.username.empty() && url.password.empty() && !url.query && !url.fragment && !url.host.empty();
}

// The last error of a transfer, in the order the exchange reached it.
struct Exchange {
    std::string body;
    // Set by a callback just before it aborts the transfer; run_remote_ocr reports it in
    // preference to curl's code, which would only say that a callback refused data.
    std::optional<RemoteOcrError> failed;
    // Tells a request that got no answer (RequestFailed) from a reply that broke off after its
    // head (ResponseUnreadable).
    bool head_received = false;
    CURL* easy = nullptr;
};

// curl calls this once per header line. Returning anything but the line's length aborts the
// transfer, so each refusal stores its reason in the Exchange first and then returns 0.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    // Only the blank line that ends a head matters, since the status and the announced length are
    // known by then.
    if (line != "\r\n" && line != "\n") return n;
    long status = 0;
    curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;  // an interim reply; the real head follows
    ex->head_received = true;
    // Redirects are not followed, so a 302 ends here too, as HttpStatus with status 302.
    if (status < 200 || status > 299) {
        ex->failed = failure(Kind::HttpStatus, static_cast<std::uint16_t>(status));
        return 0;  // the body of a failing reply is never read
    }
    // Stays -1 when the server announces no length, as with a chunked reply; such a reply passes
    // here and on_body enforces the limit while it arrives.
    curl_off_t announced = -1;
    curl_easy_getinfo(ex->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > static_cast<curl_off_t>(kRemoteOcrReplyLimit)) {
        ex->failed = failure(Kind::ResponseTooLarge);
        return 0;
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    // Checked before appending, so the buffer never grows past the limit; a body of exactly the
    // limit is accepted.
    if (ex->body.size() + n > kRemoteOcrReplyLimit) {
        ex->failed = failure(Kind::ResponseTooLarge);
        return 0;
    }
    ex->body.append(data, n);
    return n;
}

// Header lines that held the key are wiped before curl frees them.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() {
        // Wiping has to come first, and it relies on each line being zero-terminated, because
        // strlen gives the length to clear.
        for (curl_slist* l = list; l; l = l->next) OPENSSL_cleanse(l->data, std::strlen(l->data));
        curl_slist_free_all(list);
    }
    // curl_slist_append copies the line and returns null on failure, leaving the old list intact.
    // list changes only on success, so the destructor still frees the lines added before.
    bool add(const char* line) {
        curl_slist* grown = curl_slist_append(list, line);
        if (!grown) return false;
        list = grown;
        return true;
    }
};

}  // namespace

// One client: a configured handle that each request copies, and the connection pool they share.
struct RemoteOcrClients::Client {
    CURL* prototype = nullptr;
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by curl_lock_data, so that work on the DNS
    // cache does not hold up work on the connections.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    // The handle goes before the share it is attached to: curl refuses to clean up a share still
    // in use. The mutexes outlive both, as members are destroyed after this body.
    ~Client() {
        if (prototype) curl_easy_cleanup(prototype);
        if (share) curl_share_cleanup(share);
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Client*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Client*>(user)->locks[data].unlock(); }
};

// Defaulted after Client's definition, so that destroying the held clients sees the complete type.
RemoteOcrClients::~RemoteOcrClients() = default;

namespace {

// Returns null if any step fails; the unique_ptr then releases whatever was already created. With
// direct set, the client ignores proxy settings.
std::unique_ptr<RemoteOcrClients::Client> build_client(bool direct, const RemoteOcrTimeouts& timeouts) {
    auto client = std::make_unique<RemoteOcrClients::Client>();
    client->share = curl_share_init();
    client->prototype = curl_easy_init();
    if (!client->share || !client->prototype) return nullptr;
    curl_share_setopt(client->share, CURLSHOPT_LOCKFUNC, &RemoteOcrClients::Client::lock);
    curl_share_setopt(client->share, CURLSHOPT_UNLOCKFUNC, &RemoteOcrClients::Client::unlock);
    // curl keeps this raw pointer for the lock callbacks, so the Client must stay at one address;
    // it lives on the heap and only the unique_ptr moves.
    curl_share_setopt(client->share, CURLSHOPT_USERDATA, client.get());
    if (curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
        return nullptr;

    CURL* c = client->prototype;
    // Every option here has to take effect, so one failure discards the client. The protocol list
    // keeps curl to HTTP and HTTPS, the peer and host checks demand a valid certificate for the
    // named host, and NOSIGNAL stops curl from using signals for timeouts, which would disturb a
    // threaded program.
    bool ok = curl_easy_setopt(c, CURLOPT_SHARE, client->share) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              // A redirect would carry the key and the image to another address: never followed.
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_VERBOSE, 0L) == CURLE_OK;
    // The trust store OpenSSL's variable names, as the OCR runtime program reads it.
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle)
        ok = ok && curl_easy_setopt(c, CURLOPT_CAINFO, bundle) == CURLE_OK;
    // Without this, curl picks up proxies from the environment. The "*" exempts every host, so
    // requests to local addresses are not sent through a proxy.
    if (direct)
        ok = ok && curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK;
    if (!ok) return nullptr;
    return client;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of the escape "\uXXXX" at `at`, or none.
std::optional<std::uint32_t> unit_escape_at(std::string_view body, std::size_t at) {
    // The bounds test covers all six characters, so callers may pass a position at or past the end
    // and simply get none.
    if (at + 6 > body.size() || body[at] != '\\' || body[at + 1] != 'u') return std::nullopt;
    std::uint32_t unit = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        const int h = hex_digit(body[at + k]);
        if (h < 0) return std::nullopt;
        unit = unit * 16 + static_cast<std::uint32_t>(h);
    }
    return unit;
}

// The reply with every escaped surrogate that is not half of a pair written as U+FFFD: a provider
// that cut a text between the halves of a pair still sent the rest of it.
std::string replace_lone_surrogate_escapes(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
        // A backslash as the very last byte is copied as it is, since no escape can follow it.
        if (body[i] != '\\' || i + 1 >= body.size()) {
            out += body[i++];
            continue;
        }
        const auto unit = unit_escape_at(body, i);
        if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
            // Any other escape is copied whole, so an escaped backslash never starts one.
            out.append(body.substr(i, 2));
            i += 2;
            continue;
        }
        const auto low = *unit <= 0xDBFF ? unit_escape_at(body, i + 6) : std::nullopt;
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            out.append(body.substr(i, 12));
            i += 12;
        } else {
            out += "\\uFFFD";
            i += 6;
        }
    }
    return out;
}

// Embeddings and overrides (U+202A to U+202E) and isolates (U+2066 to U+2069), which can make text
// display in another order than it is stored.
bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// Where the escape sequence whose introducer ends before `i` ends: `string` runs to a string
// terminator (ESC \, ST or BEL), `csi` to its final byte; any other takes its intermediates and
// one final character.
enum class Escape { csi, string, other };
// Returns the index of the first byte after the sequence, and text.size() if the text ends inside
// it, so an unterminated string sequence swallows the rest of the text.
std::size_t skip_escape(std::string_view text, std::size_t i, Escape kind) {
    switch (kind) {
        case Escape::csi:
            while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
                   static_cast<unsigned char>(text[i]) <= 0x3F)
                ++i;
            while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
                   static_cast<unsigned char>(text[i]) <= 0x2F)
                ++i;
            // In "\x1B[31mred" the scan starts at "3", passes "31", takes "m" as the final byte
            // and leaves "red". A byte outside the final range is not consumed and stays in the
            // text.
            if (i < text.size() && text[i] >= 0x40 && text[i] <= 0x7E) ++i;
            return i;
        case Escape::string:
            while (i < text.size()) {
                if (text[i] == '\a') return i + 1;
                // An ESC without a backslash behind it ends the string but is not consumed, so the
                // caller reads it as the start of a new sequence.
                if (text[i] == '\x1B') return i + 1 < text.size() && text[i + 1] == '\\' ? i + 2 : i;
                // U+009C, the one-character string terminator, takes two bytes in UTF-8.
                if (text.substr(i, 2) == "\xC2\x9C") return i + 2;
                ++i;
            }
            return i;
        // For "\x1B(B" the "(" is an intermediate and "B" the final character, so both go.
        case Escape::other:
            while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2F) ++i;
            if (i < text.size() && text[i] >= 0x30 && text[i] <= 0x7E) ++i;
            return i;
    }
    return i;
}

// curl composes every request (the key's header among them) in buffers of its own and frees them
// as they are: its memory goes through these, which wipe each block before it is freed.
void wiping_free(void* block) {
    if (!block) return;
    // The free hook is not told the size, so the allocator is asked for it; the usable size covers
    // at least what was requested.
    OPENSSL_cleanse(block, ::malloc_usable_size(block));
    std::free(block);
}
// A plain realloc could move the data and release the old block unwiped, so this copies to a new
// block and wipes the old one. If allocation fails the old block stays valid, as realloc's
// contract demands.
void* wiping_realloc(void* block, std::size_t size) {
    if (!block) return std::malloc(size);
    // A size of zero still allocates one byte, so null means failure and nothing else.
    void* moved = std::malloc(size ? size : 1);
    if (!moved) return nullptr;
    std::memcpy(moved, block, std::min(size, ::malloc_usable_size(block)));
    wiping_free(block);
    return moved;
}
char* wiping_strdup(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

}  // namespace

// Walks the text by code point. Undecodable input becomes U+FFFD, escape sequences are skipped
// whole, and control characters other than tab and newline are dropped along with the bidi
// controls.
std::string clean_remote_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const auto c = core::next_code_point(text, i);
        if (!c) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // The character after ESC selects the kind: "[" opens a control sequence, while "]", "P",
        // "X", "^" and "_" open strings. An ESC at the very end selects nothing and is dropped as
        // a control character.
        if (*c == 0x1B && i < text.size()) {
            const char next = text[i];
            if (next == '[') i = skip_escape(text, i + 1, Escape::csi);
            else if (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_')
                i = skip_escape(text, i + 1, Escape::string);
            else i = skip_escape(text, i, Escape::other);
        } else if (*c == 0x9B) {
            // The single-character C1 forms count as well: U+009B is the counterpart of ESC "[",
            // and the code points tested next are those of the string openers.
            i = skip_escape(text, i, Escape::csi);
        } else if (*c == 0x90 || *c == 0x98 || *c == 0x9D || *c == 0x9E || *c == 0x9F) {
            i = skip_escape(text, i, Escape::string);
        } else if ((core::is_control_code_point(*c) && *c != '\t' && *c != '\n') || is_bidi_control(*c)) {
            // dropped
        } else {
            out.append(text.substr(at, i - at));
        }
    }
    return out;
}

std::shared_ptr<RemoteOcrClients> remote_ocr_http_client(RemoteOcrTimeouts timeouts) {
    // Only the first initialisation sets the allocator; nothing else in the program uses curl.
    if (curl_global_init_mem(
            CURL_GLOBAL_DEFAULT, +[](std::size_t size) { return std::malloc(size); }, &wiping_free, &wiping_realloc,
            &wiping_strdup, +[](std::size_t count, std::size_t size) { return std::calloc(count, size); }) != CURLE_OK)
        return nullptr;
    // A curl built without TLS could not reach any https endpoint, so no clients are offered at
    // all.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !(info->features & CURL_VERSION_SSL)) return nullptr;
    std::shared_ptr<RemoteOcrClients> clients(new RemoteOcrClients());
    // Slot 0 holds the client that honours proxy settings and slot 1 the direct one; if either
    // cannot be built, the caller gets null, not half a set.
    clients->clients_[0] = build_client(false, timeouts);
    if (!clients->clients_[0]) return nullptr;
    clients->clients_[1] = build_client(true, timeouts);
    if (!clients->clients_[1]) return nullptr;
    return clients;
}

Result<util::WebUrl, std::string> parse_provider_base_url(std::string_view text) {
    // Tested on the raw text before parsing, because the parsed form shows an empty password and
    // an absent one alike.
    if (!user_info(text).empty()) return err(std::string("the address names a user or a password"));
    auto url = util::parse_web_url(text);
    if (!url) return err(url.error());
    if (!plain_form_ok(url.value())) return err(std::string("the address has a user, a query or a fragment"));
    return url;
}

Result<util::WebUrl, std::string> chat_completions_url(std::string_view base_url) {
    util::WebUrl url = TRY(parse_provider_base_url(base_url));
    while (!url.path.empty() && url.path.back() == '/') url.path.pop_back();
    url.path += "/chat/completions";
    return url;
}

bool is_loopback_host(const util::WebUrl& url) {
    switch (url.host_kind) {
        case util::WebHostKind::Ipv4: return url.host == "127.0.0.1";
        case util::WebHostKind::Ipv6: return url.host == "[::1]";
        case util::WebHostKind::Domain: return ascii_iequals(url.host, "localhost");
    }
    return false;
}

// Decides whether the proxy is bypassed. Apart from loopback, only literal IPv4 addresses qualify;
// a name that resolves to a private address still takes the proxied client.
bool is_local_network_host(const util::WebUrl& url) {
    if (url.host_kind != util::WebHostKind::Ipv4) return is_loopback_host(url);
    auto address = util::parse_ipv4_host(url.host);
    if (!address || !address.value()) return false;
    const std::uint32_t a = *address.value();
    return a == 0x7F000001u || (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168);
}

Result<RemoteOcrClientIndex, RemoteOcrError> check_remote_ocr_endpoint(const util::WebUrl& endpoint) {
    if (!plain_form_ok(endpoint) || (endpoint.scheme != "http" && endpoint.scheme != "https"))
        return err(failure(Kind::EndpointNotAllowed));
    // Plain http would carry the key and the image across the network in the clear.
    if (endpoint.scheme == "http" && !is_loopback_host(endpoint)) return err(failure(Kind::EndpointNotAllowed));
    return is_local_network_host(endpoint) ? RemoteOcrClientIndex::direct : RemoteOcrClientIndex::proxied;
}

// Space around the name is refused, not trimmed away, so the name sent is exactly the one
// configured.
Result<void, RemoteOcrError> check_remote_ocr_model(std::string_view model) {
    auto trimmed = core::trim_unicode_space(model);
    if (model.empty() || model.size() > kMaxModelBytes || !trimmed || trimmed->size() != model.size() ||
        core::has_control_code_point(model))
        return err(failure(Kind::InvalidModel));
    return {};
}

// Looks at the size and the leading signature only; the image itself is not decoded.
Result<void, RemoteOcrError> check_remote_ocr_image(std::string_view png) {
    if (png.size() > kRemoteOcrImageLimit) return err(failure(Kind::ImageTooLarge));
    if (png.size() < 8 || std::memcmp(png.data(), kPngSignature, 8) != 0) return err(failure(Kind::ImageNotPng));
    return {};
}

ChatCompletionRequest build_remote_ocr_request(std::string_view model, std::string_view png) {
    ChatCompletionRequest request{model, {}};
    std::string& url = request.image_data_url;
    // Base64 turns each started group of 3 bytes into 4 characters: 9 bytes give 12 and 10 bytes
    // give 16, padding included.
    const std::size_t encoded = (png.size() + 2) / 3 * 4;
    url.resize(kDataUrlPrefix.size() + encoded);
    std::memcpy(url.data(), kDataUrlPrefix.data(), kDataUrlPrefix.size());
    // EVP_EncodeBlock writes a terminating zero past the text; resize gave room for it.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(url.data() + kDataUrlPrefix.size()),
                    reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()));
    return request;
}

std::string serialize_chat_completion_request(const ChatCompletionRequest& request) {
    std::string out;
    // The 160 covers the fixed JSON around the values, so the large data URL is normally appended
    // without another reallocation.
    out.reserve(request.image_data_url.size() + request.model.size() + kRemoteOcrPrompt.size() + 160);
    out += "{\"model\":";
    // Writes the surrounding quotes as well as the escapes, which is why the literals on either
    // side have none.
    json::append_string_literal(out, request.model);
    out += ",\"messages\":[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":";
    json::append_string_literal(out, kRemoteOcrPrompt);
    // The data URL is ASCII letters, digits and "+/=:;,": nothing in it needs escaping.
    out += "},{\"type\":\"image_url\",\"image_url\":{\"url\":\"";
    out += request.image_data_url;
    out += "\"}}]}]}";
    return out;
}

// An unparsable reply or one without choices is InvalidResponse; a reply that holds only white
// space after cleaning is NoText.
Result<std::string, RemoteOcrError> read_chat_completion_reply(std::string_view body) {
    auto reply = records::deserialize_chat_completion_response(replace_lone_surrogate_escapes(body));
    if (!reply || reply->choices.empty()) return err(failure(Kind::InvalidResponse));
    std::string text = clean_remote_text(reply.value().choices.front());
    // Trimming serves only the emptiness test; the text returned keeps its outer white space.
    auto trimmed = core::trim_unicode_space(text);
    if (!trimmed || trimmed->empty()) return err(failure(Kind::NoText));
    return text;
}

// Blocks until the exchange ends, fails or is canceled. An error holding no RemoteOcrError means
// canceled, so callers must test for that before reading its kind.
Result<std::string, std::optional<RemoteOcrError>> run_remote_ocr(const RemoteOcrClients& clients,
                                                                 const util::WebUrl& endpoint,
                                                                 std::string_view api_key, std::string_view model,
                                                                 std::string_view png, const CancelToken* cancel) {
    auto index = check_remote_ocr_endpoint(endpoint);
    if (!index) return err(index.error());
    if (auto m = check_remote_ocr_model(model); !m) return err(m.error());
    // Refusing control characters also keeps line breaks out of the key, which could otherwise add
    // header lines of their own to the request.
    if (api_key.empty() || api_key.size() > kMaxKeyBytes || core::has_control_code_point(api_key))
        return err(failure(Kind::InvalidCredential));
    if (auto i = check_remote_ocr_image(png); !i) return err(i.error());

    // curl does not copy POST data set through CURLOPT_POSTFIELDS, so this string has to live
    // until the transfer is over.
    const std::string body = serialize_chat_completion_request(build_remote_ocr_request(model, png));
    const std::string address = endpoint.href();

    Exchange ex;
    ex.easy = curl_easy_duphandle(clients.client(index.value()).prototype);
    if (!ex.easy) return err(failure(Kind::RequestFailed));
    HeaderList headers;
    {
        // The joined string exists only within this block; afterwards the header list carries the
        // key for the transfer.
        records::SecretString authorization(std::string_view("Authorization: Bearer "));
        authorization.append(api_key);
        // curl_slist_append expects a C string, so the terminating zero is appended explicitly.
        authorization.append(std::string_view("\0", 1));
        // Content-Type is ours; curl's own Accept and Expect are not sent.
        if (!headers.add(authorization.reveal().data()) || !headers.add("Content-Type: application/json") ||
            !headers.add("Accept:") || !headers.add("Expect:")) {
            curl_easy_cleanup(ex.easy);
            return err(failure(Kind::RequestFailed));
        }
    }
    CURL* c = ex.easy;
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    // curl only borrows the list; headers is destroyed on return, after the handle has been
    // cleaned up.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);

    CURLM* multi = curl_multi_init();
    if (!multi || curl_multi_add_handle(multi, c) != CURLM_OK) {
        if (multi) curl_multi_cleanup(multi);
        curl_easy_cleanup(c);
        return err(failure(Kind::RequestFailed));
    }
    CURLcode code = CURLE_OK;
    bool canceled = false;
    for (int running = 1; running;) {
        // Tested before the first perform, so a token raised beforehand means nothing is sent.
        if (cancel && cancel->raised()) {
            canceled = true;
            break;
        }
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        // Returns early when a socket is ready; otherwise the wait ends after 20 ms, which bounds
        // how long a cancellation goes unnoticed here.
        if (running && curl_multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
    }
    // The transfer's own result arrives as a message, and it must be read before the handle is
    // removed, since removal discards it.
    if (!canceled && code == CURLE_OK) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE) code = msg->data.result;
    }
    curl_multi_remove_handle(multi, c);
    curl_multi_cleanup(multi);
    curl_easy_cleanup(c);

    if (canceled) return err(std::optional<RemoteOcrError>{});
    // For a 401, on_header stored HttpStatus 401 and returned 0, and curl then reports a write
    // error. Testing the stored reason first keeps the useful one.
    if (ex.failed) return err(ex.failed);
    if (code != CURLE_OK) return err(failure(ex.head_received ? Kind::ResponseUnreadable : Kind::RequestFailed));
    if (!ex.head_received) return err(failure(Kind::RequestFailed));
    auto text = read_chat_completion_reply(ex.body);
    if (!text) return err(text.error());
    return std::move(text).value();
}

}  // namespace vexo::recognition
