// The remote OCR client against a chat-completion endpoint on 127.0.0.1 (TLS with a test CA made
// by openssl at start): the endpoint rules, the request exactly as sent, the reply statuses and
// sizes, the reply forms, timeouts and cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "vexo/src/recognition/ocr_request_slots.h"
#include "vexo/src/recognition/remote_ocr.h"
#include "vexo/tests/unit/recognition/remote_ocr/chat_server.h"

namespace vexo {
namespace {

using recognition::RemoteOcrClientIndex;
using test::ChatReply;
using test::ChatRequest;
using test::ChatServer;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\x00\x01\x02\xff\xfe", 5);

std::string error_text(const Result<std::string, std::optional<records::RemoteOcrError>>& r) {
    if (r) return "ok: " + r.value();
    return r.error() ? r.error()->message() : std::string("canceled");
}

util::WebUrl endpoint_of(const std::string& base) {
    auto url = recognition::chat_completions_url(base);
    EXPECT_TRUE(url) << base;
    return url.value();
}

std::shared_ptr<recognition::RemoteOcrClients> clients_trusting(const std::filesystem::path& ca,
                                                                recognition::RemoteOcrTimeouts timeouts = {}) {
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    auto clients = recognition::remote_ocr_http_client(timeouts);
    ::unsetenv("SSL_CERT_FILE");
    return clients;
}

TEST(RemoteOcrEndpoint, BaseAddressesGiveTheCompletionsPathOrAreRefused) {
    struct Case {
        std::string base;
        std::optional<std::string> endpoint;
    };
    const Case cases[] = {
        {"https://ocr.example/api/", "https://ocr.example/api/chat/completions"},
        {"https://ocr.example/api", "https://ocr.example/api/chat/completions"},
        {"https://ocr.example/api///", "https://ocr.example/api/chat/completions"},
        {"https://ocr.example", "https://ocr.example/chat/completions"},
        {"https://ocr.example/", "https://ocr.example/chat/completions"},
        {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/chat/completions"},
        {"HTTPS://OCR.Example:443/a b", "https://ocr.example/a%20b/chat/completions"},
        {"https://user@ocr.example", std::nullopt},
        {"https://user:secret@ocr.example", std::nullopt},
        {"https://:@ocr.example", std::nullopt},  // an empty password is still one
        {"https://@ocr.example", "https://ocr.example/chat/completions"},  // neither user nor password
        {"https://ocr.example/v1?", std::nullopt},
        {"https://ocr.example/v1?a=1", std::nullopt},
        {"https://ocr.example/v1#", std::nullopt},
        {"ftp://ocr.example", std::nullopt},
        {"ocr.example/v1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = recognition::chat_completions_url(c.base);
        EXPECT_EQ(url ? std::optional<std::string>(url->href()) : std::nullopt, c.endpoint) << c.base;
    }
}

TEST(RemoteOcrEndpoint, LocalNetworkHostsGoWithoutProxyAndPlainHttpOnlyToThisMachine) {
    struct Case {
        std::string base;
        std::optional<RemoteOcrClientIndex> index;  // none: not allowed
    };
    const Case cases[] = {
        {"https://127.0.0.1", RemoteOcrClientIndex::direct},
        {"https://10.1.2.3", RemoteOcrClientIndex::direct},
        {"https://172.31.0.1", RemoteOcrClientIndex::direct},
        {"https://192.168.1.10", RemoteOcrClientIndex::direct},
        {"https://[::1]", RemoteOcrClientIndex::direct},
        {"https://LOCALHOST", RemoteOcrClientIndex::direct},
        {"https://127.0.0.2", RemoteOcrClientIndex::proxied},
        {"https://172.32.0.1", RemoteOcrClientIndex::proxied},
        {"https://11.0.0.1", RemoteOcrClientIndex::proxied},
        {"https://ocr.localhost", RemoteOcrClientIndex::proxied},
        {"https://ocr.example", RemoteOcrClientIndex::proxied},
        {"http://127.0.0.1:9", RemoteOcrClientIndex::direct},
        {"http://[::1]", RemoteOcrClientIndex::direct},
        {"http://Localhost", RemoteOcrClientIndex::direct},
        {"http://192.168.1.10", std::nullopt},
        {"http://ocr.example", std::nullopt},
    };
    for (const auto& c : cases) {
        auto checked = recognition::check_remote_ocr_endpoint(endpoint_of(c.base));
        if (c.index) {
            EXPECT_TRUE(checked && checked.value() == *c.index) << c.base;
        } else {
            EXPECT_TRUE(!checked && checked.error().message() == "remote OCR endpoint is not allowed") << c.base;
        }
    }
}

TEST(RemoteOcrChecks, ModelKeyAndImageAreCheckedBeforeAnythingIsSent) {
    ChatServer server;
    auto clients = clients_trusting(server.ca_file());
    ASSERT_TRUE(clients);
    const auto endpoint = endpoint_of(server.base_url() + "/v1");
    struct Case {
        std::string model, key, png, expected;
    };
    const std::string png_20mib = kPng + std::string(20971520 - kPng.size(), 'x');
    const Case cases[] = {
        {std::string(256, 'm'), "k", kPng, "ok: text"},
        {std::string(257, 'm'), "k", kPng, "remote OCR model is invalid"},
        {" m", "k", kPng, "remote OCR model is invalid"},
        {"m\tx", "k", kPng, "remote OCR model is invalid"},
        {"", "k", kPng, "remote OCR model is invalid"},
        {"m", std::string(16384, 'k'), kPng, "ok: text"},
        {"m", std::string(16385, 'k'), kPng, "remote OCR credential is invalid"},
        {"m", "", kPng, "remote OCR credential is invalid"},
        {"m", "k\n", kPng, "remote OCR credential is invalid"},
        {"m", " k ", kPng, "ok: text"},  // surrounding blanks are the key's own business here
        {"m", "k", png_20mib, "ok: text"},
        {"m", "k", png_20mib + "x", "OCR image exceeds the size limit"},
        {"m", "k", std::string(20971521, 'j'), "OCR image exceeds the size limit"},
        {"m", "k", "\xFF\xD8\xFF\xE0jpeg", "OCR image is not a PNG"},
        {"m", "k", kPng.substr(0, 7), "OCR image is not a PNG"},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(recognition::run_remote_ocr(*clients, endpoint, c.key, c.model, c.png)), c.expected)
            << c.model.substr(0, 10) << " / " << c.key.size() << " / " << c.png.size();
        if (c.expected.starts_with("ok")) ++sent;
    }
    EXPECT_EQ(server.requests().size(), sent);  // refused ones never reached the server
}

TEST(RemoteOcrRequest, BodyAndHeadersAreExactlyAsSpecifiedForTheProvider) {
    const std::string model = "m\"q\\/é";
    const std::string expected =
        "{\"model\":\"m\\\"q\\\\/é\",\"messages\":[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":"
        "\"Extract all visible text from this image. Return only the recognized text, preserving its reading order "
        "and line breaks.\"},{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/png;base64,"
        "iVBORw0KGgoAAQL//g==\"}}]}]}";
    EXPECT_EQ(recognition::serialize_chat_completion_request(recognition::build_remote_ocr_request(model, kPng)),
              expected);
    EXPECT_EQ(recognition::kRemoteOcrPrompt.size(), 120u);
    // Padding: one and two "=" and none.
    auto data_url = [](std::string_view png) { return recognition::build_remote_ocr_request("m", png).image_data_url; };
    EXPECT_EQ(data_url(kPng.substr(0, 11)), "data:image/png;base64,iVBORw0KGgoAAQI=");
    EXPECT_EQ(data_url(kPng.substr(0, 10)), "data:image/png;base64,iVBORw0KGgoAAQ==");
    EXPECT_EQ(data_url(kPng.substr(0, 12)), "data:image/png;base64,iVBORw0KGgoAAQL/");

    ChatServer server;
    auto clients = clients_trusting(server.ca_file());
    ASSERT_TRUE(clients);
    auto text = recognition::run_remote_ocr(*clients, endpoint_of(server.base_url() + "/v1/"), "sk-test", model, kPng);
    EXPECT_EQ(error_text(text), "ok: text");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const ChatRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/chat/completions");
    EXPECT_EQ(r.body, expected);
    EXPECT_EQ(r.headers.at("authorization"), "Bearer sk-test");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    EXPECT_EQ(r.headers.at("content-length"), std::to_string(expected.size()));
    EXPECT_FALSE(r.headers.contains("user-agent"));
    EXPECT_FALSE(r.headers.contains("accept"));
    EXPECT_FALSE(r.headers.contains("expect"));
}

TEST(RemoteOcrReply, StatusesOutside2xxFailWithTheirCodeAndRedirectsAreNeverFollowed) {
    ChatServer server, elsewhere;
    auto clients = clients_trusting(server.ca_file());
    ASSERT_TRUE(clients);
    struct Case {
        ChatReply reply;
        std::string expected;
    };
    const Case cases[] = {
        {test::chat_reply("hello"), "ok: hello"},
        {test::http_reply(299, "{\"choices\":[{\"message\":{\"content\":\"x\"}}]}"), "ok: x"},
        {test::http_reply(300, "{}"), "remote OCR service returned HTTP status 300"},
        {test::http_reply(401, "{\"error\":\"no\"}"), "remote OCR service returned HTTP status 401"},
        {test::http_reply(307, "", "Location: " + elsewhere.base_url() + "/v1/chat/completions\r\n"),
         "remote OCR service returned HTTP status 307"},
        {test::http_reply(500, std::string(4 << 20, 'x')), "remote OCR service returned HTTP status 500"},
    };
    for (const auto& c : cases) {
        server.answer([&](const ChatRequest&) { return c.reply; });
        EXPECT_EQ(error_text(recognition::run_remote_ocr(*clients, endpoint_of(server.base_url()), "k", "m", kPng)),
                  c.expected);
    }
    EXPECT_TRUE(elsewhere.requests().empty());  // neither the key nor the image went there
}

TEST(RemoteOcrReply, BodiesAreCappedAtOneMebibyteAndStallsEndInTheTimeout) {
    ChatServer server;
    auto clients = clients_trusting(server.ca_file(), {std::chrono::milliseconds(2000), std::chrono::milliseconds(1500)});
    ASSERT_TRUE(clients);
    // A valid reply of exactly `size` bytes, padded with trailing blanks.
    auto body_of = [](std::size_t size) {
        std::string body = "{\"choices\":[{\"message\":{\"content\":\"big\"}}]}";
        body.resize(size, ' ');
        return body;
    };
    struct Case {
        ChatReply reply;
        std::string expected;
    };
    const Case cases[] = {
        {test::http_reply(200, body_of(1048576)), "ok: big"},
        {test::http_reply(200, body_of(1048577)), "remote OCR response exceeds the size limit"},
        // Announced as too long: refused on the head, before any byte of the body.
        {{"HTTP/1.1 200 X\r\nContent-Length: 1048577\r\n\r\n", true}, "remote OCR response exceeds the size limit"},
        // Unannounced (chunked) and too long.
        {{"HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" + std::string(1048577, ' ') + "\r\n0\r\n\r\n",
          false},
         "remote OCR response exceeds the size limit"},
        {{"HTTP/1.1 200 X\r\nContent-Length: 100\r\n\r\n{\"choices\":", true}, "remote OCR response could not be read"},
        {{"", true}, "remote OCR request failed"},  // no head within the time limit
    };
    for (const auto& c : cases) {
        server.answer([&](const ChatRequest&) { return c.reply; });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(error_text(recognition::run_remote_ocr(*clients, endpoint_of(server.base_url()), "k", "m", kPng)),
                  c.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

TEST(RemoteOcrReply, OnlyAStringContentOfTheFirstChoiceIsText) {
    ChatServer server;
    auto clients = clients_trusting(server.ca_file());
    ASSERT_TRUE(clients);
    struct Case {
        std::string body, expected;
    };
    const Case cases[] = {
        {R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":" A\nB "}},{"message":{"content":"2"}}]})",
         "ok:  A\nB "},
        {R"( [[[["array form"]]]] )", "ok: array form"},
        {R"({"choices":[]})", "remote OCR response has an invalid format"},
        {R"({"choices":[{"message":{"content":" \n\t\u3000"}}]})", "remote OCR response contained no text"},
        {R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]}}]})", "remote OCR response has an invalid format"},
        {R"({"choices":[{"message":{"content":null}}]})", "remote OCR response has an invalid format"},
        {R"({"choices":[{"message":{}}]})", "remote OCR response has an invalid format"},
        {R"({"choices":[{"message":{"content":"a","content":"b"}}]})", "remote OCR response has an invalid format"},
        {R"({"choices":[{"message":{"content":"a"}}]} x)", "remote OCR response has an invalid format"},
        {"not json", "remote OCR response has an invalid format"},
        // What would act on a terminal or reorder the text is gone before anyone sees it.
        {R"({"choices":[{"message":{"content":"a\u0000b\r\nc\td\u007f\u0085"}}]})", "ok: ab\nc\td"},
        {R"({"choices":[{"message":{"content":"\u001b[1;31mred\u001b[0m \u001b]0;title\u0007\u001b]8;;http://x\u001b\\link\u001b(B\u001bc"}}]})",
         "ok: red link"},
        {R"({"choices":[{"message":{"content":"\u009b2Jx\u009d0;t\u009cy\u001b"}}]})", "ok: xy"},
        {R"({"choices":[{"message":{"content":"abc\u202egpj.exe \u2066x\u2069\u202a\u202b\u202c\u202d"}}]})",
         "ok: abcgpj.exe x"},
        {R"({"choices":[{"message":{"content":"a\ud800b\udc00c\ud83d\ude00\\ud800"}}]})",
         "ok: a\uFFFDb\uFFFDc\U0001F600\\ud800"},
        {R"({"choices":[{"message":{"content":"\u001b[2J\u0000\u202e\r"}}]})", "remote OCR response contained no text"},
    };
    for (const auto& c : cases) {
        server.answer([&](const ChatRequest&) { return test::http_reply(200, c.body); });
        EXPECT_EQ(error_text(recognition::run_remote_ocr(*clients, endpoint_of(server.base_url()), "k", "m", kPng)),
                  c.expected)
            << c.body;
    }
}

TEST(RemoteOcrClient, UntrustedCertificatesFailAndARaisedTokenAbandonsTheExchangeAtOnce) {
    ChatServer server;
    ::setenv("SSL_CERT_FILE", "/dev/null", 1);
    auto untrusting = recognition::remote_ocr_http_client();
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(untrusting);
    EXPECT_EQ(error_text(recognition::run_remote_ocr(*untrusting, endpoint_of(server.base_url()), "k", "m", kPng)),
              "remote OCR request failed");
    EXPECT_TRUE(server.requests().empty());

    auto clients = clients_trusting(server.ca_file());
    server.answer([](const ChatRequest&) { return ChatReply{"", true}; });
    recognition::CancelToken token;
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        token.raise();
    });
    const auto started = std::chrono::steady_clock::now();
    auto outcome = recognition::run_remote_ocr(*clients, endpoint_of(server.base_url()), "k", "m", kPng, &token);
    const auto took = std::chrono::steady_clock::now() - started;
    raiser.join();
    EXPECT_EQ(error_text(outcome), "canceled");
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace vexo
