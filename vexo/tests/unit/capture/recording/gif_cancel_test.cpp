#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "vexo/src/capture/gif_cancel.h"

namespace vexo::gif {
namespace {

using S = GifCancelState;
using E = GifCancelEvent;

struct Step {
    E event;
    std::optional<S> want;  // none: refused
};

// Whole runs of a conversion's cancel: the state each event leads to, or its refusal, which leaves
// the state as it was.
TEST(GifCancel, WalksOfWholeConversions) {
    const struct {
        const char* name;
        std::vector<Step> steps;
    } walks[] = {
        {"saved", {{E::commit, S::committed}, {E::cancel, std::nullopt}, {E::commit, std::nullopt}}},
        {"cancelled before the save",
         {{E::cancel, S::cancel_requested}, {E::cancel, S::cancel_requested}, {E::commit, std::nullopt}}},
        {"cancelled twice, then the job ends", {{E::cancel, S::cancel_requested}, {E::commit, std::nullopt},
                                                {E::cancel, S::cancel_requested}}},
    };
    for (const auto& walk : walks) {
        CancelFlag flag = new_cancel_flag();
        EXPECT_EQ(flag->load(), S::running);
        for (std::size_t i = 0; i < walk.steps.size(); ++i) {
            const Step& step = walk.steps[i];
            const S before = flag->load();
            SCOPED_TRACE(testing::Message() << walk.name << ", step " << i << ": " << gif_cancel_event_name(step.event)
                                            << " in " << gif_cancel_state_name(before));
            EXPECT_EQ(gif_cancel_after(before, step.event), step.want);
            EXPECT_EQ(move_gif_cancel(*flag, step.event), step.want.has_value());
            EXPECT_EQ(flag->load(), step.want.value_or(before));
        }
    }
}

// A cancel and the job's commit at the same moment: exactly one of them is taken, and the flag
// holds what that one left.
TEST(GifCancel, ACancelAndACommitAtOnceTakeExactlyOne) {
    for (int round = 0; round < 500; ++round) {
        CancelFlag flag = new_cancel_flag();
        std::atomic<bool> go{false};
        bool cancelled = false, committed = false;
        std::thread canceller([&] {
            while (!go.load()) std::this_thread::yield();
            cancelled = move_gif_cancel(*flag, E::cancel);
        });
        std::thread committer([&] {
            while (!go.load()) std::this_thread::yield();
            committed = move_gif_cancel(*flag, E::commit);
        });
        go.store(true);
        canceller.join();
        committer.join();
        ASSERT_NE(cancelled, committed) << "round " << round;
        EXPECT_EQ(flag->load(), committed ? S::committed : S::cancel_requested) << "round " << round;
    }
}

}  // namespace
}  // namespace vexo::gif
