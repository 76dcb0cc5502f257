// The progress-and-cancel object between long work and its front: consistent progress while
// another thread reports, cancel and commit deciding one way under a race, and a sub-task's
// progress scaled into its range of the parent's.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/Feedback.h"

namespace tessaline {
namespace {

TEST(Feedback, ProgressStaysConsistentWhileAnotherThreadReportsAndCancelStopsIt) {
    Feedback feedback;
    std::mutex mutex;
    std::condition_variable reported;
    std::uint64_t heard = 0;
    feedback.set_progress_listener([&](std::uint64_t done, std::uint64_t) {
        const std::lock_guard lock(mutex);
        heard = done;
        reported.notify_all();
    });
    // Every pair the worker sets has total == 2 * done: a torn read shows as another ratio.
    std::uint64_t last_set = 0;
    std::thread worker([&] {
        for (std::uint64_t i = 1; !feedback.is_cancelled(); ++i) {
            feedback.set_progress(i, 2 * i);
            last_set = i;
        }
    });
    for (int read = 0; read < 10000; ++read) {
        const Feedback::Progress p = feedback.progress();
        ASSERT_EQ(p.total, 2 * p.done) << "read " << read;
    }
    {
        std::unique_lock lock(mutex);
        reported.wait(lock, [&] { return heard >= 100; });
    }
    EXPECT_TRUE(feedback.cancel());
    EXPECT_FALSE(feedback.cancel());  // only the first cancel is the one that stopped it
    worker.join();
    EXPECT_TRUE(feedback.is_cancelled());
    EXPECT_FALSE(feedback.commit());
    EXPECT_FALSE(feedback.is_committed());
    EXPECT_EQ(feedback.progress().done, last_set);
    EXPECT_DOUBLE_EQ(feedback.progress().fraction(), 0.5);
}

TEST(Feedback, CancelAndCommitRacingDecideOneWay) {
    for (int round = 0; round < 200; ++round) {
        Feedback feedback;
        std::mutex mutex;
        std::condition_variable gate;
        bool open = false;
        bool cancelled = false, committed = false;
        const auto at_gate = [&] {
            std::unique_lock lock(mutex);
            gate.wait(lock, [&] { return open; });
        };
        std::thread front([&] {
            at_gate();
            cancelled = feedback.cancel();
        });
        std::thread work([&] {
            at_gate();
            committed = feedback.commit();
        });
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        gate.notify_all();
        front.join();
        work.join();
        ASSERT_NE(cancelled, committed) << "round " << round;
        EXPECT_EQ(feedback.is_cancelled(), cancelled);
        EXPECT_EQ(feedback.is_committed(), committed);
        // Deciding again changes nothing.
        EXPECT_FALSE(feedback.cancel());
        EXPECT_EQ(feedback.commit(), committed);
    }
}

TEST(Feedback, ProgressIsClampedAndUnknownTotalsAreBusy) {
    Feedback feedback;
    std::vector<std::uint64_t> heard;
    feedback.set_progress_listener(
        [&](std::uint64_t done, std::uint64_t) { heard.push_back(done); });
    feedback.set_progress(0, 0);
    EXPECT_EQ(feedback.progress().fraction(), 0.0);
    feedback.advance(7);  // counted while the total is not known
    EXPECT_EQ(feedback.progress().done, 7u);
    feedback.set_progress(3, 4);
    feedback.advance(5);
    EXPECT_EQ(feedback.progress().done, 4u);
    EXPECT_EQ(feedback.progress().fraction(), 1.0);
    EXPECT_EQ(heard, (std::vector<std::uint64_t>{0, 7, 3, 4}));
}

TEST(Feedback, SubTaskProgressFillsItsRangeOfTheParent) {
    constexpr std::uint64_t BIG = std::uint64_t{1} << 62;
    struct Case {
        std::uint64_t begin, end;   // the sub-task's range in the parent's units
        std::uint64_t done, total;  // the sub-task's own report
        std::uint64_t parent_done;  // where the parent then stands (total 100)
    };
    const Case cases[] = {
        {20, 60, 0, 8, 20},         {20, 60, 4, 8, 40}, {20, 60, 8, 8, 60},
        {20, 60, 9, 8, 60},          // beyond its total: the end of its range, not past it
        {20, 60, 5, 0, 20},          // its total not known yet: the start of its range
        {0, 100, 1, 3, 33},          // rounded down, never ahead of the work
        {0, 100, BIG, 2 * BIG, 50},  // sample counts whose product overflows 64 bits
        {60, 20, 1, 1, 60},          // an empty range
    };
    for (const Case& c : cases) {
        Feedback parent;
        parent.set_progress(0, 100);
        Feedback sub(parent, c.begin, c.end);
        sub.set_progress(c.done, c.total);
        EXPECT_EQ(parent.progress().done, c.parent_done)
            << c.begin << "-" << c.end << ": " << c.done << " of " << c.total;
        EXPECT_EQ(parent.progress().total, 100u);
    }
}

TEST(Feedback, SubTasksShareTheParentsCancelAndTellItTheirStatus) {
    Feedback parent;
    std::vector<std::string> statuses;
    parent.set_status_listener([&](const std::string& text) { statuses.push_back(text); });
    parent.set_progress(0, 10);
    Feedback outer(parent, 0, 10);
    outer.set_progress(0, 10);
    Feedback inner(outer, 5, 10);  // the second half of the whole run
    inner.set_status("fitting");
    inner.set_progress(1, 2);
    EXPECT_EQ(parent.progress().done, 7u);  // 5 + half of 5, rounded down
    EXPECT_EQ(statuses, (std::vector<std::string>{"fitting"}));
    EXPECT_EQ(parent.status(), "fitting");

    EXPECT_TRUE(parent.cancel());
    EXPECT_TRUE(inner.is_cancelled());
    EXPECT_FALSE(inner.commit());

    Feedback committed;
    Feedback step(committed, 0, 1);
    EXPECT_TRUE(step.commit());
    EXPECT_FALSE(committed.cancel());  // the front's Cancel comes too late
    EXPECT_TRUE(committed.is_committed());
}

}  // namespace
}  // namespace tessaline
