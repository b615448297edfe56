// The window veil's lifecycle on its own: whole runs of a window's events, the state each leads
// to, or its refusal, which leaves the state as it was.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "framework/window_veil.h"

namespace {

using vexo::fw::covers;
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

}  // namespace
