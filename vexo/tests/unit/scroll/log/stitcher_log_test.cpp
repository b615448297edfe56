/*
 * Feeds page views to a stitcher, and events to the phase move, while standard error is captured,
 * then checks which text each step logs or that it logs nothing. A test's document, drop count and
 * phase carry over from one step to the next, so an expected line depends on the steps before it
 * and the order of calls matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/base/log.h"
#include "vexo/src/scroll/scroll_stitcher.h"
#include "vexo/tests/support/scroll_scenes.h"

namespace {

using namespace vexo::core;
namespace sc = vexo::scroll_scenes;
using Kind = ScrollFrameOutcome::Kind;

// The logger is configured once per process, before any record is written.
const bool configured = vexo::log::init("vexo_lib::scroll_capture=debug", "never");

struct Capture {
    ScrollImage page = sc::make_page(21, 200, 2000, sc::PageKind::Code);
    ScrollStitcher stitcher = new_scroll_stitcher(200, 150).value();
    ScrollStatusCell status;
    uint64_t sequence = 0;

    // Copies 150 consecutive page rows in one block, so the offset must lie between 0 and 1850 for
    // the 2000-row page. Sequence numbers start at 1 and rise with each frame.
    ScrollFrame frame(int64_t offset, uint64_t drops = 0) {
        ScrollImage v{200, 150, std::vector<uint8_t>(200 * 150 * 4)};
        std::memcpy(v.pixels.data(), page.row(static_cast<uint32_t>(offset)), v.pixels.size());
        ScrollFrame f = sc::to_grabbed(v, 200 * 4, ++sequence, scroll_time_now());
        f.drops = drops;
        return f;
    }
    // The outcome and what was logged while stitching the frame.
    std::pair<Kind, std::string> push(int64_t offset, uint64_t drops = 0) {
        ScrollFrame f = frame(offset, drops);
        // The capture starts after the frame is built and ends before the expectation, so the text
        // holds only what stitching wrote.
        testing::internal::CaptureStderr();
        auto outcome = push_scroll_frame(stitcher, std::move(f), status);
        std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(outcome.ok());
        // A failed push also reads as Unmatched, but the expectation above has by then failed the
        // test.
        return {outcome.ok() ? outcome->kind : Kind::Unmatched, std::move(lines)};
    }
};

bool has(const std::string& lines, const std::string& text) { return lines.find(text) != std::string::npos; }

TEST(ScrollStitcherLog, ImageChangesAndConnectionChangesAreLogged) {
    ASSERT_TRUE(configured);
    Capture c;
    auto [started, started_log] = c.push(0);
    EXPECT_EQ(started, Kind::Started);
    EXPECT_TRUE(has(started_log, "vexo_lib::scroll_capture [scroll] update=Started connected=true size=200x150 origin=0 viewport=0+150"))
        << started_log;

    auto [same, same_log] = c.push(0);
    EXPECT_EQ(same, Kind::Unchanged);
    EXPECT_EQ(same_log, "");

    // The view shows page rows 40 to 189 and the document holds 0 to 149, so 40 rows are new at
    // the bottom: the height becomes 150 + 40 = 190.
    auto [down, down_log] = c.push(40);
    EXPECT_EQ(down, Kind::Extended);
    EXPECT_TRUE(has(down_log, "update=Extended { top: 0, bottom: 40 } connected=true size=200x190 origin=0 viewport=40+150"))
        << down_log;

    // Rows 1500 to 1649 share nothing with the 190 rows held, so the frame cannot be connected.
    auto [lost, lost_log] = c.push(1500);
    EXPECT_EQ(lost, Kind::Unmatched);
    EXPECT_TRUE(has(lost_log, "update=Unmatched connected=false")) << lost_log;
    auto [still, still_log] = c.push(1500);
    EXPECT_EQ(still, Kind::Unmatched);
    EXPECT_EQ(still_log, "") << "no change, no line";
}

TEST(ScrollStitcherLog, QueueDropsAreLoggedWhenTheyChange) {
    Capture c;
    c.push(0);
    auto [first, first_log] = c.push(10, 3);
    EXPECT_TRUE(has(first_log, "[scroll] queue drops=3 frame_age_ms=")) << first_log;
    // The view moves on by 10 rows, which may log an image change, so only the absence of the
    // drops text is checked, not an empty log.
    auto [second, second_log] = c.push(20, 3);
    EXPECT_FALSE(has(second_log, "queue drops")) << second_log;
    auto [third, third_log] = c.push(30, 5);
    EXPECT_TRUE(has(third_log, "[scroll] queue drops=5")) << third_log;
}

using PhaseKind = ScrollPhaseEvent::Kind;

// The status is changed in place, so successive calls walk one capture through its phases. Whether
// the event was taken is dropped here, since the logged text tells it.
std::string logged_move(ScrollCaptureStatus& s, const ScrollPhaseEvent& event) {
    testing::internal::CaptureStderr();
    (void)move_scroll_phase(s, event);
    return testing::internal::GetCapturedStderr();
}

TEST(ScrollPhaseLog, MovesAndRefusalsAreLoggedAndStayingIsNot) {
    ASSERT_TRUE(configured);
    ScrollCaptureStatus s;
    const ScrollPhaseEvent picture{PhaseKind::picture, {true, true, false, std::nullopt}};
    const std::string first = logged_move(s, picture);
    EXPECT_NE(first.find("vexo_lib::scroll_capture [scroll] phase starting -> capturing on picture"), std::string::npos)
        << first;
    // The picture is accepted but leads from capturing to capturing, so nothing is logged.
    EXPECT_EQ(logged_move(s, picture), "");
    const std::string done = logged_move(s, {PhaseKind::done});
    EXPECT_NE(done.find("[scroll] phase capturing -> finishing on done"), std::string::npos) << done;
    // The pending done makes the same picture a refusal, which is logged although the phase stays.
    const std::string refused = logged_move(s, picture);
    EXPECT_NE(refused.find("[scroll] phase finishing refuses picture"), std::string::npos) << refused;
}

}  // namespace
