// The filter manager window and its filter tabs: opening, renaming, duplicating, deleting,
// unloading and reloading filters, filter files and the settings the dialogs start from.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "FilterModuleFixture.h"
#include "gui/workbench/DBFilterSubsetBuilder.h"
#include "gui/workbench/DBFilterTabFrame.h"
#include "gui/workbench/DBFilterTabs.h"

namespace tessaline::test {
namespace {

using Kind = ScriptedUserPrompts::Kind;

std::vector<std::string> tab_texts(const QTabWidget* notebook) {
    std::vector<std::string> texts;
    for (int i = 0; i < notebook->count(); ++i) texts.push_back(notebook->tabText(i).toStdString());
    return texts;
}

class FilterManagerWindowTest : public FilterModuleTest {
  protected:
    void SetUp() override {
        window = open_window();
        ASSERT_TRUE(window);
        tabs = window->filter_tabs();
        notebook = tabs->notebook();
    }
    void click_special(int from_end) { tabs->handle_click(notebook->count() - from_end); }
    void new_filters(int count) {
        for (int i = 0; i < count; ++i) click_special(3);
    }
    std::string selected() const {
        return notebook->tabText(notebook->currentIndex()).toStdString();
    }
    void rename(const std::string& from, const std::string& to) {
        auto frame = tabs->tab_frame(from);
        frame->show_rename_widgets();
        frame->rename_entry()->setText(QString::fromStdString(to));
        frame->button("btn_rename")->click();
    }

    DBFilterMainWindow* window = nullptr;
    DBFilterTabs* tabs = nullptr;
    QTabWidget* notebook = nullptr;
};

TEST_F(FilterManagerWindowTest, OpensTitledWithSpecialTabsAndTellsTheMainWindow) {
    EXPECT_EQ(window->window()->windowTitle().toStdString(), "Database Filters");
    // 1024 x 768, or the screen's room when that is less (its content scrolls then).
    const QSize room = window->window()->screen()->availableGeometry().size();
    EXPECT_EQ(window->window()->size(), QSize(1024, 768).boundedTo(room));
    EXPECT_EQ(tab_texts(notebook),
              (std::vector<std::string>{"New Filter", "Open Filter", "Reload Filter"}));
    EXPECT_EQ(fired_names(), std::vector<std::string>{"window_opened"});
    EXPECT_EQ(window->subset_builder()->filter_name(), "");
}

TEST_F(FilterManagerWindowTest, NewFilterThreeTimesOpensFilter1To3EachSelected) {
    // The first by a real click on the tab bar, the others through the handler.
    QTabBar* bar = notebook->tabBar();
    window->window()->show();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    EXPECT_EQ(selected(), "Filter1");
    EXPECT_EQ(window->subset_builder()->filter_name(), "Filter1");
    new_filters(2);
    EXPECT_EQ(tab_texts(notebook),
              (std::vector<std::string>{"Filter1", "Filter2", "Filter3", "New Filter",
                                        "Open Filter", "Reload Filter"}));
    EXPECT_EQ(selected(), "Filter3");
    EXPECT_EQ(window->subset_builder()->filter_name(), "Filter3");
    EXPECT_EQ(filters()->get_filter_list(),
              (std::vector<std::string>{"Filter1", "Filter2", "Filter3"}));

    // Selecting a special tab chooses no filter.
    notebook->setCurrentIndex(notebook->count() - 1);
    EXPECT_EQ(window->subset_builder()->filter_name(), "");
}

TEST_F(FilterManagerWindowTest, UnloadedFilterIsListedAndReloadedAfterTheOthers) {
    new_filters(3);
    tabs->tab_frame("Filter2")->button("btn_close")->click();
    EXPECT_EQ(tab_texts(notebook), (std::vector<std::string>{"Filter1", "Filter3", "New Filter",
                                                             "Open Filter", "Reload Filter"}));
    EXPECT_TRUE(filters()->filter_exists("Filter2"));
    EXPECT_EQ(notebook->currentIndex(), 0);

    click_special(1);
    QComboBox* combo = tabs->reload_combo();
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0).toStdString(), "Filter2");

    // Return in the reload box does what the button does.
    combo->setEditText("Filter2");
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(tab_texts(notebook),
              (std::vector<std::string>{"Filter1", "Filter3", "Filter2", "New Filter",
                                        "Open Filter", "Reload Filter"}));
    EXPECT_EQ(selected(), "Filter2");
    EXPECT_EQ(combo->count(), 0);
    EXPECT_EQ(combo->currentText().toStdString(), "");
    EXPECT_EQ(prompts.records.size(), 0u);
}

TEST_F(FilterManagerWindowTest, ReloadBoxRefusesWhatCannotBeReloaded) {
    new_filters(2);
    tabs->tab_frame("Filter2")->button("btn_close")->click();
    click_special(1);
    struct Case {
        std::string typed;
        std::string title;  // empty: nothing shown
        std::string text;
    };
    const Case cases[] = {
        {"", "", ""},
        {"has blank", "Filter Name Error",
         "Invalid alphanumeric entry detected. Acceptable: A-Za-z0-9_ "},
        {"Nope", "Filter Load Error", "Filter does not exist"},
        {"Filter1", "Filter Load Error", "Filter already loaded"},
    };
    for (const Case& c : cases) {
        prompts.records.clear();
        tabs->reload_combo()->setEditText(QString::fromStdString(c.typed));
        tabs->reload_button()->click();
        if (c.title.empty()) {
            EXPECT_TRUE(prompts.records.empty()) << c.typed;
        } else {
            ASSERT_EQ(prompts.records.size(), 1u) << c.typed;
            EXPECT_EQ(prompts.records[0].kind, Kind::Error);
            EXPECT_EQ(prompts.records[0].title, c.title);
            EXPECT_EQ(prompts.records[0].text, c.text);
        }
    }
    EXPECT_EQ(tabs->get_active_filter_tabs(), std::vector<std::string>{"Filter1"});
}

TEST_F(FilterManagerWindowTest, RenameRefusesBadAndTakenNamesAndFollowsAGoodOne) {
    new_filters(2);
    auto frame = tabs->tab_frame("Filter1");
    notebook->setCurrentIndex(0);
    EXPECT_TRUE(frame->rename_widgets_hidden());
    // A double click on the selected filter tab shows the rename widgets; on another it does not.
    tabs->handle_double_click(1);
    EXPECT_TRUE(frame->rename_widgets_hidden());
    tabs->handle_double_click(0);
    EXPECT_FALSE(frame->rename_widgets_hidden());

    rename("Filter1", "has blank");
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].title, "Filter Rename Error");
    EXPECT_EQ(prompts.records[0].text,
              "Invalid alphanumeric entry detected. Acceptable: A-Za-z0-9_ ");
    EXPECT_EQ(frame->rename_entry()->text().toStdString(), "Filter1");

    rename("Filter1", "Filter2");
    ASSERT_EQ(prompts.records.size(), 2u);
    EXPECT_EQ(prompts.records[1].text, "Can't rename, filter name already exists");
    EXPECT_FALSE(frame->rename_widgets_hidden());
    EXPECT_EQ(tab_texts(notebook)[0], "Filter1");

    rename("Filter1", "Filter1");
    EXPECT_TRUE(frame->rename_widgets_hidden());

    rename("Filter1", "Long_events");
    EXPECT_EQ(prompts.records.size(), 2u);
    EXPECT_EQ(tab_texts(notebook)[0], "Long_events");
    EXPECT_EQ(tabs->tab_frame("Long_events"), frame);
    EXPECT_FALSE(tabs->tab_frame("Filter1"));
    EXPECT_EQ(frame->filter_name(), "Long_events");
    EXPECT_TRUE(frame->rename_widgets_hidden());
    EXPECT_EQ(filters()->get_filter_list(), (std::vector<std::string>{"Filter2", "Long_events"}));
    EXPECT_EQ(window->subset_builder()->filter_name(), "Long_events");
    // A renamed tab counts from its renaming.
    EXPECT_EQ(tabs->get_active_filter_tabs(), (std::vector<std::string>{"Filter2", "Long_events"}));
    // Its buttons act on the new name.
    frame->button("btn_duplicate")->click();
    EXPECT_TRUE(filters()->filter_exists("dup_Long_events"));
}

TEST_F(FilterManagerWindowTest, DuplicatingTwiceGivesDupAndDupDup) {
    new_filters(1);
    set_comparison_root("Filter1", "<op_0>", "duration_us", ">", "30");
    tabs->tab_frame("Filter1")->button("btn_duplicate")->click();
    tabs->tab_frame("Filter1")->button("btn_duplicate")->click();
    EXPECT_EQ(tab_texts(notebook),
              (std::vector<std::string>{"Filter1", "dup_Filter1", "dup_dup_Filter1", "New Filter",
                                        "Open Filter", "Reload Filter"}));
    EXPECT_EQ(selected(), "dup_dup_Filter1");
    EXPECT_EQ(filters()->get_filter("dup_dup_Filter1")->phrase(), "(duration_us > 30)");
}

TEST_F(FilterManagerWindowTest, DecliningDeleteKeepsTheFilterAndReenablesItsControls) {
    new_filters(2);
    auto frame = tabs->tab_frame("Filter1");
    prompts.yes_no_answers = {false};
    frame->button("btn_trash")->click();
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].kind, Kind::YesNo);
    EXPECT_EQ(prompts.records[0].title, "Delete Filter");
    EXPECT_EQ(prompts.records[0].text, "Delete Filter1?");
    EXPECT_TRUE(filters()->filter_exists("Filter1"));
    for (const char* name :
         {"btn_close", "btn_help", "btn_save", "btn_duplicate", "btn_trash", "btn_rename_toggle"})
        EXPECT_TRUE(frame->button(name)->isEnabled()) << name;
    EXPECT_FALSE(frame->button("btn_settings")->isEnabled());

    prompts.yes_no_answers = {true};
    frame->button("btn_trash")->click();
    EXPECT_FALSE(filters()->filter_exists("Filter1"));
    EXPECT_EQ(tab_texts(notebook),
              (std::vector<std::string>{"Filter2", "New Filter", "Open Filter", "Reload Filter"}));
    // Deleted, not unloaded: the reload list does not offer it.
    click_special(1);
    EXPECT_EQ(tabs->reload_combo()->count(), 0);
}

TEST_F(FilterManagerWindowTest, SavedFilterOpensAgainFromTheFolderLastUsed) {
    new_filters(1);
    set_comparison_root("Filter1", "<op_0>", "duration_us", ">", "30");
    const std::filesystem::path folder = scratch.path() / "filters";
    std::filesystem::create_directories(folder);

    // A name without extension gets ".tlf".
    prompts.path_answers = {(folder / "long").string()};
    tabs->tab_frame("Filter1")->button("btn_save")->click();
    ASSERT_TRUE(std::filesystem::exists(folder / "long.tlf"));
    EXPECT_EQ(prompts.records.back().kind, Kind::SaveFile);
    EXPECT_EQ(prompts.records.back().title, "Save file");
    EXPECT_EQ(prompts.records.back().text, "C:");  // the default "LastOpenDir"
    EXPECT_EQ(tabs->last_open_dir(), folder.string());

    prompts.path_answers = {(folder / "long.tlf").string()};
    click_special(2);
    EXPECT_EQ(prompts.records.back().title, "Open file");
    EXPECT_EQ(prompts.records.back().text, folder.string());
    EXPECT_EQ(selected(), "Filter1_dup1");
    EXPECT_EQ(filters()->get_filter("Filter1_dup1")->phrase(), "(duration_us > 30)");

    // Not a filter file, or one of another format version.
    write_text(folder / "broken.tlf", "{ not json");
    std::string newer = read_text(folder / "long.tlf");
    newer.replace(newer.find("0.3.0"), 5, "0.4.0");
    write_text(folder / "newer.tlf", newer);
    for (const char* file : {"broken.tlf", "newer.tlf"}) {
        prompts.path_answers = {(folder / file).string()};
        click_special(2);
        EXPECT_EQ(prompts.records.back().kind, Kind::Error);
        EXPECT_EQ(prompts.records.back().title, "Filter Load Error");
        EXPECT_EQ(prompts.records.back().text,
                  "Could not load '" + (folder / file).string() +
                      "'. Possible version mismatch or some other error. Check log.");
    }
    EXPECT_EQ(filters()->get_filter_list().size(), 2u);

    // A failed save says so.
    prompts.path_answers = {(scratch.path() / "no such folder" / "x.tlf").string()};
    tabs->tab_frame("Filter1")->button("btn_save")->click();
    EXPECT_EQ(prompts.records.back().title, "File Save Error");
    EXPECT_EQ(prompts.records.back().text, "Could not save filter: Filter1");
}

TEST_F(FilterManagerWindowTest, LoadedSubsetFilterOpensInATab) {
    new_filters(1);
    set_comparison_root("Filter1", "<op_0>", "duration_us", ">", "30");
    const auto file = scratch.path() / "subset-filters.tlf";
    ASSERT_TRUE(filters()->save_filter_to_file("Filter1", file));
    auto loaded = module->load_subset_filter(file, true);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(selected(), "Filter1_dup1");
}

TEST_F(FilterManagerWindowTest, ClosingRemembersOpenTabsAndReopeningFollowsTheSelectedOne) {
    new_filters(3);
    tabs->tab_frame("Filter2")->button("btn_close")->click();
    fired.clear();
    window->window()->close();
    EXPECT_EQ(fired_names(), std::vector<std::string>{"window_closed"});
    EXPECT_TRUE(window->destroyed());
    EXPECT_EQ(module->context()->filter_tabs_open,
              (std::vector<std::string>{"Filter1", "Filter3"}));
    // A second close (as set_data does) fires nothing more.
    module->close_filter_manager();
    EXPECT_EQ(fired_names(), std::vector<std::string>{"window_closed"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    auto* reopened = open_window();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(tab_texts(reopened->filter_tabs()->notebook()),
              (std::vector<std::string>{"Filter1", "Filter3", "New Filter", "Open Filter",
                                        "Reload Filter"}));
    // The selected tab's filter is the one the subset builder applies.
    EXPECT_EQ(reopened->subset_builder()->filter_name(), "Filter3");
}

TEST_F(FilterManagerWindowTest, SetDataDropsFiltersAndClosesTheWindow) {
    new_filters(2);
    fired.clear();
    module->set_data(registry, "eventsdb");
    EXPECT_EQ(fired_names(), std::vector<std::string>{"window_closed"});
    EXPECT_TRUE(filters()->get_filter_list().empty());
    EXPECT_TRUE(module->context()->filter_tabs_open.empty());
}

// The settings file decides where the filter file dialogs open and whether closing the window
// writes it back.
class FilterSettingsFileTest : public FilterModuleTest {};

TEST_F(FilterSettingsFileTest, SettingsDecideTheStartFolderAndTheSavingOnClose) {
    struct Case {
        std::string name;
        std::string file;       // the settings file's text
        std::string start;      // where the open dialog starts
        bool written_on_close;  // whether closing rewrites the file
    };
    const std::string folder = (scratch.path() / "my filters").string();
    const Case cases[] = {
        {"autosave off",
         "[Directory_management]\nAutosaveLastOpenDir = 0 ;off\nLastOpenDir = " + folder +
             " ;last\n",
         folder, false},
        {"no LastOpenDir line: the defaults", "[Directory_management]\nAutosaveLastOpenDir = 0\n",
         "C:", true},
        {"spaced key", "Last Open Dir = " + folder + " ; a comment\nAutosaveLastOpenDir=1\n",
         folder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(settings_path(), c.file);
        module = make_module();
        auto* window = open_window();
        ASSERT_TRUE(window);
        prompts.path_answers = {std::nullopt};
        auto* tabs = window->filter_tabs();
        tabs->handle_click(tabs->notebook()->count() - 2);
        EXPECT_EQ(prompts.records.back().title, "Open file");
        EXPECT_EQ(prompts.records.back().text, c.start);
        // A new start folder, as a chosen file would leave it.
        (*module->context()->settings)["LastOpenDir"] = std::string("/elsewhere");
        window->window()->close();
        const std::string after = read_text(settings_path());
        EXPECT_EQ(after.find("LastOpenDir = /elsewhere") != std::string::npos, c.written_on_close)
            << after;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
}  // namespace tessaline::test
