// The recording session as the pages see it: the five flags its phase gives, the elapsed time on
// the monotonic clock, the recording shortcuts' generation as the phases pass, and the order of
// the save jobs sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexo/src/capture/recording_state.h"
#include "vexo/src/page/events.h"
#include "vexo/src/shortcuts/shortcut_bindings.h"
#include "vexo/tests/unit/library/harness.h"

namespace vexo {
namespace {

using test::TempDir;

// The input is neither in date order nor in id order, so a function that passes it through fails.
// Job c comes first on its later created_at; a and b share one, so the id decides and a goes ahead
// of b.
TEST(Events, SaveJobsNewestFirstThenById) {
    auto job = [](std::string id, std::string created) {
        records::RecordingSaveJob j;
        j.id = std::move(id);
        j.created_at = std::move(created);
        return j;
    };
    auto ordered = events::ordered_save_jobs({job("b", "2026-01-01T00:00:00Z"), job("c", "2026-01-02T00:00:00Z"),
                                              job("a", "2026-01-01T00:00:00Z")});
    std::vector<std::string> ids;
    for (const auto& j : ordered) ids.push_back(j.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
}

TEST(Events, RecordingStateMovesTheRecordingGenerationWhenShortcutsStartOrStopActing) {
    TempDir dir;
    test::LibraryApp app(dir.path);
    // The bindings are handed to the app before anything looks them up, because the next line
    // dereferences the lookup's result unchecked. The reference stays valid for the whole test and
    // shows what the calls below change.
    app.app().manage<shortcuts::ShortcutBindings>();
    auto& bindings = *app.app().state<shortcuts::ShortcutBindings>();
    RecordingSession s;
    struct Step {
        const char* what;
        RecordingPhase phase;
        bool active;
        std::uint64_t generation;
    };
    // The order of the rows matters, as the generation carries over from row to row. It moves on a
    // change of active and not on each phase: starting leaves it at 0, recording turns the
    // shortcuts on and makes it 1, the next three phases keep them on, and finalizing turns them
    // off and makes it 2.
    const Step steps[] = {
        {"starting", RecordingPhase::starting, false, 0},
        {"recording", RecordingPhase::recording, true, 1},
        {"pausing", RecordingPhase::pausing, true, 1},
        {"paused", RecordingPhase::paused, true, 1},
        {"resuming", RecordingPhase::resuming, true, 1},
        {"finalizing", RecordingPhase::finalizing, false, 2},
    };
    for (const auto& step : steps) {
        s.phase = step.phase;
        shortcuts::set_recording_shortcuts_active(app.app(), recording_shortcuts_wanted(s));
        events::emit_recording_state(app.app(), recording_state_of(s));
        EXPECT_EQ(bindings.recording_shortcuts_active.load(), step.active) << step.what;
        EXPECT_EQ(bindings.recording_generation.load(), step.generation) << step.what;
    }
    shortcuts::set_recording_shortcuts_active(app.app(), recording_shortcuts_wanted(std::nullopt));
    events::emit_recording_state(app.app(), records::RecordingState{});
    EXPECT_EQ(bindings.recording_generation.load(), 2u) << "no session: still inactive";
    // The log is read under its mutex, and last refers into it, so the lock is held to the end of
    // the test. The last entry is the state emitted just above.
    std::lock_guard lock(app.app().impl()->events_mutex);
    const auto& last = app.app().impl()->event_log.back();
    // Only this run of the event's text is compared, so other fields may stand around it. A
    // default state must send each flag as false and zero elapsed time, not leave them out.
    EXPECT_NE(last.find(R"("isStarting":false,"isRecording":false,"isPaused":false,"isTransitioning":false,"isFinalizing":false,"elapsed":0.0,"elapsedLabel":"00:00")"),
              std::string::npos) << last;
}

TEST(RecordingSession, ThePagesFiveFlagsFollowFromThePhase) {
    struct Case {
        RecordingPhase phase;
        bool starting, recording, paused, transitioning, finalizing;
    };
    // The phases in motion differ: pausing sets transitioning alone, while resuming keeps paused
    // set beside it.
    const Case cases[] = {
        {RecordingPhase::starting, true, false, false, false, false},
        {RecordingPhase::recording, false, true, false, false, false},
        {RecordingPhase::pausing, false, false, false, true, false},
        {RecordingPhase::paused, false, false, true, false, false},
        {RecordingPhase::resuming, false, false, true, true, false},
        {RecordingPhase::finalizing, false, false, false, false, true},
    };
    for (const auto& c : cases) {
        RecordingSession s;
        s.phase = c.phase;
        const records::RecordingState wire = recording_state_of(s);
        const std::string what(recording_phase_name(c.phase));
        EXPECT_EQ(wire.is_starting, c.starting) << what;
        EXPECT_EQ(wire.is_recording, c.recording) << what;
        EXPECT_EQ(wire.is_paused, c.paused) << what;
        EXPECT_EQ(wire.is_transitioning, c.transitioning) << what;
        EXPECT_EQ(wire.is_finalizing, c.finalizing) << what;
    }
}

TEST(RecordingSession, ElapsedAddsTheRunningSectionOnTheMonotonicClock) {
    RecordingSession s;
    // With running_since unset, no section is running and the accumulated seconds are the whole
    // answer.
    s.accumulated_seconds = 12.5;
    EXPECT_DOUBLE_EQ(recording_elapsed(s), 12.5);
    // The running section adds about 2 seconds to 12.5. The tolerance covers the time that passes
    // between this reading of the clock and the one in recording_elapsed.
    s.running_since = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    EXPECT_NEAR(recording_elapsed(s), 14.5, 0.5);
    // Simply adding the difference would give 12.5 - 60 = -47.5. The negative part counts as zero,
    // so the result is exact and needs no tolerance.
    s.running_since = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    EXPECT_DOUBLE_EQ(recording_elapsed(s), 12.5) << "a clock reading earlier than the start adds nothing";
}

}  // namespace
}  // namespace vexo
