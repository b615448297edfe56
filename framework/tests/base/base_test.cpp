#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "framework/base/log.h"
#include "framework/base/panic.h"

#include <mutex>
#include <stdexcept>
#include <vector>
#include "framework/base/result.h"
#include "framework/base/thread_name.h"

namespace {

using vexo::Result;

Result<int, std::string> parse_digit(char c) {
    if (c < '0' || c > '9') return vexo::err(std::string("not a digit"));
    return c - '0';
}

Result<int, std::string> sum_digits(const char* s) {
    int total = 0;
    for (; *s; ++s) total += TRY(parse_digit(*s));
    return total;
}

Result<void, std::string> check_positive(int v) {
    if (v <= 0) return vexo::err(std::string("not positive"));
    return {};
}

TEST(Result, TryPropagatesTheFirstError) {
    EXPECT_EQ(sum_digits("123").value(), 6);
    auto bad = sum_digits("1x3");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "not a digit");
    EXPECT_TRUE(check_positive(1).ok());
    EXPECT_EQ(check_positive(0).error(), "not positive");
    auto wrapped = check_positive(-1).map_error([](std::string e) { return "check: " + e; });
    EXPECT_EQ(wrapped.error(), "check: not positive");
}

TEST(ThreadName, SystemNameIsCutTo15BytesOnACharacterBoundary) {
    struct Case { std::string full, system; };
    const Case cases[] = {
        {"vexo-capture-start", "vexo-capture-st"},
        {"short", "short"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"vexo-\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9-x", "vexo-\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
        {"abcdefghijklmn\xc3\xa9", "abcdefghijklmn"},
    };
    for (const auto& c : cases) EXPECT_EQ(vexo::system_thread_name(c.full), c.system) << c.full;
}

TEST(ThreadName, FullNameIsKeptAndUnnamedThreadsAreReported) {
    std::string named, unnamed;
    std::thread([&] {
        vexo::set_current_thread_name("vexo-media-server-worker");
        named = vexo::current_thread_name();
        char system[32] = {};
        pthread_getname_np(pthread_self(), system, sizeof system);
        EXPECT_STREQ(system, "vexo-media-serv");
    }).join();
    std::thread([&] { unnamed = vexo::current_thread_name(); }).join();
    EXPECT_EQ(named, "vexo-media-server-worker");
    EXPECT_EQ(unnamed, "unnamed");
    // A thread that a library started and named has that name.
    std::string from_glib;
    GThread* thread = g_thread_new(
        "gdbus-worker",
        +[](gpointer out) -> gpointer {
            *static_cast<std::string*>(out) = vexo::current_thread_name();
            return nullptr;
        },
        &from_glib);
    g_thread_join(thread);
    EXPECT_EQ(from_glib, "gdbus-worker");
    EXPECT_EQ(vexo::current_thread_name(), "main");
}

TEST(Log, DirectivesPickTheLongestMatchingTarget) {
    ASSERT_TRUE(vexo::log::init("warn,vexo_lib=info,vexo_lib::state=trace,vexo_lib::noisy=off", "never"));
    EXPECT_FALSE(vexo::log::init("trace", "never")) << "a second initialisation is ignored";
    using L = vexo::log::Level;
    struct Case { const char* target; L level; bool shown; };
    const Case cases[] = {
        {"vexo_lib", L::info, true},          {"vexo_lib", L::debug, false},
        {"vexo_lib::state", L::trace, true},  {"vexo_lib::noisy", L::error, false},
        {"vexo_library", L::info, false},     {"vexo_library", L::warn, true},
        {"other", L::error, true},            {"vexo_lib::diagnostics", L::info, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vexo::log::enabled(c.target, c.level), c.shown) << c.target << " " << int(c.level);
    EXPECT_FALSE(vexo::log::disabled_entirely());
}

}  // namespace



namespace {

TEST(Panic, EndsOnlyTheThreadAndReportsNameLocationAndPayload) {
    std::vector<std::string> reports;
    std::mutex m;
    auto previous = vexo::take_panic_hook();
    vexo::set_panic_hook([&](const vexo::PanicInfo& info) {
        std::lock_guard lock(m);
        reports.push_back(std::string(info.thread) + "|" + std::string(info.payload));
    });

    auto named = vexo::spawn_thread("vexo-recording-save", [] { vexo::panic("disk full"); });
    ASSERT_TRUE(named.ok());
    EXPECT_FALSE(named->join()) << "a panicking body reports failure to its joiner";

    std::thread([] { vexo::catch_panic([] { throw 42; }); }).join();
    std::thread([] { vexo::catch_panic([] { throw std::runtime_error("bad state"); }); }).join();

    auto big = vexo::spawn_thread("vexo-context", [] {}, 8u << 20);
    ASSERT_TRUE(big.ok());
    EXPECT_TRUE(big->join());

    vexo::set_panic_hook(previous);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], "vexo-recording-save|disk full");
    EXPECT_EQ(reports[1], "unnamed|non-string panic payload");
    EXPECT_EQ(reports[2], "unnamed|bad state");
}

TEST(Panic, LocationIsFileLineColumn) {
    auto here = std::source_location::current();
    auto text = vexo::format_location(here);
    EXPECT_EQ(text, fmt::format("{}:{}:{}", here.file_name(), here.line(), here.column()));
}

}  // namespace
