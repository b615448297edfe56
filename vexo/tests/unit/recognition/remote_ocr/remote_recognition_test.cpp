// Remote recognition of a prepared request in the program's state: the profile the request was
// prepared for and its key (a real keyring on the session bus), the shared clients, and the
// exchange with a chat-completion endpoint on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "vexo/src/recognition/ocr_provider_settings.h"
#include "vexo/src/recognition/remote_recognition.h"
#include "vexo/src/shell/application.h"
#include "vexo/tests/support/keyring.h"
#include "vexo/tests/unit/library/harness.h"
#include "vexo/tests/unit/recognition/remote_ocr/chat_server.h"

namespace vexo {
namespace {

using recognition::RemoteRecognitionFailure;
using namespace test::keyring;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

class RemoteRecognition : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(std::getenv("VEXO_TEST_SESSION_DIR")) << "runs inside scripts/test-session";
        start_keyring();
    }
    void SetUp() override {
        clear_keys();
        ::setenv("SSL_CERT_FILE", server_.ca_file().c_str(), 1);
        app_ = std::make_unique<test::LibraryApp>(dir_.path);
        app_->app().manage<app::RuntimeHandle>(app::RuntimeHandle{runtime_.get()});
        settings_ = app_->recognition().ocr_settings;
        records::SaveOcrProviderProfileRequest r;
        r.name = "Mine";
        r.base_url = server_.base_url() + "/v1";
        r.model = "vision-1";
        r.api_key = records::SecretString(std::string_view("sk-remote"));
        ASSERT_TRUE(recognition::save_provider_profile(*settings_, std::move(r)));
        profile_ = settings_->settings->profiles.at(0);
    }
    void TearDown() override {
        app_.reset();
        ::unsetenv("SSL_CERT_FILE");
        clear_keys();
    }
    // A request prepared for the profile as it is now (or for the local engine).
    recognition::TakenOcrRequest prepared(bool remote = true) const {
        recognition::TakenOcrRequest request;
        request.request_id = records::random_uuid().to_string();
        if (remote) {
            recognition::OcrProfileSnapshot p;
            p.id = profile_.id;
            p.revision = profile_.revision;
            p.name = profile_.name;
            p.base_url = profile_.base_url;
            p.model = profile_.model;
            p.credential_id = profile_.credential_id;
            p.has_api_key = true;
            request.engine.profile = p;
        }
        request.image = std::make_shared<const std::string>(kPng);
        return request;
    }
    // The text, or the failure's kind and text.
    std::string recognize(const recognition::TakenOcrRequest& request, bool require_active = false,
                          std::function<bool()> still_current = {}) {
        auto r = recognition::recognize_prepared_remote(app_->app(), app_->recognition(), request, profile_.id,
                                                        profile_.revision, require_active, still_current);
        if (r) return "text: " + r.value();
        switch (r.error().kind) {
            case RemoteRecognitionFailure::Kind::canceled: return "canceled";
            case RemoteRecognitionFailure::Kind::task_failed: return "task failed";
            case RemoteRecognitionFailure::Kind::refused: return r.error().text;
        }
        return "?";
    }

    std::unique_ptr<fw::Runtime> runtime_ = std::move(fw::Runtime::start()).value();
    test::TempDir dir_;
    test::ChatServer server_;
    std::unique_ptr<test::LibraryApp> app_;
    std::shared_ptr<recognition::OcrProviderSettingsState> settings_;
    records::OcrProviderProfileMetadata profile_;
};

TEST_F(RemoteRecognition, ThePreparedProfileAndItsKeyGoToTheProvider) {
    server_.answer([](const test::ChatRequest&) { return test::chat_reply("Hello\nworld"); });
    EXPECT_EQ(recognize(prepared()), "text: Hello\nworld");
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer sk-remote");
    EXPECT_NE(requests[0].body.find("\"model\":\"vision-1\""), std::string::npos);

    // Another engine made active meanwhile does not stop it; the library's form of the call does.
    EXPECT_EQ(recognize(prepared()), "text: Hello\nworld");
    EXPECT_EQ(recognize(prepared(), true), "OCR provider profile changed; prepare the request again");
    ASSERT_TRUE(recognition::select_ocr_engine(*settings_, records::OcrEngineRef{profile_.id}));
    EXPECT_EQ(recognize(prepared(), true), "text: Hello\nworld");
}

TEST_F(RemoteRecognition, RefusalsBeforeAndAfterTheExchange) {
    EXPECT_EQ(recognize(prepared(false)), "OCR provider profile changed; prepare the request again.");
    auto stale = prepared();
    stale.engine.profile->revision = profile_.revision + 1;
    EXPECT_EQ(recognize(stale), "OCR provider profile changed; prepare the request again.");

    server_.answer([](const test::ChatRequest&) { return test::http_reply(401, "{}"); });
    EXPECT_EQ(recognize(prepared()), "remote OCR service returned HTTP status 401");
    server_.answer([](const test::ChatRequest&) { return test::chat_reply(" \n "); });
    EXPECT_EQ(recognize(prepared()), "remote OCR response contained no text");
    // The overlay closed just before sending: nothing is sent.
    const auto sent = server_.requests().size();
    EXPECT_EQ(recognize(prepared(), false, [] { return false; }), "canceled");
    EXPECT_EQ(server_.requests().size(), sent);

    lock_keyring(true);
    EXPECT_EQ(recognize(prepared()), "system credential storage is unavailable");
    lock_keyring(false);
    clear_keys();
    EXPECT_EQ(recognize(prepared()), "OCR provider credential is missing");

    // Edited since it was prepared.
    records::SaveOcrProviderProfileRequest edit;
    edit.id = profile_.id;
    edit.revision = profile_.revision;
    edit.name = "Edited";
    edit.base_url = profile_.base_url;
    edit.model = "m";
    ASSERT_TRUE(recognition::save_provider_profile(*settings_, std::move(edit)));
    EXPECT_EQ(recognize(prepared()), "OCR provider profile changed; prepare the request again");
}

TEST_F(RemoteRecognition, ARaisedTokenAbandonsTheExchangeAtOnce) {
    server_.answer([](const test::ChatRequest&) { return test::ChatReply{"", true}; });
    auto request = prepared();
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        request.cancel.raise();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(recognize(request), "canceled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    raiser.join();
    EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace vexo
