/*
 * Drives the capture's phase machine through tables of events and compares the phase after each
 * one. Every step goes both through the function that changes a status and through the one that
 * only computes the next phase, and the two must agree with the table. A walk keeps one status
 * from its first step to its last, so each expected phase depends on the steps above it. Message
 * and partial-save flag are compared after a refusal and at the end of the walk.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vexo/src/scroll/scroll_phase.h"
#include "vexo/src/scroll/scroll_stitcher.h"

namespace {

using namespace vexo::core;
using P = ScrollPhase;
using K = ScrollPhaseEvent::Kind;

constexpr std::string_view kLost = "lost";

// The lost message goes with a picture exactly when it is not connected. A picture can be
// unconnected and at the limit at once; the walks expect the limit phase then, not reconnecting.
ScrollPhaseEvent picture(bool connected, bool limit = false) {
    return {K::picture, {true, connected, limit, connected ? std::nullopt : std::optional(kLost)}};
}
// The answer to a pending Done that does not save, putting the capture back where its content
// stands: connected leads to capturing, unconnected to reconnecting, and with any false, before a
// first frame, to starting.
ScrollPhaseEvent answered(bool connected, bool any = true) {
    return {K::answered, {any, connected, false, connected ? std::nullopt : std::optional(kLost)}};
}
// For events without a picture. The flag matters where the walks end on it after stopped or
// save_failed; elsewhere it keeps its default of false.
ScrollPhaseEvent event(K kind, bool can_save_partial = false) {
    return {.kind = kind, .can_save_partial = can_save_partial};
}

struct Step {
    ScrollPhaseEvent event;
    std::optional<P> want;  // none: refused
};

// A walk starts from a fresh status in the starting phase. The message and flag are those left by
// the last event that set them, not necessarily by the last step.
struct Walk {
    const char* name;
    std::vector<Step> steps;
    // Where the walk ends.
    std::optional<std::string_view> message;
    bool can_save_partial;
};

// Whole runs of a capture, step by step: the phase each event leads to, or its refusal, which
// leaves the status as it was.
TEST(ScrollPhase, WalksOfWholeCaptures) {
    // Take the walk where the grabber stops and Done finds nothing: stopped with true gives
    // failed, the refused save_failed with false leaves the flag true, done gives finishing, and
    // nothing returns to failed. It carries false itself, yet the walk ends with the flag true and
    // the stop message, so nothing must keep both. When the grabber stops under a pending Done,
    // saving is still accepted from failed.
    const Walk walks[] = {
        {"saved at the first Done",
         {{picture(true), P::capturing},
          {picture(true), P::capturing},
          {event(K::done), P::finishing},
          {picture(true), std::nullopt},  // Done pending owns the phase
          {event(K::saving), P::saving},
          {event(K::done), std::nullopt},
          {event(K::stopped), std::nullopt},
          {picture(false), std::nullopt}},
         std::nullopt,
         false},
        {"Done while still scrolling, then again",
         {{picture(true), P::capturing},
          {event(K::done), P::finishing},
          {answered(true), P::capturing},
          {answered(true), std::nullopt},
          {event(K::done), P::finishing},
          {event(K::saving), P::saving}},
         std::nullopt,
         false},
        {"lost and found again",
         {{picture(true), P::capturing},
          {picture(false), P::reconnecting},
          {picture(false), P::reconnecting},
          {picture(true), P::capturing},
          {picture(false), P::reconnecting}},
         kLost,
         true},
        {"Done away from the captured content: the capture goes on",
         {{picture(true), P::capturing},
          {picture(false), P::reconnecting},
          {event(K::done), P::finishing},
          {answered(false), P::reconnecting}},
         kLost,
         true},
        {"at the limit, a failed save, then saved",
         {{picture(true), P::capturing},
          {picture(false, true), P::limit},
          {event(K::done), P::finishing},
          {event(K::save_failed, true), std::nullopt},
          {event(K::saving), P::saving},
          {event(K::save_failed, true), P::failed},
          {picture(true), std::nullopt},
          {event(K::done), P::finishing},
          {event(K::saving), P::saving},
          {event(K::save_failed, true), P::failed}},
         kScrollSaveFailed,
         true},
        {"the grabber stops, Done finds nothing",
         {{picture(true), P::capturing},
          {event(K::stopped, true), P::failed},
          {picture(true), std::nullopt},
          {answered(true), std::nullopt},
          {event(K::save_failed, false), std::nullopt},
          {event(K::done), P::finishing},
          {event(K::nothing), P::failed}},
         kScrollStoppedMessage,
         true},
        {"the grabber stops under a pending Done, which saves",
         {{picture(true), P::capturing},
          {event(K::done), P::finishing},
          {event(K::stopped, true), P::failed},
          {event(K::stopped, true), P::failed},
          {event(K::saving), P::saving}},
         kScrollStoppedMessage,
         true},
        {"the grabber stops under a pending Done, which finds nothing",
         {{picture(false), P::reconnecting},
          {event(K::done), P::finishing},
          {event(K::stopped, false), P::failed},
          {event(K::nothing), P::failed},
          {event(K::done), P::finishing}},
         kScrollStoppedMessage,
         false},
        {"Done before the first frame",
         {{event(K::saving), std::nullopt},
          {event(K::save_failed), std::nullopt},
          {answered(true), std::nullopt},
          {event(K::done), P::finishing},
          {event(K::done), std::nullopt},
          {answered(false, false), P::starting},
          {event(K::stopped, false), P::failed}},
         kScrollStoppedMessage,
         false},
    };
    for (const auto& walk : walks) {
        ScrollCaptureStatus s;
        EXPECT_EQ(s.phase, P::starting);
        for (std::size_t i = 0; i < walk.steps.size(); ++i) {
            const Step& step = walk.steps[i];
            // Built before the move, so a failure names the phase in which the event arrived, not
            // the one it led to.
            SCOPED_TRACE(testing::Message() << walk.name << ", step " << i << ": "
                                            << scroll_phase_event_name(step.event.kind) << " in "
                                            << scroll_phase_name(s.phase));
            // The copy must be taken before the move, which changes the status in place; the pure
            // function and the refusal checks need the old values.
            const ScrollCaptureStatus before = s;
            const bool taken = move_scroll_phase(s, step.event);
            EXPECT_EQ(taken, step.want.has_value());
            // An empty result has to match an empty want, so this also checks that both functions
            // refuse the same events.
            EXPECT_EQ(scroll_phase_after(before.phase, step.event), step.want);
            if (step.want) {
                EXPECT_EQ(s.phase, *step.want);
            } else {
                EXPECT_EQ(s.phase, before.phase);
                EXPECT_EQ(s.message, before.message);
                EXPECT_EQ(s.can_save_partial, before.can_save_partial);
            }
        }
        // The step's trace ended with the loop body, so the walk is named again for the final
        // checks.
        SCOPED_TRACE(walk.name);
        EXPECT_EQ(s.message, walk.message);
        EXPECT_EQ(s.can_save_partial, walk.can_save_partial);
    }
}

TEST(ScrollPhase, NamesAreWhatThePanelReads) {
    // Compared as exact text: the walks compare phases and use the names just in their traces, so
    // a changed string would pass there unnoticed.
    const std::pair<P, std::string_view> names[] = {
        {P::starting, "starting"},   {P::capturing, "capturing"}, {P::reconnecting, "reconnecting"},
        {P::limit, "limit"},         {P::finishing, "finishing"}, {P::saving, "saving"},
        {P::failed, "failed"},
    };
    for (const auto& [phase, name] : names) EXPECT_EQ(scroll_phase_name(phase), name);
}

}  // namespace
