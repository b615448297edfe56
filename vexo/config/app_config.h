// The program's build-time configuration for the framework: identity and version, the declared
// library window, the security policy, the framework operations each window may call, the updater
// settings and the default window icon. Nothing here is read from disk or the environment.
#pragma once

#include "framework/context.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vexo::config {

inline constexpr std::string_view product_name = "vexo";
inline constexpr std::string_view version = "1.6.44";
// Also names the configuration folder, the single-instance bus name and the autostart entry.
inline constexpr std::string_view identifier = "io.quorin.vexo";
inline constexpr std::string_view package_name = "vexo";
inline constexpr std::string_view package_description = "Vexo - a fast, local-first capture workspace";

// Bundle description: the icons and the one resource, the OCR runtime, which local text
// recognition looks for in "ocr-runtime" inside the application's resource folder.
inline constexpr std::array<std::string_view, 5> bundle_icons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
inline constexpr std::string_view ocr_runtime_resource = "target/ocr-runtime/vexo-ocr";
inline constexpr std::string_view ocr_runtime_folder = "ocr-runtime";

// Every web view's policy; the framework adds the page's script hashes when it serves the page.
inline constexpr std::string_view security_policy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost vexo: http://vexo.localhost; "
    "img-src 'self' data: blob: vexo: http://vexo.localhost; "
    "media-src 'self' blob: vexo: http://vexo.localhost http://127.0.0.1:*; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// The labels of every window the program opens, as grant patterns.
inline constexpr std::array<std::string_view, 13> window_patterns{
    "confirm", "control-panel", "countdown", "editor-*", "library", "overlay", "pin-*",
    "recording-region", "ripple", "scroll-capture", "scroll-capture-region", "toast", "viewer-*"};

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string_view pre_release;  // without the "-"
    std::string_view build;        // without the "+"
};

namespace detail {

constexpr bool is_alnum_or_hyphen(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

constexpr bool all_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return !s.empty();
}

// A numeric part: digits without a leading zero (except "0" itself), fitting 64 bits.
constexpr std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated identifiers, none empty; numeric ones of a pre-release take no leading zero.
constexpr bool identifiers(std::string_view s, bool numeric_rule) {
    if (s.empty()) return false;
    while (true) {
        const std::size_t dot = s.find('.');
        const std::string_view part = s.substr(0, dot);
        if (part.empty()) return false;
        for (char c : part) {
            if (!is_alnum_or_hyphen(c)) return false;
        }
        if (numeric_rule && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        s.remove_prefix(dot + 1);
    }
}

}  // namespace detail

// MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD] by the semantic-versioning rules; nothing when it does not
// parse.
constexpr std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        v.build = text.substr(plus + 1);
        if (!detail::identifiers(v.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        v.pre_release = text.substr(dash + 1);
        if (!detail::identifiers(v.pre_release, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const std::size_t first = text.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto major = detail::number(text.substr(0, first));
    const auto minor = detail::number(text.substr(first + 1, second - first - 1));
    const auto patch = detail::number(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

static_assert(parse_semantic_version(version), "the package version must be a semantic version");

// The declared window: the library, created hidden at start-up and shown when a launch asks for it.
fw::WindowOptions library_window();

// One grant per framework operation; every operation without a grant is refused.
std::vector<fw::PermissionGrant> permission_grants();

// The 32 x 32 straight-RGBA icon of windows that set none of their own.
fw::Icon default_window_icon();
// The 128 x 128 application icon the tray shows (the same design as the window icon).
fw::Icon tray_icon();

// The whole context for the framework's application builder; it takes ownership of the page's
// asset table. Aborts with a logged message only if the package version does not parse, which
// the static_assert above already rules out at build time.
fw::Context build_app_context(fw::AssetTable assets);

}  // namespace vexo::config
