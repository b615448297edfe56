// The recording's moves over a context of its own: begin, pause, resume and stop in every phase
// they refuse, the stop of a session still starting, a start whose section cannot begin, and the
// races a second request runs while the first hands over. The library is a temporary one; the
// shell and the recording's windows are ports that write down what they were asked, and what the
// moves send the main thread waits in a queue until the test runs it. No application is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vexo/src/capture/recording_context.h"
#include "vexo/src/capture/recording_flow.h"
#include "vexo/tests/support/temp_library.h"

namespace vexo::recording_flow {
namespace {

// What the shell, the shortcuts, the error log and the recording's windows were told, each in its
// own order, and the steps posted to the main thread, not yet run.
struct Told {
    std::mutex mutex;
    std::vector<std::string> shell, tray, shortcuts, windows;
    std::function<void()> on_hide_toast;
    std::deque<std::function<void()>> main;

    void add(std::vector<std::string>& to, std::string what) {
        std::lock_guard lock(mutex);
        to.push_back(std::move(what));
    }
    // Runs what was posted to the main thread, and what those steps post, in order.
    void run_main() {
        for (;;) {
            std::function<void()> step;
            {
                std::lock_guard lock(mutex);
                if (main.empty()) return;
                step = std::move(main.front());
                main.pop_front();
            }
            step();
        }
    }
};

ShellPort recording_port(Told& told) {
    return ShellPort{
        .show_library_window = [&told](std::string_view reason) -> Result<void, std::string> {
            told.add(told.shell, "library:" + std::string(reason));
            return {};
        },
        .library_window_focused = [] { return false; },
        .show_toast = [&told](std::string_view title, std::string_view, const std::optional<fw::Monitor>&) {
            told.add(told.shell, "toast:" + std::string(title));
        },
        .show_completion_preview = [&told](const events::CompletionPreview& card, const std::optional<fw::Monitor>&) {
            told.add(told.shell, "card:" + card.phase + ":" + card.title);
        },
        .hide_toast = [&told]() -> Result<void, std::string> {
            told.add(told.shell, "hide-toast");
            if (told.on_hide_toast) std::exchange(told.on_hide_toast, {})();
            return {};
        },
        .open_confirm_window = [](const ConfirmWindowRequest&) -> Result<void, std::string> { return {}; },
        .report_capture_failure = [&told](std::string message) { told.add(told.shell, "capture-failure:" + message); },
        .set_tray_recording_items = [&told](bool on) { told.add(told.tray, on ? "on" : "off"); },
        .relabel_tray = [](std::string_view) -> Result<void, std::string> { return {}; },
    };
}

RecordingWindows recording_windows(Told& told, const ShellPort& port) {
    return RecordingWindows{
        .monitor_of = [](std::string_view) { return std::optional<platform::MonitorInfo>(); },
        .open_countdown = [&told](const std::vector<std::string>&, const platform::OverlayGeometry&, const records::RectDto&,
                                  const records::Uuid&) -> Result<void, std::string> {
            told.add(told.windows, "countdown");
            return {};
        },
        .close = [&told](const std::vector<std::string>& labels) {
            for (const auto& label : labels) told.add(told.windows, "close:" + label);
        },
        // As the program's: the countdown goes, then the toast.
        .clear_for_recording = [&told, &port]() -> Result<void, std::string> {
            told.add(told.windows, "clear");
            return port.hide_toast();
        },
        .open_controls = [&told](const RecordingDetail&, const records::Uuid&) { told.add(told.windows, "controls"); },
        .close_recording_windows = [&told] { told.add(told.windows, "close-recording-windows"); },
    };
}

using Strings = std::vector<std::string>;

class RecordingMoves : public ::testing::Test {
protected:
    Told told;
    ShellPort port = recording_port(told);
    test::TempLibrary library;
    RecordingState recordings;
    CaptureState captures;
    PreferencesState preferences{records::AnnotationAppearance{}, records::RecordingOptions{}};
    RecordingContext ctx{
        .state = recordings,
        .library = library.state,
        .captures = captures,
        .preferences = preferences,
        .shell = port,
        .windows = recording_windows(told, port),
        .recording_shortcuts = [this](bool on) { told.add(told.shortcuts, on ? "on" : "off"); },
        .record_error = [this](const std::string& message) { told.add(told.shell, "error:" + message); },
        .release_capture = [](const capture::CaptureSession&) {},
        .on_main =
            [this](std::function<void()> step) {
                std::lock_guard lock(told.mutex);
                told.main.push_back(std::move(step));
            },
        .emit_state = [](const records::RecordingState&) {},
        .emit_save_jobs = [](const std::vector<records::RecordingSaveJob>&, bool) {},
        .import_recording = [](const std::vector<std::filesystem::path>&, bool, const recording_save::GifConversion&,
                               const records::Uuid&) -> Result<recording_save::SavedRecording, recording_save::ImportError> {
            return err(recording_save::ImportError{});
        },
        .runtime = nullptr,
    };
    const records::Uuid id = records::random_uuid();

    // A session in `phase`. Its region is empty, so a section it starts fails at once, before any
    // source or encoder is made.
    void seed(RecordingPhase phase, bool begin_pending = false) {
        RecordingSession session;
        session.id = id;
        session.phase = phase;
        session.detail = std::make_shared<RecordingDetail>();
        session.detail->begin_pending = begin_pending;
        std::lock_guard lock(ctx.state.recording_mutex);
        ctx.state.recording = std::move(session);
    }
    // The session's phase once what the moves sent the main thread has run; none when it ended.
    std::optional<RecordingPhase> settled_phase() {
        told.run_main();
        std::lock_guard lock(ctx.state.recording_mutex);
        if (!ctx.state.recording) return std::nullopt;
        return ctx.state.recording->phase;
    }
    std::size_t save_jobs() {
        std::lock_guard lock(ctx.state.save_jobs_mutex);
        return ctx.state.recording_save_jobs.size();
    }
};

enum class Move { begin, pause, resume, stop };

Result<void, std::string> run(const RecordingContext& ctx, Move move, std::optional<records::Uuid> session) {
    switch (move) {
        case Move::begin: return begin_recording(ctx, session);
        case Move::pause: return pause_recording(ctx, session);
        case Move::resume: return resume_recording(ctx, session);
        case Move::stop: stop_recording(ctx, std::nullopt, session); return {};
    }
    return {};
}

// A move the session's phase does not take changes nothing and tells no one; neither does a move
// meant for another session.
TEST_F(RecordingMoves, AMoveThePhaseDoesNotTakeChangesNothing) {
    enum class Target { any, own, other };
    struct Case {
        const char* name;
        RecordingPhase phase;
        bool begin_pending;
        Move move;
        Target target;
    };
    using P = RecordingPhase;
    const Case cases[] = {
        {"pause while starting", P::starting, false, Move::pause, Target::any},
        {"pause while pausing", P::pausing, false, Move::pause, Target::any},
        {"pause while paused", P::paused, false, Move::pause, Target::own},
        {"pause while resuming", P::resuming, false, Move::pause, Target::any},
        {"pause while finalizing", P::finalizing, false, Move::pause, Target::any},
        {"pause of another session", P::recording, false, Move::pause, Target::other},
        {"resume while recording", P::recording, false, Move::resume, Target::own},
        {"resume while pausing", P::pausing, false, Move::resume, Target::any},
        {"a second resume while the first runs", P::resuming, false, Move::resume, Target::any},
        {"resume of another session", P::paused, false, Move::resume, Target::other},
        {"begin once recording", P::recording, false, Move::begin, Target::own},
        {"a second begin while the first runs", P::starting, true, Move::begin, Target::own},
        {"begin of another session", P::starting, false, Move::begin, Target::other},
        {"stop while pausing", P::pausing, false, Move::stop, Target::any},
        {"stop while resuming", P::resuming, false, Move::stop, Target::any},
        {"stop while finalizing", P::finalizing, false, Move::stop, Target::any},
        {"stop of a session still starting, by its id", P::starting, false, Move::stop, Target::own},
        {"stop of another session", P::recording, false, Move::stop, Target::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed(c.phase, c.begin_pending);
        const std::optional<records::Uuid> target = c.target == Target::any   ? std::nullopt
                                                    : c.target == Target::own ? std::optional(id)
                                                                              : std::optional(records::random_uuid());
        EXPECT_TRUE(run(ctx, c.move, target).ok());
        EXPECT_EQ(settled_phase(), c.phase);
        EXPECT_EQ(save_jobs(), 0u);
        std::lock_guard lock(told.mutex);
        EXPECT_EQ(told.shell, Strings{});
        EXPECT_EQ(told.tray, Strings{});
        EXPECT_EQ(told.shortcuts, Strings{});
    }
}

// Moves that end the session without a save: each releases the recording shortcuts and greys the
// tray's items, and tells the shell nothing (a lost section is the answer's error).
TEST_F(RecordingMoves, EndsWithoutASave) {
    struct Case {
        const char* name;
        RecordingPhase phase;
        Move move;
        std::optional<std::string> answer;  // the error, none for success
        Strings tray, shortcuts;
    };
    using P = RecordingPhase;
    const std::string lost = "The active recording session is unavailable.";
    const Case cases[] = {
        {"stop during the countdown", P::starting, Move::stop, std::nullopt, {"off"}, {"off"}},
        {"pause of a session whose section is gone", P::recording, Move::pause, lost, {"on", "off"}, {"on", "off"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.shell.clear(), told.tray.clear(), told.shortcuts.clear();
        seed(c.phase);
        auto answer = run(ctx, c.move, std::nullopt);
        EXPECT_EQ(answer.ok() ? std::nullopt : std::optional(answer.error()), c.answer);
        EXPECT_EQ(settled_phase(), std::nullopt);
        EXPECT_EQ(save_jobs(), 0u);
        std::lock_guard lock(told.mutex);
        EXPECT_EQ(told.shell, Strings{});
        EXPECT_EQ(told.tray, c.tray);
        EXPECT_EQ(told.shortcuts, c.shortcuts);
    }
    EXPECT_FALSE(begin_recording(ctx, std::nullopt).ok()) << "no session at all";
}

// A begin whose section cannot start ends the session and says so once: the failed card and the
// error log, never "Recording Started"; the recording's windows close.
TEST_F(RecordingMoves, ABeginWhoseSectionCannotStartEndsTheSession) {
    seed(RecordingPhase::starting);
    auto answer = begin_recording(ctx, id);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(settled_phase(), std::nullopt);
    const std::string said = user_facing_recording_error(answer.error(), false);
    std::lock_guard lock(told.mutex);
    EXPECT_EQ(told.shell, (Strings{"hide-toast", "error:" + said, "card:failed:" + said}));
    EXPECT_EQ(told.windows, (Strings{"clear", "close-recording-windows"})) << "the countdown went, then every window of it";
    EXPECT_EQ(told.tray, (Strings{"on", "off"}));
    EXPECT_EQ(told.shortcuts, (Strings{"off", "off"}));
}

// A resume whose section cannot start goes back to paused, where the next resume is taken again.
TEST_F(RecordingMoves, AResumeWhoseSectionCannotStartGoesBackToPaused) {
    seed(RecordingPhase::paused);
    auto answer = resume_recording(ctx, id);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(settled_phase(), RecordingPhase::paused);
    {
        std::lock_guard lock(told.mutex);
        EXPECT_EQ(told.shell, (Strings{"error:" + user_facing_recording_error(answer.error(), true)}));
        EXPECT_EQ(told.tray, (Strings{"on", "on"}));
        EXPECT_EQ(told.shortcuts, (Strings{"on", "on"}));
    }
    EXPECT_FALSE(resume_recording(ctx, id).ok()) << "tried again, and failing the same way";
    EXPECT_EQ(settled_phase(), RecordingPhase::paused);
}

// What arrives while a begin hands the screen over (its countdown and toast going away): a stop
// ends the session and the begin then starts nothing; a second begin is refused and the first
// reports its own failure once.
TEST_F(RecordingMoves, RequestsDuringABeginsHandOver) {
    struct Case {
        const char* name;
        std::function<void(const RecordingContext&, const records::Uuid&)> meanwhile;
        bool begin_fails;
        std::size_t cards;
    };
    const Case cases[] = {
        {"stop", [](const RecordingContext& c, const records::Uuid&) { stop_recording(c, std::nullopt, std::nullopt); },
         false, 0},
        {"second begin", [](const RecordingContext& c, const records::Uuid& s) { (void)begin_recording(c, s); }, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.shell.clear(), told.tray.clear(), told.shortcuts.clear();
        seed(RecordingPhase::starting);
        told.on_hide_toast = [&] { c.meanwhile(ctx, id); };
        auto answer = begin_recording(ctx, id);
        EXPECT_EQ(!answer.ok(), c.begin_fails);
        EXPECT_EQ(settled_phase(), std::nullopt);
        std::lock_guard lock(told.mutex);
        EXPECT_EQ(std::count(told.shell.begin(), told.shell.end(), "hide-toast"), 1);
        EXPECT_EQ(std::count_if(told.shell.begin(), told.shell.end(), [](const std::string& s) { return s.starts_with("card:"); }),
                  std::ptrdiff_t(c.cards));
        EXPECT_EQ(std::count(told.shell.begin(), told.shell.end(), "toast:Recording Started"), 0);
        EXPECT_EQ(told.tray.back(), "off");
    }
}

}  // namespace
}  // namespace vexo::recording_flow
