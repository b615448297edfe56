// The framework end to end: a real GTK + WebKit application under Xvfb with a small embedded page,
// driven from the test thread while the main loop runs on the main thread.
#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "framework/app.h"
#include "framework/dialogs.h"
#include "framework/json_text.h"
#include "framework/test_entry.h"
#include "framework/tests/support/page_fixture.h"

namespace {

using namespace fixture;

std::string body_text(const vexo::fw::Invocation& call) { return std::string(call.body.begin(), call.body.end()); }

// Returns true once it has taken a command, even if the answer comes later or not at all. False
// makes the framework answer that the command was not found. The responder can be copied into
// another thread and used after this function has returned.
bool handle_command(const App& app, vexo::fw::Invocation call) {
    const std::string& name = call.command;
    if (name == "echo") {
        // The arguments are already JSON and go in as they are, while the other values are text
        // and must be quoted first.
        auto header = find_header(call.headers, "x-test");
        call.responder.ok(fmt::format("{{\"label\":{},\"contentType\":{},\"args\":{},\"header\":{}}}", quote(call.label),
                                      quote(call.content_type), call.is_json() ? std::string(call.json()) : "null",
                                      header ? quote(*header) : "null"));
    } else if (name == "fail") {
        call.responder.error("That did not work.");
    } else if (name == "raw") {
        // Still returns true: the command was recognised and has its answer, which is an error.
        if (call.is_json()) {
            call.responder.error("raw wants bytes");
            return true;
        }
        // Looked up in lower case although the page sends X-Vexo-Annotation-Token, so the test
        // also covers the case of header names.
        auto token = find_header(call.headers, "x-vexo-annotation-token");
        unsigned sum = 0;
        // Summed in an unsigned, not a byte: the test's 1, 2, 3 and 250 give 256, which a byte
        // would turn into 0.
        for (auto b : call.body) sum += b;
        call.responder.ok(fmt::format("{{\"size\":{},\"sum\":{},\"token\":{}}}", call.body.size(), sum,
                                      token ? quote(*token) : "null"));
    } else if (name == "later") {
        // Answered from another thread, after the handler returned.
        std::thread([responder = call.responder] {
            // Gives the handler time to return first, which is the case to be tested.
            std::this_thread::sleep_for(30ms);
            responder.ok("\"late\"");
        }).detach();
    } else if (name == "drop") {
        // Accepted, then forgotten: the framework must still answer the page.
    } else if (name == "progress") {
        // For {"onProgress": 3} the id becomes 3. A body that does not parse, a missing key or a
        // value that is no number leaves it at 0.
        auto members = vexo::fw::json::object_members(call.json());
        double id = 0;
        if (members)
            for (auto& [key, value] : members.value())
                if (key == "onProgress") id = vexo::fw::json::as_number(value).value_or(0);
        // Everything is captured by value, since call is gone once the handler returns and the
        // detached thread lives on.
        std::thread([app, label = call.label, id = std::uint64_t(id), responder = call.responder] {
            for (int i = 0; i < 5; ++i) app.send_to_channel(label, id, std::to_string(i));
            responder.ok("\"done\"");
        }).detach();
    } else {
        return false;
    }
    return true;
}

// The program's own scheme: answered later, from another thread, with its own headers.
void serve_vexo(const App&, vexo::fw::SchemeRequest request, vexo::fw::SchemeResponder responder) {
    // The request is moved into the thread because the parameter ends with this function.
    std::thread([request = std::move(request), responder] {
        std::this_thread::sleep_for(20ms);
        auto range = find_header(request.headers, "range");
        // The answer repeats what the handler was told, so the page can check label, method,
        // address and range in a single text.
        std::string text = fmt::format("{} {} {} {}", request.label, request.method, request.uri, range ? *range : "-");
        vexo::fw::SchemeResponse response;
        response.status = request.uri.find("missing") != std::string::npos ? 404 : 206;
        response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}};
        response.body.assign(text.begin(), text.end());
        responder.respond(std::move(response));
        responder.respond({});  // a second answer is ignored
    }).detach();
}

// {status, text} of a fetch made by the page itself.
std::string page_call(const std::string& label, const std::string& command, const std::string& body_js = "undefined",
                      const std::string& headers_js = "undefined") {
    // A JSON string is also a JavaScript string, so quote() can write the command name into the
    // script. The body and headers are JavaScript expressions put in unchanged, and undefined
    // headers make the page's call() use its JSON content type. The result is itself JSON, so an
    // answer that is JSON shows up escaped a second time in the expected texts.
    return eval(label, fmt::format("await window.call({}, {}, {})", quote(command), body_js, headers_js));
}


TEST(Page, LoadsUnderTheSecurityPolicyWithScriptHashes) {
    ASSERT_TRUE(wait_until([] { return page_ready("main"); }));
    // The page's own script ran; the inline one is not in the policy and was blocked.
    EXPECT_EQ(eval("main", "typeof window.inlineRan"), "\"undefined\"");
    // eval() answers JSON, so a string comes back with its quotes.
    EXPECT_EQ(eval("main", "window.__VEXO__.label"), "\"main\"");
    std::string policy = eval("main", "(await fetch('/index.html')).headers.get('content-security-policy')");
    EXPECT_NE(policy.find("default-src 'self'; connect-src 'self' ipc: vexo:"), std::string::npos) << policy;
    // The configured policy has no script-src, so this part shows that the framework adds one from
    // the page's script hashes.
    EXPECT_NE(policy.find("script-src 'self' " + assets().script_hash), std::string::npos) << policy;
    // An unknown route is answered with the page itself.
    EXPECT_EQ(eval("main", "(await (await fetch('/library/some/route')).text()).includes('fixture page')"), "true");
    // The page cannot replace the bridge object.
    EXPECT_EQ(eval("main", "(window.__VEXO__ = null, window.__VEXO__ !== null)"), "true");
}

TEST(Commands, AnswerJsonErrorsAndRawBodiesFromThePage) {
    ASSERT_TRUE(wait_until([] { return page_ready("main"); }));
    // Expected values are the JSON text of [status, body]: 200 for an answer, 400 for an error or
    // unknown command, 500 when the handler let its responder go unused.
    struct Case {
        std::string command, body, headers, expected;
    } cases[] = {
        {"echo", "JSON.stringify({a: 1})", "{'Content-Type': 'application/json', 'x-test': 'yes'}",
         R"([200,"{\"label\":\"main\",\"contentType\":\"application/json\",\"args\":{\"a\":1},\"header\":\"yes\"}"])"},
        {"fail", "'{}'", "undefined", R"([400,"That did not work."])"},
        {"no_such_command", "'{}'", "undefined", R"([400,"Command no_such_command not found"])"},
        {"raw", "new Uint8Array([1, 2, 3, 250])",
         "{'Content-Type': 'application/octet-stream', 'X-Vexo-Annotation-Token': 'abc-123'}",
         R"([200,"{\"size\":4,\"sum\":256,\"token\":\"abc-123\"}"])"},
        {"later", "'{}'", "undefined", R"([200,"\"late\""])"},
        {"drop", "'{}'", "undefined", R"([500,"The command ended without an answer."])"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_call("main", c.command, c.body, c.headers), c.expected) << c.command;
}

TEST(Commands, CallerIsTheSendingViewWhateverThePageClaims) {
    // Created hidden, as the declared library window is: its page loads and calls all the same.
    TestWindow second("second", [](vexo::fw::WindowOptions& o) { o.visible = false; });
    // value_or(true) makes a failed query count as visible, so it fails the test and does not pass
    // unnoticed.
    EXPECT_FALSE(app().window("second")->is_visible().value_or(true));
    // The body claims to come from "main", yet the handler is told the view that sent it.
    EXPECT_NE(page_call("second", "echo", "JSON.stringify({label: 'main'})").find(R"(\"label\":\"second\")"), std::string::npos);
    EXPECT_NE(page_call("main", "echo", "'{}'").find(R"(\"label\":\"main\")"), std::string::npos);
}

TEST(Commands, FrameworkOperationsFollowTheGrants) {
    TestWindow pin("pin-7");
    // The rows run in order on the same window, and reading the state back as true relies on the
    // row that set it. The pin-* grants match the label pin-7, app|version is granted to main
    // alone, and an operation the framework does not have is refused with a text of its own.
    struct Case {
        std::string label, command, args, expected;
    } cases[] = {
        {"main", "plugin:app|version", "'{}'", R"([200,"\"1.2.3\""])"},
        {"pin-7", "plugin:app|version", "'{}'",
         R"([400,"plugin:app|version is not allowed from the window \"pin-7\"."])"},
        {"main", "plugin:window|set_always_on_top", "JSON.stringify({alwaysOnTop: true})",
         R"([400,"plugin:window|set_always_on_top is not allowed from the window \"main\"."])"},
        {"pin-7", "plugin:window|set_always_on_top", "JSON.stringify({alwaysOnTop: true})", R"([200,"null"])"},
        {"pin-7", "plugin:window|is_always_on_top", "'{}'", R"([200,"true"])"},
        {"pin-7", "plugin:window|set_always_on_top", "'{}'",
         R"([400,"plugin:window|set_always_on_top needs the boolean \"alwaysOnTop\"."])"},
        {"main", "plugin:window|inner_size", "'{}'", R"([200,"{\"width\":400,\"height\":300}"])"},
        {"main", "plugin:window|show", "'{}'", R"([400,"plugin:window|show is not an operation of the framework."])"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_call(c.label, c.command, c.args), c.expected) << c.label << " " << c.command;
}

TEST(Page, NavigationAwayAndPopUpsAreRefused) {
    TestWindow nav("nav");
    // window.open gives null when the pop-up is refused.
    EXPECT_EQ(eval("nav", "window.open('vexo-page://localhost/index.html') === null"), "true");
    // The timer lets the script return its answer before the page tries to leave. Navigating at
    // once could take the page away under the running eval.
    eval("nav", "setTimeout(() => { location.href = 'http://127.0.0.1:9/'; }, 0); return 1;");
    // A navigation that must not happen gives no event to wait for, so a fixed time has to pass.
    std::this_thread::sleep_for(500ms);
    auto url = app().window("nav")->url();
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url.value(), "vexo-page://localhost/index.html?window=nav");
    EXPECT_EQ(eval("nav", "window.appRan"), "true");  // still the same document
    auto labels = app().window_labels();
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "nav"), 1);
    // These are main and nav. A window left over from an earlier test would also break this count.
    EXPECT_EQ(labels.size(), 2u) << "no window was opened for the page";
}

TEST(Schemes, ProgramSchemeIsAnsweredAsynchronouslyWithTheCallersLabel) {
    ASSERT_TRUE(wait_until([] { return page_ready("main"); }));
    // The address has an escaped slash, and the expected answer shows that the handler gets it
    // undecoded, along with the Range header the page set.
    std::string answer = eval("main", R"(
        const r = await fetch("vexo://localhost/thumbnail%2Fabc?v=3", {headers: {Range: "bytes=0-9"}});
        return [r.status, r.headers.get("cache-control"), await r.text()];)");
    EXPECT_EQ(answer, R"([206,"no-store","main GET vexo://localhost/thumbnail%2Fabc?v=3 bytes=0-9"])");
    EXPECT_EQ(eval("main", "(await fetch('vexo://localhost/missing')).status"), "404");
}

TEST(Events, ReachEveryWindowOrOneLabelInOrder) {
    TestWindow other("other");
    // The main window is shared by all tests, so the list is emptied before counting.
    eval("main", "window.received = []; return 0;");
    eval("other", "window.received = []; return 0;");
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(app().emit("ping", std::to_string(i)).ok());
    ASSERT_TRUE(app().emit_to("other", "solo", R"({"text":"only \"other\""})").ok());
    ASSERT_TRUE(app().emit("ping", "").ok());  // empty payload is null
    // Builds the text the page should hold: pings 0 to 19, then a ping with null.
    std::string expected_main = "[";
    for (int i = 0; i < 20; ++i) expected_main += fmt::format("[\"ping\",{}],", i);
    expected_main += "[\"ping\",null]]";
    std::string expected_other = expected_main;
    // The event for one label was sent just before the last ping, so it goes in front of that
    // entry and only in the list of "other".
    expected_other.insert(expected_other.rfind("[\"ping\",null]"), R"(["solo",{"text":"only \"other\""}],)");
    // emit() may return before the page's listener has run, so the list is polled. Comparing all
    // of it also catches lost, repeated or swapped events.
    EXPECT_TRUE(wait_until([&] { return eval("main", "window.received") == expected_main; })) << eval("main", "window.received");
    EXPECT_TRUE(wait_until([&] { return eval("other", "window.received") == expected_other; })) << eval("other", "window.received");
    // The space and the exclamation mark are not accepted in an event name.
    EXPECT_FALSE(app().emit("bad name!", "1").ok());
}

TEST(Events, ChannelMessagesArriveInOrder) {
    ASSERT_TRUE(wait_until([] { return page_ready("main"); }));
    // The page makes a channel and sends its id as onProgress, and the command then sends five
    // numbers to it. [1] takes the body out of the [status, body] pair.
    std::string answer = eval("main", R"(
        window.channelMessages = [];
        const id = window.__VEXO__.channel((m) => window.channelMessages.push(m));
        return (await window.call("progress", JSON.stringify({onProgress: id})))[1];)");
    // Quoted twice: the body is the JSON string "done", and eval() writes that body as JSON again.
    EXPECT_EQ(answer, "\"\\\"done\\\"\"");
    // The command's answer and the channel messages are not assumed to arrive in order, so the
    // messages are waited for separately.
    EXPECT_TRUE(wait_until([] { return eval("main", "window.channelMessages") == "[0,1,2,3,4]"; }))
        << eval("main", "window.channelMessages");
}

TEST(MainThread, RunOnMainIsInlineOnMainAndPostsFromWorkers) {
    // From a worker: runs on the main thread.
    auto id = app().run_on_main([] { return std::this_thread::get_id(); });
    ASSERT_TRUE(id.ok());
    // The fixture noted this id just before it started the main loop.
    EXPECT_EQ(id.value(), seen().main_thread);
    EXPECT_NE(id.value(), std::this_thread::get_id());

    // On the main thread: inline (posting and waiting there would never finish).
    std::promise<bool> inline_result;
    // The wait on this future has a limit, so a deadlock on the main thread is reported as a
    // failure and does not hang the test here.
    auto future = inline_result.get_future();
    app().post_to_main([&] {
        bool ran = false;
        auto r = app().run_on_main([&] { ran = true; return 7; });
        inline_result.set_value(ran && r.ok() && r.value() == 7);
    });
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready) << "run_on_main deadlocked on the main thread";
    EXPECT_TRUE(future.get());

    // Posted closures keep their order.
    auto order = std::make_shared<std::vector<int>>();
    // The vector is only touched on the main thread and needs no lock. Each closure shares its
    // ownership, so it lives until the last one has run.
    for (int i = 0; i < 200; ++i) app().post_to_main([order, i] { order->push_back(i); });
    // Queued after the 200 closures, so its answer comes once they have run, and it returns a copy
    // the test thread can read.
    auto seen_order = app().run_on_main([order] { return *order; });
    ASSERT_TRUE(seen_order.ok());
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i) expected[i] = i;
    EXPECT_EQ(seen_order.value(), expected);
}

TEST(MainThread, StoppedLoopAnswersAnError) {
    // A second application whose loop runs (nested) on the main thread and stops at once.
    auto built = app().run_on_main([] {
        vexo::fw::Context empty;
        return vexo::fw::AppBuilder().build(std::move(empty));
    });
    // Two results are nested: the outer one is from reaching the main thread, the inner one from
    // building the application.
    ASSERT_TRUE(built.ok() && built.value().ok());
    App other = built.value().value();
    // Exit is asked for before the loop starts, so run() comes back at once with 3 and the outer
    // loop goes on.
    other.exit(3);
    auto code = app().run_on_main([other] { return other.run(); });
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(code.value(), 3);
    // With its loop over, nothing would ever run this closure, so the call has to answer an error
    // and not wait.
    auto late = other.run_on_main([] { return 1; });
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), vexo::fw::kMainLoopStopped);
}

TEST(State, OneValuePerType) {
    // A type local to this test, so no other code can have stored a state of it.
    struct Counter {
        explicit Counter(int v) : value(v) {}
        std::mutex mutex;  // managed states need not be movable
        int value;
    };
    EXPECT_EQ(app().state<Counter>(), nullptr);
    EXPECT_TRUE(app().manage<Counter>(5));
    // The second value is refused and the first stays, as the 5 read below shows.
    EXPECT_FALSE(app().manage<Counter>(6));
    ASSERT_NE(app().state<Counter>(), nullptr);
    EXPECT_EQ(app().state<Counter>()->value, 5);
}


TEST(Windows, ShowHideGeometryAndCloseEvents) {
    TestWindow geo("geo", [](vexo::fw::WindowOptions& o) { o.x = 50, o.y = 60; });
    // A copy of the window's handle, used on purpose after the window has been destroyed at the
    // end of the test.
    auto w = *app().window("geo");
    EXPECT_FALSE(app().create_window(options_for("geo")).ok()) << "labels are unique";

    ASSERT_TRUE(w.set_size({420, 260}).ok());
    // The new size takes effect some time after the call, so it is polled. A failed query gives a
    // default Size, which does not match and is tried again.
    EXPECT_TRUE(wait_until([&] { return w.inner_size().value_or(vexo::fw::Size{}) == vexo::fw::Size{420, 260}; }));
    EXPECT_TRUE(wait_until([&] { return saw("geo", "resized"); }));
    ASSERT_TRUE(w.set_position({200, 150}).ok());
    EXPECT_TRUE(wait_until([&] { return w.outer_position().value_or(vexo::fw::Position{}) == vexo::fw::Position{200, 150}; }))
        << w.outer_position().value_or(vexo::fw::Position{}).x << "," << w.outer_position().value_or(vexo::fw::Position{}).y;
    EXPECT_TRUE(wait_until([&] { return saw("geo", "moved"); }));
    // The default 0 makes a failed query fail the check.
    EXPECT_EQ(w.scale_factor().value_or(0), 1);

    ASSERT_TRUE(w.hide().ok());
    EXPECT_FALSE(w.is_visible().value_or(true));
    ASSERT_TRUE(w.show().ok());
    EXPECT_TRUE(w.is_visible().value_or(false));
    ASSERT_TRUE(w.set_title("renamed").ok());
    EXPECT_EQ(w.title().value_or(""), "renamed");

    // A page may hide its own window when granted.
    EXPECT_EQ(page_call("geo", "plugin:window|hide"), R"([200,"null"])");
    EXPECT_FALSE(w.is_visible().value_or(true));

    // The handler keeps "keep-…" windows open on a close request.
    TestWindow keep("keep-1");
    auto k = *app().window("keep-1");
    // close() only asks. The event handler set up in main() prevents it for labels that begin with
    // "keep-".
    ASSERT_TRUE(k.close().ok());
    EXPECT_TRUE(wait_until([] { return saw("keep-1", "close_requested"); }));
    // Leaves time for a wrong destruction to show before its absence is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(app().window("keep-1").has_value());
    EXPECT_FALSE(saw("keep-1", "destroyed"));
    ASSERT_TRUE(k.destroy().ok());  // no close request
    EXPECT_TRUE(wait_until([] { return saw("keep-1", "destroyed"); }));
    EXPECT_FALSE(app().window("keep-1").has_value());

    // Nothing prevents the close for this label, so the request is followed by the destruction.
    ASSERT_TRUE(w.close().ok());
    EXPECT_TRUE(wait_until([] { return saw("geo", "destroyed"); }));
    auto geo_events = events_of("geo");
    // "destroyed" must be the last event, so a close request found anywhere in the list came
    // before it.
    auto close_at = std::find(geo_events.begin(), geo_events.end(), "close_requested");
    EXPECT_NE(close_at, geo_events.end());
    EXPECT_EQ(geo_events.back(), "destroyed");
    EXPECT_FALSE(w.show().ok()) << "a destroyed window answers an error";
}

TEST(Dialogs, PresetAnswersAreGivenInOrderWithoutShowing) {
    // The three answers are two files, a cancelled file dialog and a yes to a question. File
    // dialogs and questions draw from the same queue, so the calls below must follow this order.
    vexo::fw::queue_dialog_answer(app(), {std::vector<std::string>{"/tmp/a.png", "/tmp/b.png"}});
    vexo::fw::queue_dialog_answer(app(), {std::nullopt});
    vexo::fw::queue_dialog_answer(app(), {std::nullopt, true});
    auto first = vexo::fw::pick_paths(app(), {vexo::fw::FileDialogKind::open_files, "Import"});
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), (std::vector<std::string>{"/tmp/a.png", "/tmp/b.png"}));
    auto second = vexo::fw::pick_paths(app(), {vexo::fw::FileDialogKind::open_folder, "Choose"});
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second.value().has_value()) << "cancelled";
    auto third = vexo::fw::ask(app(), {"Delete", "Delete it?", vexo::fw::MessageKind::question, vexo::fw::MessageButtons::yes_no});
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(third.value());
    // Through the test entry too.
    std::string error;
    GVariant* r = test_entry_call("QueueDialogAnswer", g_variant_new("(s)", R"({"paths":["/x/y"]})"), "()", &error);
    ASSERT_NE(r, nullptr) << error;
    g_variant_unref(r);
    // Takes the answer that was queued over the bus, which shows that both ways fill the same
    // queue.
    auto fourth = vexo::fw::pick_paths(app(), {vexo::fw::FileDialogKind::save_file, "Save"});
    ASSERT_TRUE(fourth.ok());
    EXPECT_EQ(fourth.value(), (std::vector<std::string>{"/x/y"}));
}

struct CtlRun {
    int status;
    std::string out;
};
// Runs the command-line client through a shell, so quotes inside args are the shell's to read. Its
// stderr is merged into the output. The client calls back into this very process, which works
// because the main loop runs on another thread while this one waits.
CtlRun testctl(const std::string& args) {
    std::string command = fmt::format("{}/framework/tools/vexo-testctl/vexo-testctl {} 2>&1", VEXO_BINARY_DIR, args);
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    int status = pclose(pipe);
    // pclose gives a status in waitpid's form. The exit code is unpacked from it, and a client
    // ended by a signal gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(TestEntry, InvokeEvalWindowsAndEventsThroughTheClient) {
    ASSERT_TRUE(wait_until([] { return page_ready("main"); }));
    // In the toast row no such window has been opened: invoke hands the label to the handler
    // without needing one, and a missing body arrives as {}. The eval rows cover an expression,
    // statements with await, undefined turned into null, and a syntax error.
    struct Case {
        std::string args;
        int status;
        std::string out;
    } cases[] = {
        {"invoke main echo '{\"n\":2}'", 0,
         "{\"label\":\"main\",\"contentType\":\"application/json\",\"args\":{\"n\":2},\"header\":null}\n"},
        {"invoke toast echo", 0, "{\"label\":\"toast\",\"contentType\":\"application/json\",\"args\":{},\"header\":null}\n"},
        {"invoke main fail", 1, "That did not work.\n"},
        {"invoke main missing_one", 1, "Command missing_one not found\n"},
        {"eval main '1 + 2'", 0, "3\n"},
        {"eval main 'const a = 4; return [a, {b: await Promise.resolve(5)}];'", 0, "[4,{\"b\":5}]\n"},
        {"eval main 'undefined'", 0, "null\n"},
        {"eval main 'return 1 +'", 1, "vexo-testctl: SyntaxError: Unexpected token '}'\n"},
    };
    for (const auto& c : cases) {
        CtlRun r = testctl(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
    // Telling statements from an expression left no error in the page for its own error handler.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(eval("main", "window.pageErrors"), "[]");

    // A raw body with headers.
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/body.bin";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the client reads it.
    std::ofstream(path, std::ios::binary) << std::string("\x01\x02\x03", 3);
    CtlRun raw = testctl(fmt::format("invoke main raw --header content-type=application/octet-stream --header "
                                  "X-Vexo-Annotation-Token=t-1 --body {}", path));
    EXPECT_EQ(raw.out, "{\"size\":3,\"sum\":6,\"token\":\"t-1\"}\n");

    CtlRun windows = testctl("windows");
    EXPECT_EQ(windows.status, 0);
    // The window's position follows this part and is left unchecked. The size is looked for on its
    // own below.
    EXPECT_NE(windows.out.find("{\"label\":\"main\",\"url\":\"vexo-page://localhost/index.html?window=main\",\"visible\":true,"),
              std::string::npos)
        << windows.out;
    EXPECT_NE(windows.out.find("\"width\":400,\"height\":300}"), std::string::npos) << windows.out;

    ASSERT_TRUE(app().emit_to("main", "marker", R"({"n":1})").ok());
    CtlRun events = testctl("events");
    // Searched for and not compared whole, since events sent by other tests may be listed too.
    EXPECT_NE(events.out.find("{\"event\":\"marker\",\"target\":\"main\",\"payload\":{\"n\":1}}\n"), std::string::npos)
        << events.out;

    // Unlike invoke, eval needs a real window to run in.
    CtlRun missing = testctl("eval nowhere 1");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("the window \"nowhere\" does not exist"), std::string::npos) << missing.out;
}

TEST(TestEntry, RecordErrorAndPanicReachTheProgramsHooks) {
    std::promise<std::string> recorded;
    auto future = recorded.get_future();
    app().set_record_error_hook([&](const std::string& message) { recorded.set_value(message); });
    CtlRun r = testctl("record-error 'Disk is full.'");
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), "Disk is full.");
    // The hook refers to the local promise, so it must be removed before this test returns.
    app().set_record_error_hook(nullptr);
    EXPECT_EQ(testctl("panic 'boom'").status, 1) << "no hook set: the call fails";
}

TEST(Setup, AFailingSetupEndsTheProcessThroughThePanicHook) {
    // The same program, started again in the failing-setup mode of main() below.
    std::string command = fmt::format("VEXO_FW_FAILING_SETUP=1 /proc/{}/exe 2>&1", getpid());
    // The command names this process by its number, because /proc/self would there mean the shell
    // that popen starts.
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    int status = pclose(pipe);
    // A process ended by a signal has no exit status to compare, so that case fails here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101) << out;
    EXPECT_NE(out.find("Failed to setup app: error encountered during setup hook: Could not prepare local video playback"),
              std::string::npos)
        << out;
    // That text is printed only if run() came back, so its absence shows that the process ended
    // inside run().
    EXPECT_EQ(out.find("setup went on"), std::string::npos) << out;
}

// Builds an application whose setup fails, and runs it (the process must end in run()).
int run_failing_setup() {
    auto built = vexo::fw::AppBuilder()
                     .setup([](const App&) -> vexo::Result<void, std::string> {
                         return vexo::err(std::string("Could not prepare local video playback"));
                     })
                     .build(vexo::fw::Context{});
    // A failed build ends with 2, which the test can tell from the 101 it expects.
    if (!built) return 2;
    built.value().run();
    std::puts("setup went on");
    return 0;
}

}  // namespace

// Runs in one of three ways: listing the tests, the failing-setup program that one test starts, or
// the full suite. The full suite keeps the main loop on this thread and runs the tests on another.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing comes before any application is built, so it needs neither a display nor a session
    // bus.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    // Only the presence of the variable counts. It is checked before the suite starts, or the
    // child process would run all the tests again.
    if (std::getenv("VEXO_FW_FAILING_SETUP")) return run_failing_setup();
    return run_tests(std::move(vexo::fw::AppBuilder()
                                   .on_command(handle_command)
                                   .register_uri_scheme("vexo", serve_vexo)
                                   .on_window_event([](const App&, const std::string& label, vexo::fw::WindowEvent& event) {
                                       // rfind from position 0 tests for a prefix: "keep-1"
                                       // matches, while "geo" does not.
                                       if (event.kind == vexo::fw::WindowEventKind::close_requested && label.rfind("keep-", 0) == 0)
                                           event.prevent_close();
                                       // Recorded whether or not the close was prevented, so the
                                       // tests can see requests that did not lead to a
                                       // destruction.
                                       record(label, event);
                                   })
                                   .on_run_event([](const App&, vexo::fw::RunEvent& event) {
                                       // Tests destroy their windows; only the test thread ends the run.
                                       if (event.kind == vexo::fw::RunEventKind::exit_requested && !event.code) event.prevent_exit();
                                   })));
}
