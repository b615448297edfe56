// The capture start's phase and the waiting overlay's, walked through whole sequences of events:
// each step's answer and the phase after it, a refused event changing nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vexo/src/capture/capture_start.h"
#include "vexo/src/capture/overlay_standby.h"

namespace vexo {
namespace {

using capture_start::CaptureStartEvent;
using capture_start::CaptureStartPhase;

// One row of a walk: the event sent, the answer expected from move_capture_start, and the phase
// expected afterwards. Where `taken` is false, `after` repeats the phase of the row before, so a
// refusal that still moved the phase fails the test.
struct StartStep {
    CaptureStartEvent event;
    bool taken;
    CaptureStartPhase after;
};

// Two claims share the one phase. `request` and `thread_ended` set and clear the requested half,
// `begin` and `end` the starting half, and `requested_starting` means both are held. The halves
// may be let go in either order: from `requested_starting`, `end` leads to `requested` and
// `thread_ended` leads to `starting`.
TEST(CaptureStartPhase, WalksOfTriggersStartsAndAccessRequests) {
    using E = CaptureStartEvent;
    using P = CaptureStartPhase;
    struct Walk {
        const char* name;
        std::vector<StartStep> steps;
    };
    const Walk walks[] = {
        {"a shortcut's start thread runs its flow",
         {{E::request, true, P::requested}, {E::begin, true, P::requested_starting}, {E::end, true, P::requested},
          {E::thread_ended, true, P::idle}}},
        {"requests while a thread is asked for are one",
         {{E::request, true, P::requested}, {E::request, false, P::requested}, {E::begin, true, P::requested_starting},
          {E::request, false, P::requested_starting}, {E::end, true, P::requested}, {E::thread_ended, true, P::idle},
          {E::request, true, P::requested}}},
        {"a thread that was never made lets its claim go",
         {{E::request, true, P::requested}, {E::thread_ended, true, P::idle}, {E::thread_ended, false, P::idle}}},
        {"a second start is refused while one holds it",
         {{E::begin, true, P::starting}, {E::begin, false, P::starting}, {E::end, true, P::idle},
          {E::end, false, P::idle}, {E::begin, true, P::starting}}},
        {"a shortcut during a page's start: its thread's flow is refused and it ends first",
         {{E::begin, true, P::starting}, {E::request, true, P::requested_starting},
          {E::begin, false, P::requested_starting}, {E::thread_ended, true, P::starting}, {E::end, true, P::idle}}},
        {"an access request while a thread is asked for",
         {{E::request, true, P::requested}, {E::begin, true, P::requested_starting},
          {E::begin, false, P::requested_starting}, {E::end, true, P::requested}, {E::thread_ended, true, P::idle}}},
    };
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.name);
        // Each walk gets its own phase from idle, while the steps inside a walk build on one
        // another. The checks below are EXPECTs, so the walk goes on after a mismatch and later
        // failures may only follow from the first.
        std::atomic<P> phase{P::idle};
        for (std::size_t i = 0; i < walk.steps.size(); ++i) {
            const auto& step = walk.steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + ": " + std::string(capture_start::capture_start_event_name(step.event)));
            EXPECT_EQ(capture_start::move_capture_start(phase, step.event), step.taken);
            EXPECT_EQ(phase.load(), step.after) << capture_start::capture_start_phase_name(phase.load());
        }
    }
}

// The guard ends its thread's claim when dropped, moved or not; one begin of many racing wins.
TEST(CaptureStartPhase, TheGuardEndsItsClaimAndOneOfManyBeginsWins) {
    std::atomic<CaptureStartPhase> phase{CaptureStartPhase::idle};
    // The guard takes no claim itself in this test; the request is made first so that there is one
    // for it to end.
    ASSERT_TRUE(capture_start::move_capture_start(phase, CaptureStartEvent::request));
    {
        // Both objects die at the closing brace, `moved` first. The start begun in this scope is
        // still held then, so the phase goes from `requested_starting` to `starting`: the guard
        // lets go of the request and leaves the start alone.
        capture_start::CaptureStartGuard guard(phase);
        capture_start::CaptureStartGuard moved(std::move(guard));
        ASSERT_TRUE(capture_start::move_capture_start(phase, CaptureStartEvent::begin));
    }
    EXPECT_EQ(phase.load(), CaptureStartPhase::starting);

    // No other thread exists yet, so the phase can simply be put back to idle for the race.
    phase = CaptureStartPhase::idle;
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Nobody sends `end`, so after one begin has won, the other seven must be refused
            // however the threads interleave. Requests may fall before or after the winning begin;
            // either order finishes in `requested_starting`.
            if (capture_start::move_capture_start(phase, CaptureStartEvent::begin)) ++winners;
            (void)capture_start::move_capture_start(phase, CaptureStartEvent::request);
        });
    // The threads hold references to `phase` and `winners`, so they must be joined before the
    // results are read and before those locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(phase.load(), CaptureStartPhase::requested_starting);
}

using capture::StandbyEvent;
using capture::StandbyPhase;

TEST(OverlayStandbyPhase, WalksOfBuildsTakesCrashesAndReleases) {
    using E = StandbyEvent;
    using P = StandbyPhase;
    struct Step {
        E event;
        bool taken;
        P after;
        // Rows that leave this out demand that no token is held. In the tables it is named just
        // for the `taken` and `taken_loading` phases.
        std::optional<std::string> token = std::nullopt;  // held after the step
    };
    struct Walk {
        const char* name;
        std::vector<Step> steps;
    };
    const std::string t = "capture-token";
    // A crash keeps the token, since the reloaded page must be told of the same capture: `taken`
    // falls back to `taken_loading` and `ready` brings it to `taken` again. Destruction clears it.
    // A late `destroyed` that arrives while a new build is due is accepted but leaves the phase at
    // `due`, so the new build is not lost.
    const Walk walks[] = {
        {"built, listening, taken, gone, due again",
         {{E::schedule, true, P::due}, {E::schedule, false, P::due}, {E::built, true, P::loading},
          {E::ready, true, P::listening}, {E::take, true, P::taken, t}, {E::take, false, P::taken, t},
          {E::destroyed, true, P::absent}, {E::schedule, true, P::due}}},
        {"taken while its page loads, told once it listens",
         {{E::schedule, true, P::due}, {E::built, true, P::loading}, {E::take, true, P::taken_loading, t},
          {E::ready, true, P::taken, t}}},
        {"a crash during its capture: the reloaded page is told again",
         {{E::schedule, true, P::due}, {E::built, true, P::loading}, {E::ready, true, P::listening},
          {E::take, true, P::taken, t}, {E::crashed, true, P::taken_loading, t}, {E::ready, true, P::taken, t}}},
        {"a crash before any capture",
         {{E::schedule, true, P::due}, {E::built, true, P::loading}, {E::ready, true, P::listening},
          {E::crashed, true, P::loading}, {E::ready, true, P::listening}}},
        {"a build that finds nothing to do",
         {{E::schedule, true, P::due}, {E::not_built, true, P::absent}, {E::ready, false, P::absent},
          {E::take, false, P::absent}, {E::built, false, P::absent}}},
        {"released unused: its destruction makes none",
         {{E::schedule, true, P::due}, {E::built, true, P::loading}, {E::ready, true, P::listening},
          {E::release, true, P::releasing}, {E::take, false, P::releasing}, {E::ready, false, P::releasing},
          {E::schedule, false, P::releasing}, {E::destroyed, true, P::absent}}},
        {"a taken overlay is not released",
         {{E::schedule, true, P::due}, {E::built, true, P::loading}, {E::take, true, P::taken_loading, t},
          {E::release, false, P::taken_loading, t}}},
        {"a failed release, and the window it left going while a build is due",
         {{E::schedule, true, P::due}, {E::built, true, P::loading}, {E::release, true, P::releasing},
          {E::release_failed, true, P::absent}, {E::schedule, true, P::due}, {E::destroyed, true, P::due},
          {E::built, true, P::loading}}},
        {"stopped: nothing is made again",
         {{E::schedule, true, P::due}, {E::built, true, P::loading}, {E::stop, true, P::stopped},
          {E::destroyed, false, P::stopped}, {E::schedule, false, P::stopped}, {E::built, false, P::stopped}}},
    };
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.name);
        capture::OverlayStandby standby;
        // Counts the accepted `built` events, which is what the generation must equal. The
        // failed-release walk builds twice and ends at 2; a `built` refused in `absent` or
        // `stopped` adds nothing.
        unsigned builds = 0;
        for (std::size_t i = 0; i < walk.steps.size(); ++i) {
            const auto& step = walk.steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + ": " + std::string(capture::standby_event_name(step.event)));
            // The move changes `standby` in place, so the old phase has to be read first.
            const StandbyPhase was = standby.phase;
            // The answer is the phase that was left, or nothing for a refusal. Comparing phases
            // alone could not tell the two apart, as `destroyed` in `due` is taken without a
            // change. The token is handed over with every event, so the token check below also
            // shows that events other than `take` do not store it.
            const auto left = capture::move_overlay_standby(standby, step.event, t);
            EXPECT_EQ(left.has_value(), step.taken);
            if (left) EXPECT_EQ(*left, was);
            // Must come before the generation check, which expects the new number right after the
            // accepted build.
            if (left && step.event == E::built) ++builds;
            EXPECT_EQ(standby.phase, step.after) << capture::standby_phase_name(standby.phase);
            EXPECT_EQ(standby.token, step.token);
            EXPECT_EQ(standby.generation, builds) << "an idle timer knows only its own build";
        }
    }
}

}  // namespace
}  // namespace vexo
