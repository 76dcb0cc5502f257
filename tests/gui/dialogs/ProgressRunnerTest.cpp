// The cancellable runner's dialog follows the work's Feedback, and its Cancel cancels the work
// until the work has committed.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <condition_variable>
#include <mutex>

#include "core/common/Feedback.h"
#include "gui/dialogs/ProgressRunner.h"

namespace tessaline {
namespace {

TEST(ProgressRunner, TheBarFollowsTheFeedbackAndCancelStopsTheWorkUntilItCommits) {
    for (const bool commit_first : {false, true}) {
        std::mutex mutex;
        std::condition_variable seen;
        bool pressed = false;
        int maximum = -1;
        QString label;
        const auto let_go = [&] {
            {
                const std::lock_guard lock(mutex);
                pressed = true;
            }
            seen.notify_all();
        };
        // Once the bar shows the work's 3 of 10, Cancel is pressed and the work let go on.
        const ScopedProgressDialogHook hook([&](QProgressDialog& dialog) {
            auto* bar = dialog.findChild<QProgressBar*>();
            auto* button = dialog.findChild<QPushButton*>();
            if (!bar || !button) {
                ADD_FAILURE() << "the dialog has no bar or no button";
                return let_go();
            }
            QObject::connect(bar, &QProgressBar::valueChanged, &dialog,
                             [&, bar, button](int value) {
                                 if (value != 3 || maximum >= 0) return;
                                 maximum = bar->maximum();
                                 button->click();
                                 label = dialog.labelText();
                                 let_go();
                             });
        });
        bool stopped = false;
        const bool finished =
            run_with_cancellable_progress(nullptr, "Working", [&](Feedback& work) {
                if (commit_first) {
                    EXPECT_TRUE(work.commit());
                }
                work.set_progress(3, 10);
                std::unique_lock lock(mutex);
                seen.wait(lock, [&] { return pressed; });
                stopped = work.is_cancelled();
            });
        EXPECT_EQ(maximum, 10) << commit_first;
        EXPECT_EQ(finished, commit_first);
        EXPECT_EQ(stopped, !commit_first);
        EXPECT_EQ(label, commit_first ? "Working" : "Cancelling...");
    }
}

}  // namespace
}  // namespace tessaline
