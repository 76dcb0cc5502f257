// The status line's blinking: colour swaps 500 ms apart, count times.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include "gui/app/FlashableLabel.h"

namespace tessaline {
namespace {

TEST(FlashableLabelTest, CountDecidesSwapsAndFinalColours) {
    const struct {
        int count;
        int swaps;
        bool ends_swapped;
    } cases[] = {{6, 6, false}, {1, 1, true}, {2, 2, false}, {3, 3, true}, {0, 1, true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.count);
        FlashableLabel label;
        int swaps = 0;
        label.flash(row.count);
        ++swaps;
        while (label.flashing()) {
            label.continue_flash();
            ++swaps;
        }
        EXPECT_EQ(swaps, row.swaps);
        EXPECT_EQ(label.foreground(), row.ends_swapped ? QColor(Qt::black) : QColor(Qt::white));
        EXPECT_EQ(label.background(), row.ends_swapped ? QColor(Qt::white) : QColor(Qt::black));
        EXPECT_EQ(label.palette().color(QPalette::Window), label.background());
        EXPECT_EQ(label.palette().color(QPalette::WindowText), label.foreground());
    }
}

TEST(FlashableLabelTest, StepsRunFromTheEventLoopEvery500Ms) {
    FlashableLabel label;
    const auto* timer = label.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 500);
    label.flash(2);
    EXPECT_EQ(label.foreground(), QColor(Qt::black));
    EXPECT_TRUE(label.flashing());
    // Each step waits for the timer itself; the long limit only guards against a hang.
    QSignalSpy fired(timer, &QTimer::timeout);
    ASSERT_TRUE(fired.wait(120000));
    EXPECT_FALSE(label.flashing());
    EXPECT_EQ(label.foreground(), QColor(Qt::white));
    EXPECT_EQ(label.background(), QColor(Qt::black));
    EXPECT_FALSE(timer->isActive());
}

}  // namespace
}  // namespace tessaline
