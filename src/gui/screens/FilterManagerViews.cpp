// Views of the filter manager window: two filter tabs, a subset made from a two-phrase filter,
// the subset in the Statistics plot, saved and loaded back, and the help window. Everything is
// done through the windows' own controls, as a user would.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <stdexcept>

#include "core/filter/DBFilterModuleInterface.h"
#include "gui/app/App.h"
#include "gui/prompts/ScriptedUserPrompts.h"
#include "gui/screens/ScreenViews.h"
#include "gui/tabs/StatisticsTab.h"
#include "gui/workbench/DBFilterHelpWindow.h"
#include "gui/workbench/DBFilterMainWindow.h"
#include "gui/workbench/DBFilterPhraseBuilder.h"
#include "gui/workbench/DBFilterQueryBuilder.h"
#include "gui/workbench/DBFilterSubsetBuilder.h"
#include "gui/workbench/DBFilterTabFrame.h"
#include "gui/workbench/DBFilterTabs.h"
#include "gui/workbench/WorkbenchCombo.h"

namespace tessaline {
namespace {

constexpr const char* SUBSET = "Long multi-level events";

// The open filter manager window, opened through Data > "Data Manager" when it is not.
DBFilterMainWindow& filter_window(ScreenSession& session) {
    auto window =
        std::dynamic_pointer_cast<DBFilterMainWindow>(session.app().dbfilter_module->window());
    if (!window || window->destroyed()) {
        session.trigger_menu({"Data", "Data Manager"});
        window =
            std::dynamic_pointer_cast<DBFilterMainWindow>(session.app().dbfilter_module->window());
    }
    if (!window || !window->window()) throw std::runtime_error("no filter manager window");
    return *window;
}

void click_new_filter(DBFilterTabs& tabs) {
    tabs.handle_click(tabs.notebook()->count() - 3);
}

// Two filter tabs; the first renamed and holding a two-phrase filter; a subset made from it.
void show_filter_manager(ScreenSession& session) {
    DBFilterMainWindow& window = filter_window(session);
    DBFilterTabs& tabs = *window.filter_tabs();
    click_new_filter(tabs);
    const int first = tabs.notebook()->currentIndex();
    const std::string first_name = tabs.notebook()->tabText(first).toStdString();
    click_new_filter(tabs);
    tabs.notebook()->setCurrentIndex(first);

    auto frame = tabs.tab_frame(first_name);
    frame->show_rename_widgets();
    frame->rename_entry()->setText("Long_multilevel");
    frame->button("btn_rename")->click();
    frame = tabs.tab_frame("Long_multilevel");
    if (!frame) throw std::runtime_error("the filter was not renamed");

    type_two_phrase_filter(*frame->query_builder());

    DBFilterSubsetBuilder& subsets = *window.subset_builder();
    subsets.reference_combo()->setEditText("eventsdb*");
    subsets.new_subset_combo()->setEditText(SUBSET);
    subsets.button("btn_make_subset")->click();
    if (subsets.status_text().rfind("Created subset", 0) != 0)
        throw std::runtime_error("no subset made: " + subsets.status_text());
    subsets.selection_combo()->setEditText(SUBSET);
    subsets.check_selection_entry();  // as Return would: "Enable plot" shows the plot flag
    session.settle(200);
    session.capture(window.window());
}

// The subset beside the whole dataset in the Statistics tab.
void show_subset_statistics(ScreenSession& session) {
    StatisticsTab* tab = session.app().statistics_tab;
    session.show_tab(tab);
    tab->plot_type_chooser()->setCurrentText("1D Logged Histogram");
    tab->column_chooser(0)->setCurrentText("Duration (us)");
    tab->update_button()->click();
    const auto& drawn = tab->last_plot().subsets;
    if (std::find(drawn.begin(), drawn.end(), SUBSET) == drawn.end())
        throw std::runtime_error("the subset is not drawn");
}

// Saved through the subset builder's "Save Subset", removed, and loaded back from its files.
void show_subset_saved_and_loaded(ScreenSession& session) {
    DBFilterMainWindow& window = filter_window(session);
    DBFilterSubsetBuilder& subsets = *window.subset_builder();
    // A folder of its own, removed when the driver ends, so the demo analysis stays as it is.
    static QTemporaryDir saved;
    const std::filesystem::path folder = saved.path().toStdString();
    subsets.selection_combo()->setEditText(SUBSET);
    session.prompts().path_answers.push_back(folder.string());
    subsets.button("btn_save_subset")->click();

    session.prompts().yes_no_answers.push_back(true);
    subsets.button("btn_delete_subset")->click();
    session.prompts().paths_answers.push_back(
        {(folder / (std::string("eventsdb-") + SUBSET + "-metadata.tlm")).string()});
    subsets.button("btn_load_subsets")->click();
    if (session.app().status_string.find("Loaded subset") == std::string::npos)
        throw std::runtime_error("not loaded back: " + session.app().status_string);
    session.show_tab(session.app().statistics_tab);
    session.app().statistics_tab->update_button()->click();
}

void show_help(ScreenSession& session) {
    DBFilterMainWindow& window = filter_window(session);
    DBFilterTabs& tabs = *window.filter_tabs();
    const std::string shown =
        tabs.notebook()->tabText(tabs.notebook()->currentIndex()).toStdString();
    auto frame = tabs.tab_frame(shown);
    if (!frame) throw std::runtime_error("no filter tab selected");
    frame->button("btn_help")->click();
    auto help = frame->help_window();
    if (!help || !help->window()) throw std::runtime_error("no help window");
    help->notebook()->setCurrentIndex(1);
    session.settle(200);
    session.capture(help->window());
}

const ScreenViewRegistrar views{{
    {"workbench-filter-manager", show_filter_manager},
    {"workbench-subset-statistics", show_subset_statistics},
    {"workbench-subset-reloaded", show_subset_saved_and_loaded},
    {"workbench-help", show_help},
}};

}  // namespace
}  // namespace tessaline
