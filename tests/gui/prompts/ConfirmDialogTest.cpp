// The overwrite question: only "Overwrite" answers yes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "gui/prompts/ConfirmDialog.h"
#include "gui/prompts/QtUserPrompts.h"

namespace tessaline {
namespace {

TEST(ConfirmDialogTest, EveryWayOfClosingSetsTheFlag) {
    enum class Answer { Overwrite, Cancel, CloseButton, Escape };
    const struct {
        Answer answer;
        bool flag_before;
        bool flag_after;
    } cases[] = {
        {Answer::Overwrite, false, true},
        {Answer::Cancel, true, false},
        {Answer::CloseButton, true, false},
        {Answer::Escape, true, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(static_cast<int>(row.answer));
        bool overwrite_flag = row.flag_before;
        ConfirmDialog dialog(nullptr, overwrite_flag, "The folder exists. Overwrite it?");
        EXPECT_EQ(dialog.windowTitle(), "User Confirmation");
        dialog.show();
        switch (row.answer) {
            case Answer::Overwrite:
                dialog.overwrite_button()->click();
                break;
            case Answer::Cancel:
                dialog.cancel_button()->click();
                break;
            case Answer::CloseButton:
                dialog.close();
                break;
            case Answer::Escape:
                dialog.reject();
                break;
        }
        EXPECT_EQ(overwrite_flag, row.flag_after);
        EXPECT_FALSE(dialog.isVisible());
    }
}

// Item: the "User Confirmation" dialog opens off-screen. Left of and below the main window's
// corner, moved the least to lie whole on the screen.
TEST(ConfirmDialogTest, ConfirmationDialogStaysOnTheScreen) {
    const QRect screen(0, 0, 1024, 640);
    const QSize size(300, 120);
    const struct {
        QPoint wanted, placed;
    } cases[] = {
        {{400, 200}, {400, 200}},  // fits: the rule as it is
        {{-100, 100}, {0, 100}},   // main window at the left edge
        {{900, 600}, {724, 520}},  // past the right and bottom edges
        {{-50, -20}, {0, 0}},      // above and left
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ConfirmDialog::placed_on_screen(row.wanted, size, screen), row.placed)
            << row.wanted.x() << "," << row.wanted.y();
    }
    // Larger than the screen: the top-left corner stays reachable.
    EXPECT_EQ(ConfirmDialog::placed_on_screen({-100, 100}, {2000, 900}, screen), QPoint(0, 0));

    // The real dialog over a main window at the screen's left edge.
    QWidget main_window;
    main_window.resize(600, 400);
    main_window.move(main_window.screen()->availableGeometry().topLeft());
    main_window.show();
    bool flag = false;
    ConfirmDialog dialog(&main_window, flag, "The folder exists. Overwrite it?");
    const QRect available = main_window.screen()->availableGeometry();
    EXPECT_GE(dialog.pos().x(), available.left());
    EXPECT_GE(dialog.pos().y(), available.top());
    EXPECT_LE(dialog.pos().x() + dialog.sizeHint().width(), available.right() + 1);
}

// Item: Delete and Replace questions default to the safe answer. Return on the question box
// answers No, and on "User Confirmation" it cancels.
TEST(ConfirmDialogTest, QuestionsDefaultToTheSafeAnswer) {
    bool flag = true;
    ConfirmDialog dialog(nullptr, flag, "The folder exists. Overwrite it?");
    EXPECT_TRUE(dialog.cancel_button()->isDefault());
    EXPECT_FALSE(dialog.overwrite_button()->isDefault());
    EXPECT_FALSE(dialog.overwrite_button()->autoDefault());
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(flag);

    // The real message boxes, answered by Return once they are up.
    QtUserPrompts prompts;
    const auto press_return_on_the_box = [] {
        QTimer::singleShot(0, [] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            QTest::keyClick(box, Qt::Key_Return);
        });
    };
    for (const char* title : {"Delete Subset", "Replace Subset", "Delete Filter"}) {
        SCOPED_TRACE(title);
        press_return_on_the_box();
        EXPECT_FALSE(prompts.ask_yes_no(title, "Delete it?"));
    }
    press_return_on_the_box();
    EXPECT_FALSE(prompts.confirm_overwrite("The folder exists. Overwrite it?"));
}

}  // namespace
}  // namespace tessaline
