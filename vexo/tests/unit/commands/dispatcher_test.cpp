/*
 * Sends page calls through commands::invoke_handler to a few small test commands and to the app's
 * own table, and checks the status and body each call ends with. The commands are registered once
 * for the suite; every call then gets its own Answer, which a synchronous command fills before the
 * handler returns and an asynchronous one fills later from another thread, so those tests wait on
 * it first. The last two tests leave the dispatcher aside and check the log text cleaning and the
 * window label rules directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vexo/src/commands/app_commands.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/page/commands.h"
#include "vexo/tests/support/page_call.h"

namespace {

using namespace vexo;

using test::Answer;

// Every call carries the same two headers: one plain, and one whose value holds non-ASCII bytes,
// so that raw_length can show the difference between them.
fw::Invocation make_call(std::string command, std::string body, const std::shared_ptr<Answer>& answer,
                         std::string content_type = "application/json", std::string label = "library") {
    return test::page_call(std::move(label), std::move(command), std::move(body), std::move(content_type),
                           {{"x-vexo-pin-on-top", "true"}, {"x-bad", "caf\xc3\xa9"}}, answer);
}

// A small set of test commands exercising each way of taking arguments.
void echo_args(commands::Call& call) {
    // The name is decoded before the count and the first failure ends the call, so a body with
    // both wrong reports only the name.
    auto name = call.string_arg("name");
    if (!name.ok()) return call.reject(name.error());
    // An absent count and an explicit null both give an empty optional, which is written back as
    // null.
    auto count = call.optional_arg<std::uint32_t>(
        "count", [](const json::Reader& r, const json::Node& n) { return r.integer<std::uint32_t>(n); });
    if (!count.ok()) return call.reject(count.error());
    call.resolve_with([&](json::Writer& w) {
        w.begin_object().key("name").string(name.value()).key("count");
        if (count.value()) w.u64(*count.value());
        else w.null();
        w.end_object();
    });
}

// Atomic because the command bodies run off the calling thread. It is not reset, so a test
// compares the difference across its own calls.
std::atomic<int> g_async_runs{0};
void async_echo(commands::Call& call) {
    ++g_async_runs;
    echo_args(call);
}

// The answer is three numbers run together: the body's length, then 1 or 0 for the readable
// header, then 1 or 0 for the non-ASCII one. The header is asked for in mixed case although it was
// sent in lower case.
void raw_length(commands::Call& call) {
    auto pin = call.header("X-Vexo-Pin-On-Top");
    bool bad_visible = call.header("x-bad").has_value();
    call.resolve_json(std::to_string(call.raw_body().size()) + (pin && *pin == "true" ? "1" : "0") +
                      (bad_visible ? "1" : "0"));
}

// Returns without resolving or rejecting, to show what the dispatcher does with such a call.
void never_answers(commands::Call&) {}

constexpr commands::Command kTestCommands[] = {
    {"echo_args", commands::CommandKind::sync, echo_args},
    {"async_echo", commands::CommandKind::async, async_echo},
    {"raw_length", commands::CommandKind::sync, raw_length},
    {"never_answers", commands::CommandKind::async, never_answers},
};

class Dispatcher : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tables are not registered again for
    // each test.
    static void SetUpTestSuite() {
        commands::register_commands(kTestCommands);
        commands::register_commands(app_commands::table());
    }

    // Returns as soon as the handler does. For an asynchronous command the answer may still be
    // empty, and the caller must wait() before reading it. Through known it hands out whether a
    // command of that name was found.
    std::shared_ptr<Answer> call(std::string command, std::string body, std::string type = "application/json",
                                 std::string label = "library", bool* known = nullptr) {
        auto answer = std::make_shared<Answer>();
        bool handled = commands::invoke_handler(app_, make_call(std::move(command), std::move(body), answer,
                                                                std::move(type), std::move(label)));
        if (known) *known = handled;
        return answer;
    }

    fw::App app_{nullptr};
};

TEST_F(Dispatcher, NamesMatchExactly) {
    // Near misses of a registered name: another case, a trailing space, a hyphen for the
    // underscore, and a mere prefix.
    for (const char* name : {"Echo_args", "echo_args ", "echo-args", "echo", "an_unknown_command_name_of_30_b"}) {
        bool known = true;
        auto answer = call(name, "{}", "application/json", "library", &known);
        EXPECT_FALSE(known) << name;
        EXPECT_TRUE(answer->body.empty()) << "nothing ran for " << name;
    }
}

TEST_F(Dispatcher, ArgumentsDecodeByNameWithTheFixedTexts) {
    struct Case {
        std::string body, type;
        int status;
        std::string answer;
    };
    const std::string prefix_name = "invalid args `name` for command `echo_args`: ";
    // A repeated key takes its last value and unknown keys are ignored. A body that is an array or
    // null is treated like an object without the key, while a bytes payload gets a message of its
    // own.
    const Case cases[] = {
        {R"({"name":"a","count":3,"extra":true})", "application/json", 200, R"({"name":"a","count":3})"},
        {R"({"count":null,"name":"b"})", "application/json", 200, R"({"name":"b","count":null})"},
        {R"({"name":"x","name":"last"})", "application/json", 200, R"({"name":"last","count":null})"},
        {R"({"Name":"a"})", "application/json", 400, prefix_name + "command echo_args missing required key name"},
        {"[1,2]", "application/json", 400, prefix_name + "command echo_args missing required key name"},
        {"null", "application/json", 400, prefix_name + "command echo_args missing required key name"},
        {R"({"name":5})", "application/json", 400, prefix_name + "invalid type: integer `5`, expected a string"},
        {R"({"name":"a","count":-1})", "application/json", 400,
         "invalid args `count` for command `echo_args`: invalid value: integer `-1`, expected u32"},
        {"\x89PNG", "application/octet-stream", 400,
         prefix_name + "command echo_args expected a value for key name but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        auto answer = call("echo_args", c.body, c.type);
        ASSERT_TRUE(answer->status.has_value()) << c.body;
        EXPECT_EQ(*answer->status, c.status) << c.body;
        EXPECT_EQ(answer->body, c.answer) << c.body;
    }
}

TEST_F(Dispatcher, RawBodiesCarryHeadersReadOnlyWhenVisibleAscii) {
    auto answer = call("raw_length", "\x89PNG\r\n", "application/octet-stream");
    ASSERT_TRUE(answer->status);
    // Six body bytes, then 1 for the pin header, then 0 because the non-ASCII header reads as
    // absent.
    EXPECT_EQ(answer->body, "610");
}

TEST_F(Dispatcher, AsyncCommandsRunOffTheCallerAndEachAnswersItsOwnCall) {
    int before = g_async_runs;
    auto first = call("async_echo", R"({"name":"one"})");
    auto second = call("async_echo", R"({"name":"two"})");
    // The body is written on another thread, so reading it before wait() would be a race.
    first->wait();
    second->wait();
    EXPECT_EQ(first->body, R"({"name":"one","count":null})");
    EXPECT_EQ(second->body, R"({"name":"two","count":null})");
    EXPECT_EQ(g_async_runs - before, 2);

    auto dropped = call("never_answers", "{}");
    dropped->wait();
    EXPECT_EQ(*dropped->status, 500) << "a body that never answers still ends the call";
}

TEST_F(Dispatcher, FrontendErrorsAreRefusedFromWindowsOutsideTheList) {
    struct Case {
        std::string label, body;
        std::string answer;
    };
    // A bare prefix such as "viewer-" is enough, and case matters, so "Library" is refused. The
    // last row shows that arguments are decoded before the window is checked: a pin window sending
    // a number gets the argument error.
    const Case cases[] = {
        {"library", R"({"message":"boom"})", "null"},
        {"viewer-", R"({"message":"boom"})", "null"},
        {"editor-123", R"({"message":"boom"})", "null"},
        {"pin-1", R"({"message":"boom"})", "This command is unavailable from this window."},
        {"scroll-capture", R"({"message":"boom"})", "This command is unavailable from this window."},
        {"Library", R"({"message":"boom"})", "This command is unavailable from this window."},
        {"pin-1", R"({"message":7})",
         "invalid args `message` for command `log_frontend_error`: invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) {
        auto answer = call("log_frontend_error", c.body, "application/json", c.label);
        ASSERT_TRUE(answer->status) << c.label;
        EXPECT_EQ(answer->body, c.answer) << c.label;
    }
}

TEST(FrontendLogText, ControlsBecomeSpacesAndTheTextEndsOnACharacterWithin4096Bytes) {
    // The literal is split after \x7f because the following c1 would otherwise be read as more hex
    // digits. The two bytes C2 85 are one control character and become one space.
    EXPECT_EQ(app_commands::frontend_log_text("two\nlines\tand\x7f" "c1\xc2\x85!"), "two lines and c1 !");
    EXPECT_EQ(app_commands::frontend_log_text(std::string(5000, 'a')), std::string(4096, 'a'));
    std::string wide;
    for (int i = 0; i < 2000; ++i) wide += "\xe2\x82\xac";  // three bytes each
    auto text = app_commands::frontend_log_text(wide);
    // 4096 bytes hold 1365 whole three-byte characters, 4095 bytes; the one byte left over is not
    // filled with part of the next.
    EXPECT_EQ(text.size(), 4095u);
    EXPECT_EQ(text, wide.substr(0, 4095));
}

TEST(CallerWindow, LabelForms) {
    namespace cw = caller_window;
    // Parsed from upper case on purpose: labels are compared with the id's lower-case text, so the
    // upper-case label below does not match even its own id.
    auto id = *records::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_TRUE(cw::has_prefix("viewer-", cw::kViewerPrefix));
    // List entries must match in full; a leading part of one is not enough.
    EXPECT_FALSE(cw::is_one_of("toas", {"toast"}));
    EXPECT_TRUE(cw::has_prefix("overlay-2", cw::kOverlayPrefix));
    EXPECT_TRUE(cw::is_matching_editor("editor-0f8fad5b-d9cb-469f-a165-70867728950e", id));
    EXPECT_FALSE(cw::is_matching_editor("editor-0F8FAD5B-D9CB-469F-A165-70867728950E", id));
    EXPECT_TRUE(cw::is_matching_viewer("viewer-0f8fad5b-d9cb-469f-a165-70867728950e", id));

    EXPECT_TRUE(cw::editor_window_item("editor-0f8fad5b-d9cb-469f-a165-70867728950e").ok());
    // An id in the wrong case still counts as an editor label but fails to match, whereas a label
    // with no id or with another prefix is not an editor at all.
    EXPECT_EQ(cw::editor_window_item("editor-0F8FAD5B-D9CB-469F-A165-70867728950E").error(),
              cw::EditorCheck::not_matching);
    EXPECT_EQ(cw::editor_window_item("editor-").error(), cw::EditorCheck::not_an_editor);
    EXPECT_EQ(cw::editor_window_item("viewer-0f8fad5b-d9cb-469f-a165-70867728950e").error(),
              cw::EditorCheck::not_an_editor);
}

}  // namespace
