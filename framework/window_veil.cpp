#include "framework/window_veil.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "framework/base/log.h"

namespace vexo::fw {
namespace {

constexpr std::string_view kTarget = "vexo_fw::window";

using V = Veil;
using E = VeilEvent;

}  // namespace

std::string_view veil_name(Veil state) {
    switch (state) {
        case V::hidden: return "hidden";
        case V::hidden_held: return "hidden_held";
        case V::veiled: return "veiled";
        case V::veiled_held: return "veiled_held";
        case V::handing_over: return "handing_over";
        case V::shown: return "shown";
    }
    return "hidden";
}

std::string_view veil_event_name(VeilEvent event) {
    switch (event) {
        case E::mapped: return "mapped";
        case E::unmapped: return "unmapped";
        case E::held: return "held";
        case E::let_go: return "let_go";
        case E::drawn: return "drawn";
        case E::drawn_unmanaged: return "drawn_unmanaged";
    }
    return "mapped";
}

std::optional<Veil> veil_after(Veil state, VeilEvent event) {
    switch (event) {
        case E::mapped:
            if (state == V::hidden) return V::veiled;
            if (state == V::hidden_held) return V::veiled_held;
            if (state == V::handing_over) return V::shown;  // the window manager's map
            return std::nullopt;
        // An unmap lets the program's hold go with the window.
        case E::unmapped: return state == V::hidden || state == V::hidden_held ? std::nullopt : std::optional(V::hidden);
        // A hold counts only until the window is shown whole: one asked for later is refused.
        case E::held:
            if (state == V::hidden) return V::hidden_held;
            if (state == V::veiled) return V::veiled_held;
            return std::nullopt;
        case E::let_go:
            if (state == V::hidden_held) return V::hidden;
            if (state == V::veiled_held) return V::veiled;
            return std::nullopt;
        // Also while held: a picture asked for before the hold, or the time limit, shows it.
        case E::drawn:
        case E::drawn_unmanaged:
            if (state != V::veiled && state != V::veiled_held) return std::nullopt;
            return event == E::drawn ? V::shown : V::handing_over;
    }
    return std::nullopt;
}

bool covers(Veil state) {
    return state == V::hidden || state == V::hidden_held || state == V::veiled || state == V::veiled_held;
}

bool move_veil(Veil& state, VeilEvent event, std::string_view label) {
    const auto next = veil_after(state, event);
    if (!next) {
        log::debug(kTarget, "[window] veil {} refuses {} label={}", veil_name(state), veil_event_name(event), label);
        return false;
    }
    log::debug(kTarget, "[window] veil {} -> {} on {} label={}", veil_name(state), veil_name(*next), veil_event_name(event), label);
    state = *next;
    return true;
}

std::optional<bool> draws_as_picture(cairo_surface_t* paint, cairo_surface_t* picture) {
    const auto argb = [](cairo_surface_t* s) {
        return cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_IMAGE && cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
    };
    if (!argb(paint) || !argb(picture)) return std::nullopt;
    const int width = cairo_image_surface_get_width(paint), height = cairo_image_surface_get_height(paint);
    if (cairo_image_surface_get_width(picture) != width || cairo_image_surface_get_height(picture) != height)
        return std::nullopt;
    cairo_surface_flush(paint);
    cairo_surface_flush(picture);
    const unsigned char* a = cairo_image_surface_get_data(paint);
    const unsigned char* b = cairo_image_surface_get_data(picture);
    const int sa = cairo_image_surface_get_stride(paint), sb = cairo_image_surface_get_stride(picture);
    // Drawn: more than faintly. Apart: drawn in one and (all but) clear in the other. The engine's
    // copy and the picture are drawn by different paths, which round the faintest edge of an
    // antialiased shape or a shadow differently: those pixels count for neither.
    constexpr std::uint32_t kFaint = 8, kClear = 8, kDrawn = 64;
    long drawn = 0, apart = 0;
    for (int y = 0; y < height; ++y) {
        const auto* row_a = reinterpret_cast<const std::uint32_t*>(a + y * sa);
        const auto* row_b = reinterpret_cast<const std::uint32_t*>(b + y * sb);
        const bool same_row = !std::memcmp(row_a, row_b, std::size_t(width) * 4);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t alpha_a = row_a[x] >> 24, alpha_b = row_b[x] >> 24;
            const std::uint32_t most = std::max(alpha_a, alpha_b), least = std::min(alpha_a, alpha_b);
            drawn += most >= kFaint;
            apart += !same_row && most >= kDrawn && least < kClear;
        }
    }
    return apart * 100 <= drawn;
}

}  // namespace vexo::fw
