// The export's control: its cancel state moves once, and its progress reports are thinned to what
// the page needs — phase changes and the final 1.0 at once, other changes at most every 100 ms.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vexo/src/media/video_export.h"

namespace vexo::media {
namespace {

using std::chrono::milliseconds;
using Phase = VideoExportPhase;
// Serves as an input value and as the marker in Step::emitted. NaN compares unequal to itself, so
// the checks below look for it with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Step {
    int after_ms;  // time passed since the previous step
    Phase phase;
    bool has_progress;
    double value;
    std::optional<double> emitted;  // the value passed on (NaN: passed on without a value); none: dropped
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

// Times in a case add up from one step to the next, and a dropped report does not restart the 100
// ms wait: in the second case 50 + 60 = 110 ms have passed since 0.30 went out, so 0.31 goes. In
// the clamping case -0.2 counts as 0.0; it is dropped 11 ms after the first emission and passes
// 200 ms later, while 1.7 counts as 1.0 and passes after only 1 ms.
TEST(VideoExportProgress, ReportsAreThinnedToWhatChanged) {
    const std::vector<Case> cases = {
        {"the first report always goes, without a value too",
         {{0, Phase::preparing, false, 0, kNaN}, {1, Phase::preparing, true, 0, std::nullopt},
          {100, Phase::preparing, true, 0.5, 0.5}}},
        {"a change within 100 ms waits; 110 ms after the last emission it goes",
         {{0, Phase::rendering, true, 0.30, 0.30}, {50, Phase::rendering, true, 0.31, std::nullopt},
          {60, Phase::rendering, true, 0.31, 0.31}}},
        {"progress never goes back within a phase",
         {{0, Phase::rendering, true, 0.6, 0.6}, {200, Phase::rendering, true, 0.4, std::nullopt},
          {200, Phase::rendering, true, 0.6, std::nullopt}}},
        {"an earlier phase is dropped, a later one goes at once",
         {{0, Phase::rendering, true, 0.2, 0.2}, {200, Phase::preparing, true, 0.9, std::nullopt},
          {1, Phase::saving, false, 0, kNaN}, {200, Phase::saving, false, 0, std::nullopt}}},
        {"1.0 goes at once, but only once",
         {{0, Phase::rendering, true, 0.5, 0.5}, {10, Phase::rendering, true, 1.0, 1.0},
          {200, Phase::rendering, true, 1.0, std::nullopt}}},
        {"non-finite values are no progress; values are clamped",
         {{0, Phase::rendering, true, kNaN, kNaN}, {10, Phase::rendering, true, kInf, std::nullopt},
          {1, Phase::rendering, true, -0.2, std::nullopt}, {200, Phase::rendering, true, -0.2, 0.0},
          {1, Phase::rendering, true, 1.7, 1.0}}},
        {"a value after a valueless emission of the same phase is a change",
         {{0, Phase::preparing, false, 0, kNaN}, {150, Phase::preparing, true, 0, 0.0}}},
    };
    for (const Case& c : cases) {
        // A clock that moves only by after_ms, so the intervals are exact however slowly the test
        // runs.
        auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        std::vector<VideoExportProgress> out;
        // The control reads `now` by reference through the second callback, so advancing the
        // variable is enough to move its time. Each case has a fresh control, with no phase or
        // value carried over.
        VideoExportControl control([&](const VideoExportProgress& p) { out.push_back(p); }, [&] { return now; });
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            now += milliseconds(s.after_ms);
            const std::size_t before = out.size();
            report_video_export_progress(control, s.phase, s.has_progress, s.value);
            // Only an empty optional means dropped. NaN is a held value, so a report expected
            // without a value goes on to the checks below.
            if (!s.emitted) {
                EXPECT_EQ(out.size(), before) << c.name << ", step " << i;
                continue;
            }
            // This must stop the test on failure, because back() on an empty vector is undefined.
            ASSERT_EQ(out.size(), before + 1) << c.name << ", step " << i;
            EXPECT_EQ(out.back().phase, s.phase) << c.name << ", step " << i;
            EXPECT_EQ(out.back().has_progress, !std::isnan(*s.emitted)) << c.name << ", step " << i;
            if (!std::isnan(*s.emitted)) EXPECT_EQ(out.back().value, *s.emitted) << c.name << ", step " << i;
        }
    }
}

// `emitted` counts for both controls: the cancelled one adds its first report only, the committed
// one adds its single report, which makes 2.
TEST(VideoExportProgress, CancelAndCommitHaveOneWinner) {
    int emitted = 0;
    VideoExportControl cancelled([&](const VideoExportProgress&) { ++emitted; });
    report_video_export_progress(cancelled, Phase::preparing, false, 0);
    EXPECT_TRUE(cancelled.request_cancel());
    EXPECT_TRUE(cancelled.request_cancel());  // asked again: still cancelled
    EXPECT_TRUE(cancelled.cancel_requested());
    EXPECT_FALSE(cancelled.commit());
    report_video_export_progress(cancelled, Phase::saving, false, 0);  // silenced for good
    EXPECT_EQ(emitted, 1);

    VideoExportControl committed([&](const VideoExportProgress&) { ++emitted; });
    EXPECT_TRUE(committed.commit());
    EXPECT_FALSE(committed.request_cancel());
    EXPECT_FALSE(committed.cancel_requested());
    // A second commit is refused, unlike a second cancel, which is still answered with true.
    EXPECT_FALSE(committed.commit());
    report_video_export_progress(committed, Phase::saving, false, 0);  // a committed export still reports
    EXPECT_EQ(emitted, 2);
}

}  // namespace
}  // namespace vexo::media
