// Remote text recognition: one PNG posted as a chat-completion request to a provider profile's
// OpenAI-compatible endpoint, and the text of the first choice of its reply. The endpoint rules,
// the request body, the pair of HTTP clients (one through the environment's proxy, one without a
// proxy for the local network) and the bounded reading of the reply.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/records/errors.h"
#include "vexo/src/util/web_url.h"

namespace vexo::recognition {

class CancelToken;

inline constexpr std::string_view kRemoteOcrPrompt =
    "Extract all visible text from this image. Return only the recognized text, preserving its reading order "
    "and line breaks.";
inline constexpr std::size_t kRemoteOcrReplyLimit = 1048576;
inline constexpr std::size_t kRemoteOcrImageLimit = 20971520;

// An absolute http or https address with a host, no user name or password and no query or fragment
// (a lone "?" or "#" counts).
Result<util::WebUrl, std::string> parse_provider_base_url(std::string_view text);
// The base address with its trailing slashes dropped and "/chat/completions" appended to its path.
Result<util::WebUrl, std::string> chat_completions_url(std::string_view base_url);
// 127.0.0.1, 10/8, 172.16/12, 192.168/16, ::1 and "localhost" in any case.
bool is_local_network_host(const util::WebUrl& url);
// The hosts plain http may be used with: 127.0.0.1, ::1 and "localhost" in any case. Anywhere
// else the key and the image would cross the network unencrypted.
bool is_loopback_host(const util::WebUrl& url);

enum class RemoteOcrClientIndex { proxied = 0, direct = 1 };
Result<RemoteOcrClientIndex, records::RemoteOcrError> check_remote_ocr_endpoint(const util::WebUrl& endpoint);
Result<void, records::RemoteOcrError> check_remote_ocr_model(std::string_view model);
Result<void, records::RemoteOcrError> check_remote_ocr_image(std::string_view png);

// The request as sent: the model borrowed from the profile, the image as an owned data URL.
struct ChatCompletionRequest {
    std::string_view model;
    std::string image_data_url;  // "data:image/png;base64,..."
};
ChatCompletionRequest build_remote_ocr_request(std::string_view model, std::string_view png);
// The compact JSON body, keys in their fixed order.
std::string serialize_chat_completion_request(const ChatCompletionRequest& request);

// `text` without what would act on a terminal or reorder what is shown: control characters other
// than tab and line feed (escape sequences whole), bidirectional embeddings, overrides and
// isolates. Malformed UTF-8 becomes U+FFFD.
std::string clean_remote_text(std::string_view text);

// The first choice's content, cleaned, untrimmed; refused when the reply is not a chat completion, has no
// choice, or that content is blank.
Result<std::string, records::RemoteOcrError> read_chat_completion_reply(std::string_view body);

struct RemoteOcrTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds total{45000};  // from sending until the whole reply is read
};

// The two HTTP clients of a run, shared by every remote recognition; their connections are pooled.
class RemoteOcrClients {
public:
    ~RemoteOcrClients();
    RemoteOcrClients(const RemoteOcrClients&) = delete;
    RemoteOcrClients& operator=(const RemoteOcrClients&) = delete;

    struct Client;
    const Client& client(RemoteOcrClientIndex index) const { return *clients_[static_cast<int>(index)]; }

private:
    friend std::shared_ptr<RemoteOcrClients> remote_ocr_http_client(RemoteOcrTimeouts);
    RemoteOcrClients() = default;
    std::unique_ptr<Client> clients_[2];
};

// Builds the pair; none when TLS or either client cannot be set up. Called once per run through
// the application's cell (shared_remote_ocr_clients).
std::shared_ptr<RemoteOcrClients> remote_ocr_http_client(RemoteOcrTimeouts timeouts = {});

// One recognition. With `cancel`, a raised token abandons the exchange within a few milliseconds
// and answers none; otherwise the text or the failure.
Result<std::string, std::optional<records::RemoteOcrError>> run_remote_ocr(
    const RemoteOcrClients& clients, const util::WebUrl& endpoint, std::string_view api_key, std::string_view model,
    std::string_view png, const CancelToken* cancel = nullptr);

}  // namespace vexo::recognition
