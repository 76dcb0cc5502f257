// The filter help window: one at a time, its texts, the variable reference and the notepad.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextEdit>

#include "FilterModuleFixture.h"
#include "gui/workbench/DBFilterHelpWindow.h"
#include "gui/workbench/DBFilterTabFrame.h"
#include "gui/workbench/DBFilterTabs.h"

namespace tessaline::test {
namespace {

class FilterHelpWindowTest : public FilterModuleTest {
  protected:
    void SetUp() override {
        window = open_window();
        ASSERT_TRUE(window);
        window->filter_tabs()->add_filter();
        window->filter_tabs()->add_filter();
        first = window->filter_tabs()->tab_frame("Filter1");
        second = window->filter_tabs()->tab_frame("Filter2");
    }
    bool help_open() const {
        return module->context()->dbfilter_flags_internal.at("help_window_open");
    }

    DBFilterMainWindow* window = nullptr;
    std::shared_ptr<DBFilterTabFrame> first, second;
};

TEST_F(FilterHelpWindowTest, OnlyOneHelpWindowAndItClosesWithTheFilterManager) {
    first->button("btn_help")->click();
    auto help = first->help_window();
    ASSERT_TRUE(help);
    EXPECT_TRUE(help_open());
    EXPECT_FALSE(first->button("btn_help")->isEnabled());
    EXPECT_FALSE(second->button("btn_help")->isEnabled());
    // A tab opened meanwhile starts with its help button off, and stays so when re-enabled.
    window->filter_tabs()->add_filter();
    auto third = window->filter_tabs()->tab_frame("Filter3");
    EXPECT_FALSE(third->button("btn_help")->isEnabled());
    third->disable();
    third->enable();
    EXPECT_FALSE(third->button("btn_help")->isEnabled());

    EXPECT_EQ(help->window()->windowTitle().toStdString(), "Filtering Help");
    EXPECT_EQ(help->window()->size(), QSize(800, 600));
    std::vector<std::string> titles;
    for (int i = 0; i < help->notebook()->count(); ++i)
        titles.push_back(help->notebook()->tabText(i).toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Filter usage", "Variable reference",
                                                "SQL reference", "Notepad"}));

    help->window()->close();
    EXPECT_FALSE(help_open());
    EXPECT_TRUE(first->button("btn_help")->isEnabled());
    EXPECT_TRUE(second->button("btn_help")->isEnabled());

    second->button("btn_help")->click();
    auto again = second->help_window();
    ASSERT_TRUE(again);
    window->window()->close();
    EXPECT_TRUE(again->destroyed());
    EXPECT_FALSE(help_open());
}

TEST_F(FilterHelpWindowTest, UnloadingTheTabThatOpenedHelpClosesIt) {
    first->button("btn_help")->click();
    std::weak_ptr<DBFilterHelpWindow> help = first->help_window();
    first->button("btn_close")->click();
    first.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(help.expired());
    EXPECT_FALSE(help_open());
    EXPECT_TRUE(second->button("btn_help")->isEnabled());
    // Nothing of the gone window stays bound: closing the filter manager runs no stale handler.
    EXPECT_TRUE(module->context()->internal_event("main_window_closed")->get_callbacks().empty());
    window->window()->close();
    EXPECT_TRUE(window->destroyed());
}

TEST_F(FilterHelpWindowTest, HelpTextsComeFromTheModuleFolderOrSayTheyAreMissing) {
    first->button("btn_help")->click();
    auto help = first->help_window();
    EXPECT_NE(help->usage_help().find("FILTERING EVENTS"), std::string::npos);
    EXPECT_NE(help->sql_help().find("arctan2(y, x)"), std::string::npos);
    help->destroy();

    set_dbfilter_resource_dir(scratch.path() / "nowhere");
    second->button("btn_help")->click();
    EXPECT_EQ(second->help_window()->usage_help(), DBFilterHelpWindow::MISSING_HELP_TEXT);
    EXPECT_EQ(second->help_window()->sql_help(), DBFilterHelpWindow::MISSING_HELP_TEXT);
}

TEST_F(FilterHelpWindowTest, VariableReferenceInBothModes) {
    first->button("btn_help")->click();
    auto help = first->help_window();
    const std::string by_alias = help->reference_text()->toPlainText().toStdString();
    EXPECT_NE(by_alias.find("Table ' events ' :\n - main events table"), std::string::npos);
    EXPECT_NE(by_alias.find("Duration (us)\t\t\t\t:\tduration_us\n"), std::string::npos);
    EXPECT_EQ(help->display_mode(), VariableReferenceMode::Alias);

    const std::any by_variable = help->get_element("radio_variable");
    qobject_cast<QRadioButton*>(std::any_cast<QWidget*>(by_variable))->click();
    EXPECT_EQ(help->display_mode(), VariableReferenceMode::Variable);
    EXPECT_NE(help->reference_text()->toPlainText().toStdString().find(
                  "duration_us\t\t\t\t:\tDuration (us)\n"),
              std::string::npos);
}

TEST_F(FilterHelpWindowTest, SavedNoteMovesTheFolderOfTheNextFilterDialog) {
    first->button("btn_help")->click();
    auto help = first->help_window();
    help->note()->setPlainText("look at <op_2>");
    const auto folder = scratch.path() / "notes";
    std::filesystem::create_directories(folder);
    prompts.path_answers = {(folder / "note").string()};
    qobject_cast<QPushButton*>(std::any_cast<QWidget*>(help->get_element("btn_save_note")))
        ->click();
    EXPECT_EQ(prompts.records.back().title, "Save file");
    EXPECT_EQ(read_text(folder / "note.txt"), "look at <op_2>\n");

    auto* tabs = window->filter_tabs();
    prompts.path_answers = {std::nullopt};
    tabs->handle_click(tabs->notebook()->count() - 2);
    EXPECT_EQ(prompts.records.back().title, "Open file");
    EXPECT_EQ(prompts.records.back().text, folder.string());

    // A cancelled dialog and an unwritable file change nothing and show nothing.
    const auto shown = prompts.records.size();
    prompts.path_answers = {std::nullopt, (scratch.path() / "missing" / "n.txt").string()};
    help->savebutton_pressed();
    help->savebutton_pressed();
    EXPECT_EQ(prompts.records.size(), shown + 2);
    EXPECT_EQ(prompts.records.back().kind, ScriptedUserPrompts::Kind::SaveFile);
}

}  // namespace
}  // namespace tessaline::test
