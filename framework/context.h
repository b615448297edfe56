// The application context: everything the framework reads from the program's build-time
// configuration (identity, declared windows, security policy, permission grants, updater settings,
// default icon, embedded page assets). Plain data, assembled once by the program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::fw {

// What kind of window the window manager is told this is (placement, stacking, decorations).
enum class WindowType { normal, utility, notification, dock };

struct WindowOptions {
    std::string label;
    std::string url;  // relative to the page origin, e.g. "index.html?window=toast"
    std::string title;
    double width = 800, height = 600;                   // logical pixels, inner size
    std::optional<double> min_width, min_height;        // inner size
    std::optional<double> max_width, max_height;
    std::optional<double> x, y;                         // logical, outer position
    bool create_at_startup = false;                     // declared windows only
    bool visible = true;  // shown once its page has loaded
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true;            // the window manager's frame (and its shadow)
    // true: each time it is shown, the window is kept from the window manager until its page has
    // drawn, so that its frame never appears around an empty page. For a window that is only
    // shown, placed and focused while its page draws: the window manager hears no other request
    // before (maximize, full screen, a grab).
    bool framed_once_drawn = false;
    bool focused = true, focusable = true;
    // false: a click on the window leaves the keyboard focus where it is (a panel beside the
    // content the user works in); the window takes the focus only when the program gives it.
    bool focus_on_click = true;
    bool drag_drop = true;              // files and text may be dropped on the page
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, all_workspaces = false;
    bool skip_taskbar = false;  // the pager too
    bool ignore_cursor_events = false;  // click-through from the start
    // false: the page is drawn by the processor, never composited through GL. For a small page
    // that seldom changes, where a GL compositor's start costs more than all its drawing.
    bool gl_compositing = true;
    // The label of an open window whose web process this window's page joins, taking that
    // window's web settings (gl_compositing among them): small pages that open together then
    // start one process instead of one each, and a crash of it takes both.
    std::string shares_process_with;
    WindowType type = WindowType::normal;
};

// One framework operation ("window|set_always_on_top", "app|version") granted to the windows whose
// labels match any of the glob patterns ("*" is any run of characters). Not granted means refused.
struct PermissionGrant {
    std::string operation;
    std::vector<std::string> window_patterns;
};

struct Icon {
    int width = 0, height = 0;
    std::span<const std::uint8_t> rgba;  // straight RGBA, width * height * 4 bytes
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of a minisign public-key file
};

// One file of the built page: its URL path ("/index.html", "/assets/index-1a2b3c4d.js") and its
// content as one raw Brotli stream.
struct EmbeddedAsset {
    std::string_view path;
    std::span<const std::uint8_t> brotli;
};

struct AssetTable {
    // The entry whose path equals `path` exactly (no query, no fragment), or null.
    const EmbeddedAsset* (*lookup)(std::string_view path) = nullptr;
    // Every entry, in table order.
    std::span<const EmbeddedAsset> entries;
    // The policy sources ("'sha256-…'") to add to the security policy of the page at html_path:
    // every script of the table, then that page's inline scripts and styles.
    std::vector<std::string> (*page_hashes)(std::string_view html_path) = nullptr;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;  // reverse-domain application id
    std::vector<WindowOptions> windows;  // declared windows
    std::string security_policy;
    std::vector<PermissionGrant> grants;
    UpdaterSettings updater;
    Icon default_icon;
    AssetTable assets;
};

// Whole-label glob match where "*" stands for any run of characters (including none).
constexpr bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p, ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

static_assert(glob_match("pin-*", "pin-1234"));
static_assert(glob_match("toast", "toast") && !glob_match("toast", "toast-1"));
static_assert(!glob_match("pin-*", "pinned") && glob_match("*", ""));

}  // namespace vexo::fw
