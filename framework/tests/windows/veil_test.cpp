// The window veil's lifecycle on its own: whole runs of a window's events, the state each leads
// to, or its refusal, which leaves the state as it was.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "framework/window_veil.h"

namespace {

using vexo::fw::covers;
using vexo::fw::draws_as_picture;
using vexo::fw::move_veil;
using vexo::fw::Veil;
using vexo::fw::veil_name;
using E = vexo::fw::VeilEvent;

struct Step {
    E event;
    std::optional<Veil> want;  // none: refused
};

struct Walk {
    const char* name;
    std::vector<Step> steps;
};

TEST(Veil, WalksOfWholeWindowLives) {
    const Walk walks[] = {
        {"shown once its page draws, hidden, shown again",
         {{E::drawn, std::nullopt},  // no picture before the window is mapped
          {E::mapped, Veil::veiled},
          {E::mapped, std::nullopt},
          {E::drawn, Veil::shown},
          {E::drawn, std::nullopt},
          {E::unmapped, Veil::hidden},
          {E::unmapped, std::nullopt},
          {E::mapped, Veil::veiled},
          {E::drawn, Veil::shown}}},
        {"held before it is shown, let go once mapped",
         {{E::held, Veil::hidden_held},
          {E::held, std::nullopt},
          {E::mapped, Veil::veiled_held},
          {E::let_go, Veil::veiled},
          {E::let_go, std::nullopt},
          {E::drawn, Veil::shown}}},
        {"held while it waits; a picture asked for before the hold still shows it",
         {{E::mapped, Veil::veiled}, {E::held, Veil::veiled_held}, {E::drawn, Veil::shown}, {E::let_go, std::nullopt}}},
        {"a hold ends with the window's hiding",
         {{E::mapped, Veil::veiled},
          {E::held, Veil::veiled_held},
          {E::unmapped, Veil::hidden},
          {E::let_go, std::nullopt},
          {E::mapped, Veil::veiled},
          {E::drawn, Veil::shown}}},
        {"let go while hidden: the next map asks for a frame",
         {{E::held, Veil::hidden_held}, {E::let_go, Veil::hidden}, {E::mapped, Veil::veiled}}},
        {"a hold once shown whole is refused and changes nothing",
         {{E::mapped, Veil::veiled}, {E::drawn, Veil::shown}, {E::held, std::nullopt}, {E::unmapped, Veil::hidden},
          {E::mapped, Veil::veiled}}},
        {"kept from the window manager, handed over, then managed",
         {{E::mapped, Veil::veiled},
          {E::drawn_unmanaged, Veil::handing_over},
          {E::held, std::nullopt},
          {E::drawn, std::nullopt},
          {E::mapped, Veil::shown},
          {E::unmapped, Veil::hidden}}},
        {"hidden while being handed over",
         {{E::mapped, Veil::veiled}, {E::drawn_unmanaged, Veil::handing_over}, {E::unmapped, Veil::hidden},
          {E::mapped, Veil::veiled}}},
    };
    for (const Walk& walk : walks) {
        Veil state = Veil::hidden;
        for (std::size_t i = 0; i < walk.steps.size(); ++i) {
            const Step& step = walk.steps[i];
            const Veil before = state;
            const bool taken = move_veil(state, step.event, "test");
            SCOPED_TRACE(testing::Message() << walk.name << ", step " << i << " from " << veil_name(before));
            EXPECT_EQ(taken, step.want.has_value());
            EXPECT_EQ(state, step.want.value_or(before)) << veil_name(state);
        }
    }
}

// The window is cut to a pixel exactly while it waits for its page, mapped or not.
TEST(Veil, CoveredWhileItWaits) {
    for (Veil v : {Veil::hidden, Veil::hidden_held, Veil::veiled, Veil::veiled_held}) EXPECT_TRUE(covers(v)) << veil_name(v);
    for (Veil v : {Veil::handing_over, Veil::shown}) EXPECT_FALSE(covers(v)) << veil_name(v);
}

// The engine's copy of a page against the page's own picture: whole when it draws where the
// picture does, though the page may have moved on a little between the two.
cairo_surface_t* drawing(int width, int height, const std::function<void(cairo_t*)>& draw) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

// A countdown's ring on a clear window: a disc, and around it an arc run down to `remaining`.
std::function<void(cairo_t*)> ring(double remaining, double cx = 200, double cy = 150) {
    return [=](cairo_t* cr) {
        cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
        cairo_arc(cr, cx, cy, 100, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_set_line_width(cr, 8);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_arc(cr, cx, cy, 110, -M_PI / 2, -M_PI / 2 + 2 * M_PI * remaining);
        cairo_stroke(cr);
    };
}

// The same with a faint shadow around it (alpha 2 to 6), as the page's picture has it and the
// engine's copy may round away.
std::function<void(cairo_t*)> shadowed(std::function<void(cairo_t*)> draw) {
    return [=](cairo_t* cr) {
        for (int i = 0; i < 3; ++i) {
            cairo_set_source_rgba(cr, 0, 0, 0, (2 + 2 * i) / 255.0);
            cairo_arc(cr, 200, 150, 130 - 5 * i, 0, 2 * M_PI);
            cairo_arc_negative(cr, 200, 150, 125 - 5 * i, 2 * M_PI, 0);
            cairo_fill(cr);
        }
        draw(cr);
    };
}

std::function<void(cairo_t*)> opaque(double r, double g, double b, int rows = 300) {
    return [=](cairo_t* cr) {
        cairo_set_source_rgb(cr, r, g, b);
        cairo_rectangle(cr, 0, 0, 400, rows);
        cairo_fill(cr);
    };
}

TEST(FirstFrame, TheEnginesCopyJudgedAgainstThePagesPicture) {
    const auto nothing = [](cairo_t*) {};
    struct Case {
        const char* name;
        std::function<void(cairo_t*)> copy, picture;
        std::optional<bool> want;
    };
    const Case cases[] = {
        {"the same", ring(0.9), ring(0.9), true},
        {"an empty copy", nothing, ring(1), false},
        {"an empty copy of an opaque page", nothing, opaque(0.2, 0.3, 0.4), false},
        {"a copy without its last rows", opaque(0.2, 0.3, 0.4, 240), opaque(0.2, 0.3, 0.4), false},
        {"a copy of another colour (what is drawn is not compared)", opaque(0.9, 0.1, 0.1), opaque(0.2, 0.3, 0.4), true},
        {"the ring run down a little further since", ring(1), ring(0.95), true},
        {"the ring's faint shadow rounded away in the copy", ring(1), shadowed(ring(1)), true},
        {"an empty copy of the shadowed ring", nothing, shadowed(ring(1)), false},
        {"the ring elsewhere (another layout)", ring(1, 200, 150), ring(1, 220, 190), false},
        {"nothing drawn in either", nothing, nothing, true},
    };
    for (const Case& c : cases) {
        cairo_surface_t* copy = drawing(400, 300, c.copy);
        cairo_surface_t* picture = drawing(400, 300, c.picture);
        EXPECT_EQ(draws_as_picture(copy, picture), c.want) << c.name;
        cairo_surface_destroy(copy);
        cairo_surface_destroy(picture);
    }
    // Of another size: not judged.
    cairo_surface_t* small = drawing(200, 300, ring(1));
    cairo_surface_t* picture = drawing(400, 300, ring(1));
    EXPECT_EQ(draws_as_picture(small, picture), std::nullopt);
    cairo_surface_destroy(small);
    cairo_surface_destroy(picture);
}

}  // namespace
