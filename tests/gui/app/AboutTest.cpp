// Help menu: the tutorial link and the About window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "gui/app/App.h"
#include "gui/app/RootWindow.h"
#include "gui/dialogs/About.h"
#include "gui/prompts/ScriptedUserPrompts.h"
#include "gui/support/GuiTestSupport.h"

namespace tessaline {
namespace {

class HelpMenuTest : public ::testing::Test {
  protected:
    HelpMenuTest() : root(new RootWindow) {
        app = new App(*root, 127, prompts);
        app->open_in_browser = [this](const std::string& address) { opened.push_back(address); };
    }
    ~HelpMenuTest() override { delete root.data(); }

    test::ScratchWorkingDir scratch;
    ScriptedUserPrompts prompts;
    QPointer<RootWindow> root;
    App* app = nullptr;
    std::vector<std::string> opened;
};

TEST_F(HelpMenuTest, AboutShowsTheVersionCodeAndDisablesHelpWhileOpen) {
    test::write_text(scratch.path() / "configs/help.ini",
                     "[HELP]\nicon_credit = Icons by the project\nicon_credit_address = "
                     "https://icons.example.org\n");
    bool help_enabled_while_open = true;
    std::vector<std::string> texts;
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<About*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->windowTitle(), "About");
        help_enabled_while_open = app->help_menu->menuAction()->isEnabled();
        for (const QLabel* label : about->findChildren<QLabel*>())
            texts.push_back(label->text().toStdString());
        about->credit_button()->click();
        about->exit_button()->click();
    });
    app->open_about_popup();
    EXPECT_FALSE(help_enabled_while_open);
    EXPECT_TRUE(app->help_menu->menuAction()->isEnabled());
    EXPECT_EQ(texts, (std::vector<std::string>{"Version Code:", "127", "Icons by the project"}));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://icons.example.org"}));
}

TEST_F(HelpMenuTest, TutorialOpensOnlyAnHttpsAddress) {
    app->open_tutorial_in_browser();  // shipped default: no address
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(prompts.count(ScriptedUserPrompts::Kind::Info), 1u);

    test::write_text(scratch.path() / "configs/help.ini",
                     "[HELP]\ntutorial_address = file:///etc/passwd\n");
    app->open_tutorial_in_browser();
    EXPECT_TRUE(opened.empty());

    test::write_text(scratch.path() / "configs/help.ini",
                     "[HELP]\ntutorial_address = https://docs.example.org/tutorial\n");
    app->open_tutorial_in_browser();
    EXPECT_EQ(opened, (std::vector<std::string>{"https://docs.example.org/tutorial"}));
}

}  // namespace
}  // namespace tessaline
