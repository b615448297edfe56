// The shared fixture of the framework's end-to-end suites: a small embedded page, the application
// running its GTK loop on the main thread while the tests run on another, and helpers that reach a
// window's page through the test entry on the session bus.
#pragma once

#include <brotli/encode.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/json_text.h"
#include "framework/test_entry.h"

namespace fixture {

using namespace std::chrono_literals;
using vexo::fw::App;
using vexo::fw::json::quote;

inline constexpr std::string_view kPolicy =
    "default-src 'self'; connect-src 'self' ipc: vexo:; img-src 'self' vexo:; style-src 'self' 'unsafe-inline'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

inline constexpr std::string_view kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>fixture</title>
<script src="/assets/app.js"></script>
<script>window.inlineRan = true;</script>
</head><body>fixture page</body></html>)";

inline constexpr std::string_view kScript = R"(
window.appRan = true;
window.received = [];
window.channelMessages = [];
window.pageErrors = [];
window.addEventListener("error", (event) => window.pageErrors.push(String(event.message)));
for (const name of ["ping", "solo"]) window.__VEXO__.listen(name, (payload) => window.received.push([name, payload]));
window.call = async (command, body, headers) => {
  const response = await fetch("ipc://localhost/" + encodeURIComponent(command), {
    method: "POST", headers: headers || { "Content-Type": "application/json" }, body });
  const text = await response.text();
  return [response.status, text];
};
)";

// The asset table of the fixture page, compressed at start-up as the build would.
struct Assets {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::vector<vexo::fw::EmbeddedAsset> entries;
    std::string script_hash;
};
inline Assets& assets() {
    static Assets a;
    return a;
}

inline std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          out.data());
    out.resize(size);
    return out;
}

inline std::string sha256_source(std::string_view text) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), text.size());
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    char* b64 = g_base64_encode(digest, length);
    std::string out = fmt::format("'sha256-{}'", b64);
    g_free(b64);
    return out;
}

inline vexo::fw::Context fixture_context() {
    auto& a = assets();
    a.files = {{"/index.html", compress(kIndex)}, {"/assets/app.js", compress(kScript)}};
    for (auto& [path, data] : a.files) a.entries.push_back({path, data});
    a.script_hash = sha256_source(kScript);
    vexo::fw::Context context;
    context.product_name = "fixture";
    context.version = "1.2.3";
    context.identifier = "io.quorin.fixture";
    context.security_policy = std::string(kPolicy);
    vexo::fw::WindowOptions main;
    main.label = "main";
    main.url = "index.html?window=main";
    main.title = "main";
    main.width = 400, main.height = 300;
    main.create_at_startup = true;
    context.windows.push_back(main);
    context.grants = {{"app|version", {"main"}},
                      {"window|set_always_on_top", {"pin-*"}},
                      {"window|is_always_on_top", {"pin-*"}},
                      {"window|inner_size", {"*"}},
                      {"window|hide", {"*"}}};
    context.assets.entries = a.entries;
    context.assets.lookup = [](std::string_view path) -> const vexo::fw::EmbeddedAsset* {
        for (const auto& entry : assets().entries)
            if (entry.path == path) return &entry;
        return nullptr;
    };
    context.assets.page_hashes = [](std::string_view) { return std::vector<std::string>{assets().script_hash}; };
    return context;
}


// What the handlers saw, for the tests to read.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> window_events;  // "label:kind"
    std::thread::id main_thread;
};
inline Seen& seen() {
    static Seen s;
    return s;
}
inline App* g_app = nullptr;

inline const char* kind_name(vexo::fw::WindowEventKind kind) {
    using K = vexo::fw::WindowEventKind;
    switch (kind) {
        case K::close_requested: return "close_requested";
        case K::focused: return "focused";
        case K::moved: return "moved";
        case K::resized: return "resized";
        case K::scale_changed: return "scale_changed";
        case K::shown: return "shown";
        case K::hidden: return "hidden";
        case K::state_changed: return "state_changed";
        case K::theme_changed: return "theme_changed";
        case K::page_loaded: return "page_loaded";
        case K::page_crashed: return "page_crashed";
        case K::drawn: return "drawn";
        case K::destroyed: return "destroyed";
    }
    return "?";
}

// Calls a method of the test entry, as a black-box test would.
inline GVariant* test_entry_call(const char* method, GVariant* args, const char* reply_type, std::string* error_text = nullptr) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, std::string(vexo::fw::kTestBusName).c_str(),
                                                  std::string(vexo::fw::kTestObjectPath).c_str(),
                                                  std::string(vexo::fw::kTestInterface).c_str(), method, args,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    if (error) {
        g_dbus_error_strip_remote_error(error);
        if (error_text) *error_text = error->message;
        g_error_free(error);
    }
    g_object_unref(bus);
    return reply;
}

// The JSON value of a script in a window's page ("ERROR: …" when it failed).
inline std::string eval(const std::string& label, const std::string& script) {
    std::string error;
    GVariant* reply = test_entry_call("Eval", g_variant_new("(ss)", label.c_str(), script.c_str()), "(s)", &error);
    if (!reply) return "ERROR: " + error;
    const char* json;
    g_variant_get(reply, "(&s)", &json);
    std::string out = json;
    g_variant_unref(reply);
    return out;
}

inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

inline bool page_ready(const std::string& label) { return eval(label, "window.appRan === true") == "true"; }

inline App& app() { return *g_app; }

inline vexo::fw::WindowOptions options_for(const std::string& label) {
    vexo::fw::WindowOptions o;
    o.label = label;
    o.url = "index.html?window=" + label;
    o.title = label;
    o.width = 320, o.height = 240;
    return o;
}

// A window created for one test and destroyed with it.
struct TestWindow {
    explicit TestWindow(const std::string& label, std::function<void(vexo::fw::WindowOptions&)> adjust = {}) : label(label) {
        auto o = options_for(label);
        if (adjust) adjust(o);
        auto created = app().create_window(o);
        EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error());
        EXPECT_TRUE(wait_until([&] { return page_ready(label); })) << label << " did not load";
    }
    ~TestWindow() {
        if (auto w = app().window(label)) (void)w->destroy();
    }
    std::string label;
};

inline std::vector<std::string> events_of(const std::string& label) {
    std::lock_guard lock(seen().mutex);
    std::vector<std::string> out;
    for (const auto& e : seen().window_events)
        if (e.rfind(label + ":", 0) == 0) out.push_back(e.substr(label.size() + 1));
    return out;
}
inline bool saw(const std::string& label, const std::string& kind) {
    auto all = events_of(label);
    return std::find(all.begin(), all.end(), kind) != all.end();
}

// Records a window event for events_of() and saw(): its kind, with what a crash or a theme change
// tells ("page_crashed:reload", "theme_changed:dark").
inline void record(const std::string& label, const vexo::fw::WindowEvent& event) {
    std::string name = kind_name(event.kind);
    if (event.kind == vexo::fw::WindowEventKind::page_crashed) name += event.reloading ? ":reload" : ":destroy";
    if (event.kind == vexo::fw::WindowEventKind::theme_changed) name += event.theme == vexo::fw::Theme::dark ? ":dark" : ":light";
    if (event.kind == vexo::fw::WindowEventKind::focused) name += event.focused ? ":in" : event.keyboard_grab ? ":grabbed" : ":out";
    std::lock_guard lock(seen().mutex);
    seen().window_events.push_back(label + ":" + name);
}

// Builds the application around the fixture page and runs the tests on a thread of their own once
// the declared window "main" has loaded; answers the tests' status.
inline int run_tests(vexo::fw::AppBuilder builder) {
    // WebKit's sandbox needs user namespaces, which the test machines (running as root in a
    // container) do not offer; compositing needs a GPU.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    auto built = builder.build(fixture_context());
    if (!built) {
        std::fprintf(stderr, "could not build the application: %s\n", built.error().c_str());
        return 1;
    }
    App app = built.value();
    g_app = &app;
    seen().main_thread = std::this_thread::get_id();
    int status = 1;
    std::thread tests([&] {
        // Every test may use the declared window: start once its page runs.
        if (!wait_until([] { return page_ready("main"); }, 30s)) std::fprintf(stderr, "the main page did not load\n");
        status = RUN_ALL_TESTS();
        app.exit(0);
    });
    app.run();
    tests.join();
    return status;
}

}  // namespace fixture
