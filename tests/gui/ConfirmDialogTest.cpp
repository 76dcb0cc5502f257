// The overwrite question: only "Overwrite" answers yes.
#include <gtest/gtest.h>

#include <QPushButton>

#include "gui/prompts/ConfirmDialog.h"

namespace tessaline {
namespace {

TEST(ConfirmDialogTest, EveryWayOfClosingSetsTheFlag) {
    enum class Answer { Overwrite, Cancel, CloseButton, Escape };
    // Each case starts the flag at the opposite of the expected value, so an answer that leaves it
    // untouched fails.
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
        // The trace prints the answer by number: 0 is Overwrite, 3 is Escape.
        SCOPED_TRACE(static_cast<int>(row.answer));
        // The dialog writes its answer into this variable, so it is declared first and outlives
        // the dialog.
        bool overwrite_flag = row.flag_before;
        ConfirmDialog dialog(nullptr, overwrite_flag, "The folder exists. Overwrite it?");
        EXPECT_EQ(dialog.windowTitle(), "User Confirmation");
        // show() returns at once, unlike exec(), so the answer can be given from here.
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
                // Qt turns the Escape key into reject(), so calling it takes the same path.
                dialog.reject();
                break;
        }
        EXPECT_EQ(overwrite_flag, row.flag_after);
        EXPECT_FALSE(dialog.isVisible());
    }
}

}  // namespace
}  // namespace tessaline
