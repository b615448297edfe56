// A window's veil as one lifecycle: a window mapped before its page has drawn is cut to one pixel
// and lets the pointer through (the web process draws only for a window with something on screen),
// so that no empty, black or stale frame is ever seen; the program may hold the veil while its page
// gets ready. Each event a state takes gives the next; every move is logged, and an event a state
// does not take is refused (and logged) and changes nothing.
#pragma once

#include <cairo.h>

#include <optional>
#include <string_view>

namespace vexo::fw {

enum class Veil {
    hidden,        // unmapped: the next map waits for a frame drawn after it
    hidden_held,   // unmapped, the program holds the veil: its map asks the page for no frame
    veiled,        // mapped, cut to a pixel, waiting for the page's frame
    veiled_held,   // mapped, cut to a pixel, held by the program
    handing_over,  // drawn, unmapped from outside the window manager to be mapped again as its own
    shown,         // mapped whole
};
std::string_view veil_name(Veil state);

enum class VeilEvent {
    mapped,           // the window was mapped (by the window manager too, once handed over)
    unmapped,         // the window was unmapped (not the hand-over's own unmap)
    held,             // the program holds the veil
    let_go,           // the program lets it go
    drawn,            // the page's frame reached the window, or it drew none in time
    drawn_unmanaged,  // the same for a window kept from the window manager while veiled
};
std::string_view veil_event_name(VeilEvent event);

// The state the event leads to, or none when this state does not take it.
std::optional<Veil> veil_after(Veil state, VeilEvent event);

// Whether the window is cut to a pixel in this state.
bool covers(Veil state);

// Moves the state by the event, logged with the window's label; answers whether it was taken.
bool move_veil(Veil& state, VeilEvent event, std::string_view label);

// Whether the engine's copy of a page (what the toolkit paints of the view) draws where the page's
// picture draws, both in device pixels: an empty copy, one without some rows or one of an earlier
// layout does not. Only where each draws is compared, not how (the engine's copy lays a part drawn
// again over itself, so a translucent part grows more opaque there), nor the faintest pixels (an
// antialiased edge, a shadow), which the two paths round differently; a part that moves between
// the two (a spinner) is let pass: up to one pixel in a hundred of those drawn. A copy of another
// size is not judged (nullopt), nor one that is not 32-bit image data.
std::optional<bool> draws_as_picture(cairo_surface_t* paint, cairo_surface_t* picture);

}  // namespace vexo::fw
