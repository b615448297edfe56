/*
 * Pins the application context that build_app_context produces to literal values, so a change to
 * the configuration has to be matched by a change here. Most tests read one shared context, built
 * once with an empty asset table; the last builds its own to follow a table through. Permission
 * checks go through a local helper that applies the grant rule to an operation and a window label.
 * The version is checked both as text and through the semantic version parser.
 */
#include "vexo/config/app_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace fw = vexo::fw;
namespace config = vexo::config;

namespace {

// The framework's rule: an operation is allowed when the window's label matches a pattern of one
// of its grants.
bool allowed(const fw::Context& context, std::string_view operation, std::string_view label) {
    // Operation and label must match within the same grant. The operation is compared exactly and
    // only the label goes through the glob, so an operation that no grant names is refused for
    // every window.
    return std::any_of(context.grants.begin(), context.grants.end(), [&](const fw::PermissionGrant& grant) {
        return grant.operation == operation &&
               std::any_of(grant.window_patterns.begin(), grant.window_patterns.end(),
                           [&](const std::string& pattern) { return fw::glob_match(pattern, label); });
    });
}

const fw::Context& context() {
    // Built on first use and then kept; it is const, so no test can alter what another one sees.
    static const fw::Context built = config::build_app_context({});
    return built;
}

}  // namespace

TEST(AppConfig, IdentityAndVersion) {
    EXPECT_EQ(context().product_name, "vexo");
    EXPECT_EQ(context().version, "1.6.44");
    EXPECT_EQ(context().identifier, "io.quorin.vexo");
    // The context's own version has to parse, not just look right, and a new version means
    // changing both the text and the numbers here.
    const auto version = config::parse_semantic_version(context().version);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 1u);
    EXPECT_EQ(version->minor, 6u);
    EXPECT_EQ(version->patch, 44u);
}

// Leading zeros are refused in the three numbers and in numeric pre-release parts, but allowed in
// build metadata: "1.0.0-01" fails and "1.0.0+001" passes. 18446744073709551615 is the largest
// 64-bit unsigned value; one more must be refused and not wrap round to 0.
TEST(AppConfig, SemanticVersionParse) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"0.0.0", true}, {"1.6.44", true}, {"10.20.30", true}, {"1.0.0-alpha", true},
        {"1.0.0-alpha.1", true}, {"1.0.0-0.3.7", true}, {"1.0.0-x-y-z.--", true},
        {"1.0.0+20130313144700", true}, {"1.0.0-beta+exp.sha.5114f85", true}, {"1.0.0+001", true},
        {"18446744073709551615.0.0", true},
        {"", false}, {"1", false}, {"1.6", false}, {"1.6.44.1", false}, {"01.6.44", false},
        {"1.06.44", false}, {"1.6.044", false}, {"v1.6.44", false}, {"1.6.44 ", false},
        {"1..44", false}, {"1.6.", false}, {"-1.6.44", false}, {"1.6.44-", false},
        {"1.6.44+", false}, {"1.0.0-01", false}, {"1.0.0-alpha..1", false}, {"1.0.0-al_pha", false},
        {"18446744073709551616.0.0", false}, {"1.6.44+a+b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(config::parse_semantic_version(c.text).has_value(), c.valid) << c.text;
    // With both suffixes present, the first '-' and the '+' are separators and do not appear in
    // the parsed parts, while the dots stay.
    const auto full = config::parse_semantic_version("2.3.4-rc.1+build.7");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->pre_release, "rc.1");
    EXPECT_EQ(full->build, "build.7");
}

TEST(AppConfig, TheLibraryIsTheOneDeclaredWindowCreatedHiddenAndCentred) {
    // The count is an ASSERT because the next line takes the first element, which would be out of
    // bounds in an empty list.
    ASSERT_EQ(context().windows.size(), 1u);
    const fw::WindowOptions& w = context().windows[0];
    EXPECT_EQ(w.label, "library");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Vexo");
    EXPECT_EQ(w.width, 960);
    EXPECT_EQ(w.height, 640);
    EXPECT_EQ(w.min_width, 820);
    EXPECT_EQ(w.min_height, 540);
    // No largest size and no fixed position may be set; the window is centred instead.
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    EXPECT_TRUE(w.create_at_startup);
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.center);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.decorations && w.focused && w.focusable && w.drag_drop);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
    EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.all_workspaces);
    EXPECT_FALSE(w.skip_taskbar);
}

// The whole text is compared, so a source added to any directive, or a mere change of order, fails
// here.
TEST(AppConfig, SecurityPolicyIsExact) {
    const std::string& policy = context().security_policy;
    EXPECT_EQ(policy.size(), 349u);
    EXPECT_EQ(policy,
              "default-src 'self'; connect-src ipc: http://ipc.localhost vexo: http://vexo.localhost; img-src 'self' "
              "data: blob: vexo: http://vexo.localhost; media-src 'self' blob: vexo: http://vexo.localhost "
              "http://127.0.0.1:*; style-src 'self' 'unsafe-inline'; font-src 'self' data:; object-src 'none'; "
              "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    // The policy must stay on one line, as a header value cannot hold a line break.
    EXPECT_EQ(policy.find('\n'), std::string::npos);
}

TEST(AppConfig, PermissionTableShape) {
    // Going through a set drops duplicates, so a size of 13 also shows that the patterns are all
    // different.
    const std::set<std::string> thirteen(config::window_patterns.begin(), config::window_patterns.end());
    ASSERT_EQ(thirteen.size(), 13u);
    std::set<std::string> operations;
    std::size_t for_every_window = 0;
    for (const auto& grant : context().grants) {
        // insert reports false for a name already present. With one grant for each operation, a
        // single entry tells which windows may use it.
        EXPECT_TRUE(operations.insert(grant.operation).second) << "granted twice: " << grant.operation;
        // The name must be two non-empty parts around exactly one bar. In "window|hide" the bar is
        // at 6, and 7 is still below the length of 11.
        const auto bar = grant.operation.find('|');
        EXPECT_TRUE(bar != std::string::npos && bar > 0 && bar + 1 < grant.operation.size() &&
                    grant.operation.find('|', bar + 1) == std::string::npos)
            << grant.operation;
        const std::set<std::string> patterns(grant.window_patterns.begin(), grant.window_patterns.end());
        // Compared as sets, so the order of the patterns in a grant does not matter.
        if (patterns == thirteen) ++for_every_window;
    }
    EXPECT_EQ(for_every_window, 99u);
    // 103 - 99 leaves 4 grants with some other pattern list. Adding an operation changes this
    // total, and also the count above if it is granted to every window.
    EXPECT_EQ(context().grants.size(), 103u);
}

TEST(AppConfig, WindowsMayCallOnlyWhatTheirLabelIsGranted) {
    struct Case {
        std::string_view operation;
        std::string_view label;
        bool allowed;
    };
    // A refusal can come about in two ways. "updater|check" is granted, but not to editor-1;
    // "updater|download" is refused even to the library, so one operation of a group does not
    // bring the others with it. "pin-8c2e4b1a" may stay on top and "pinned" may not, so sharing
    // the first letters is not enough.
    const Case cases[] = {
        // Every window: queries, events and the changes a window makes to itself.
        {"window|hide", "toast", true},
        {"window|start_dragging", "pin-8c2e4b1a-0000-4000-8000-000000000001", true},
        {"window|set_ignore_cursor_events", "ripple", true},
        {"event|listen", "scroll-capture-region", true},
        {"app|version", "library", true},
        {"window|close", "confirm", true},
        // Keep-on-top: pins only.
        {"window|set_always_on_top", "pin-8c2e4b1a", true},
        {"window|set_always_on_top", "toast", false},
        {"window|set_always_on_top", "overlay", false},
        {"window|set_always_on_top", "pinned", false},
        // Destroy: editors and viewers, never the library (it only hides).
        {"window|destroy", "editor-42", true},
        {"window|destroy", "viewer-42", true},
        {"window|destroy", "library", false},
        {"window|destroy", "pin-42", false},
        // The updater check and the restart: the library only.
        {"updater|check", "library", true},
        {"process|restart", "library", true},
        {"updater|check", "editor-1", false},
        {"process|restart", "toast", false},
        {"updater|download", "library", false},
        {"updater|install", "library", false},
        {"updater|download_and_install", "library", false},
        {"process|exit", "library", false},
        // Nobody shows, focuses or otherwise drives windows through the framework.
        {"window|show", "library", false},
        {"window|set_focus", "library", false},
        {"window|show", "pin-1", false},
        {"window|unminimize", "library", false},
        {"window|minimize", "library", false},
        {"window|maximize", "library", false},
        {"window|set_title", "library", false},
        {"window|create", "library", false},
        {"webview|create_webview_window", "library", false},
        {"dialog|open", "library", false},
        {"global-shortcut|register", "library", false},
        // A label outside the thirteen patterns matches nothing, and a whole label must match.
        {"app|version", "settings", false},
        {"window|hide", "toast-2", false},
        {"window|hide", "LIBRARY", false},
        {"window|hide", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allowed(context(), c.operation, c.label), c.allowed) << c.operation << " from " << c.label;
    }
}

TEST(AppConfig, UpdaterSettingsAreDeploymentSettingsOnly) {
    // A default build names no release address and carries no key of its own.
    EXPECT_TRUE(context().updater.endpoints.empty());
    EXPECT_TRUE(context().updater.pubkey.empty());
}

// The icon is sampled at a few telling points instead of being compared whole. 32 * 32 pixels * 4
// bytes make 4096, and the ASSERTs on the sizes keep the lookups below inside the buffer.
TEST(AppConfig, DefaultWindowIcon) {
    const fw::Icon icon = context().default_icon;
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Rows are packed without padding and alpha is the last of a pixel's four bytes: for (16, 11)
    // that is (11 * 32 + 16) * 4 + 3 = 1475.
    auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
    // Reads only the first colour byte and takes it as the brightness.
    auto grey = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4]; };
    EXPECT_EQ(alpha(0, 0), 0);      // rounded corners are see-through
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);  // the body is opaque
    // The three brightness samples go straight up column 16, at rows 16, 11 and 8, crossing the
    // dot, the gap and the ring.
    EXPECT_GT(grey(16, 16), 200);   // the lens dot is light
    EXPECT_LT(grey(16, 11), 60);    // between dot and ring the body is dark
    EXPECT_GT(grey(16, 8), 200);    // the ring
}

TEST(AppConfig, TheContextOwnsTheAssetTableItIsGiven) {
    // Static, so the lambda below can refer to it without a capture and its address stays valid
    // for every use of the table.
    static const vexo::fw::EmbeddedAsset only{"/index.html", {}};
    const fw::AssetTable table{[](std::string_view path) { return path == "/index.html" ? &only : nullptr; },
                               {&only, 1}, nullptr};
    const fw::Context built = config::build_app_context(table);
    ASSERT_NE(built.assets.lookup, nullptr);
    // The address is compared and not the contents: the built context must lead to the very entry
    // that was passed in.
    EXPECT_EQ(built.assets.lookup("/index.html"), &only);
    EXPECT_EQ(built.assets.entries.size(), 1u);
}
