// Loading analysis folders into the main window, and the subset bookkeeping that follows.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QTabWidget>

#include "core/datastore/DBDataManager.h"
#include "core/datastore/SqliteConnection.h"
#include "core/filter/DBFilterDataManager.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/DBFilterModuleInterface.h"
#include "gui/app/FolderHistory.h"
#include "gui/support/AnalysisFixture.h"
#include "gui/tabs/StatisticsTab.h"

namespace tessaline {
namespace {

using Kind = ScriptedUserPrompts::Kind;
using test::AnalysisFiles;

class AnalysisLoadTest : public test::AnalysisAppTest {};

TEST_F(AnalysisLoadTest, FullFolderBuildsTheDatasetAndEnablesTheTabs) {
    test::write_analysis(folder("a"), test::three_events());
    load(folder("a"));
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(prompts.records.size(), 1u);  // the folder dialog only
    EXPECT_EQ(prompts.records[0].title, "Choose analysis directory");
    EXPECT_EQ(prompts.records[0].text, ".");

    EXPECT_TRUE(app->analysis_loaded && app->data_first_loaded);
    EXPECT_TRUE(app->events_flag && app->baseline_flag && app->overlay_flag);
    for (int index = 1; index <= 4; ++index) EXPECT_TRUE(app->ntbk->isTabEnabled(index));
    EXPECT_EQ(app->get_subset("eventsdb", "Full Dataset")->length(), 3);
    EXPECT_EQ(app->events_folder, folder("a").string() + "/events/");
    EXPECT_EQ(app->threshold, 5.0);
    EXPECT_EQ(app->hysteresis, 1.0);
    EXPECT_EQ(app->intra_threshold, 3.0);
    EXPECT_EQ(app->intra_hysteresis, 0.5);
    ASSERT_TRUE(app->ratedb.has_value());
    EXPECT_EQ(app->ratedb->row_count(), 3u);
    EXPECT_EQ(app->baseline_db->row_count(), 2u);
    EXPECT_TRUE(app->status_string.empty());
    EXPECT_EQ(app->default_folder["analysis_folder"], folder("a").string());
    EXPECT_NE(test::read_text("configs/history.ini").find(folder("a").string()), std::string::npos);

    // Plottable columns sorted by display name; the choosers show entries 1, 2 and 4.
    const std::vector<std::string> shown = app->columns.display_names();
    ASSERT_GE(shown.size(), 4u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    StatisticsTab* stats = app->statistics_tab;
    EXPECT_EQ(stats->column_chooser(0)->currentText().toStdString(), shown[0]);
    EXPECT_EQ(stats->column_chooser(1)->currentText().toStdString(), shown[1]);
    EXPECT_EQ(stats->column_chooser(2)->currentText().toStdString(), shown[3]);
    EXPECT_EQ(stats->plot_type_chooser()->currentText(), "2D Histogram");
    EXPECT_EQ(app->plot_list.keys(), (std::vector<std::string>{"Full Dataset"}));
}

// A table without a column the schema defines, or with a cell that is not a number, loads with
// those cells empty, and the status line says so.
TEST_F(AnalysisLoadTest, ColumnsLeftEmptyAreSaidInTheStatusLine) {
    test::write_analysis(folder("a"), test::three_events());
    std::string events = test::read_text(folder("a") / "events.csv");
    events.replace(events.find("start_time_s"), 12, "start_time");
    test::write_text(folder("a") / "events.csv", events);
    load(folder("a"));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(app->status_string,
              "Event table: events.csv columns not defined in the schema were left out: "
              "start_time; events.csv has no column start_time_s; left empty (NULL)");
    EXPECT_EQ(app->get_subset("eventsdb", "Full Dataset")->length(), 3);
}

TEST_F(AnalysisLoadTest, ProblemsOfTheFolderInTheirOrder) {
    struct Case {
        const char* name;
        AnalysisFiles files;
        bool header_only;
        bool remove_events;
        std::vector<std::pair<std::string, std::string>> boxes;  // title, text
        std::string status;
        bool builds;
        const char* log = nullptr;  // detection_log.txt, when the folder has one
    };
    const AnalysisFiles all;
    AnalysisFiles no_rate, no_summary, no_baseline, blanks, corrupted;
    no_rate.rate = false;
    no_summary.summary = false;
    no_baseline.baseline = false;
    blanks.summary_text = "threshold = 4.5\nhysteresis =  2 \n";
    corrupted.summary_text = "threshold=6\nhysteresis=x1\n";
    const Case cases[] = {
        {"missing events.csv",
         all,
         false,
         true,
         {{"Analysis files missing", "events.csv not found in given directory"}},
         "",
         false},
        {"header-only events.csv",
         all,
         true,
         false,
         {{"Empty Dataset", "events database is empty, load a non-trivial dataset"}},
         "",
         false},
        {"missing rate.csv",
         no_rate,
         false,
         false,
         {{"Analysis files missing", "rate.csv not found in given directory"}},
         "",
         true},
        {"missing summary.txt",
         no_summary,
         false,
         false,
         {},
         "summary.txt not found in given directory",
         false},
        {"missing baseline.csv",
         no_baseline,
         false,
         false,
         {},
         "baseline.csv not found in given directory",
         true},
        // Refused by the same check as the command line's, though a summary stands.
        {"log of a failed run",
         all,
         false,
         false,
         {},
         "the detection run into this folder failed (disk full); its results are incomplete",
         false,
         "input: a.bin\nerror: disk full\n"},
        {"blanks around =", blanks, false, false, {}, "", true},
        {"corrupted summary value",
         corrupted,
         false,
         false,
         {},
         "Entry missing or corrupted in summary.txt: could not convert string to float: 'x1'",
         true},
    };
    // A first analysis of two events stays in place when a later load builds nothing.
    test::write_analysis(folder("first"), {test::three_events()[0], test::three_events()[1]});
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        load(folder("first"));
        prompts.records.clear();
        app->set_status_string("");
        const std::filesystem::path dir = folder(row.name);
        test::write_analysis(dir, test::three_events(), row.files);
        if (row.header_only) test::write_text(dir / "events.csv", "id,type,start_time_s\n");
        if (row.remove_events) std::filesystem::remove(dir / "events.csv");
        if (row.log != nullptr) test::write_text(dir / "detection_log.txt", row.log);
        load(dir);

        std::vector<std::pair<std::string, std::string>> boxes;
        for (const auto& record : prompts.records)
            if (record.kind == Kind::Error) boxes.emplace_back(record.title, record.text);
        EXPECT_EQ(boxes, row.boxes);
        EXPECT_EQ(app->status_string, row.status);
        EXPECT_EQ(app->get_subset("eventsdb", "Full Dataset")->length(), row.builds ? 3 : 2);
        EXPECT_TRUE(failures.empty());
    }
    EXPECT_EQ(app->threshold, 6.0);  // the value before the corrupted line stands
    load(folder("blanks around ="));
    EXPECT_EQ(app->threshold, 4.5);
    EXPECT_EQ(app->hysteresis, 2.0);
}

TEST_F(AnalysisLoadTest, BrokenEventsFileReachesTheFailureHandler) {
    test::write_analysis(folder("a"), test::three_events());
    test::write_text(folder("a") / "events.csv", "id,type\n1,0,7\n");
    prompts.path_answers.push_back(folder("a").string());
    // From the menu, the guard of the handler routes it to callback_error.
    EXPECT_THROW(app->load_analysis(true), std::runtime_error);
    EXPECT_FALSE(app->analysis_loaded);
}

TEST_F(AnalysisLoadTest, SecondLoadReleasesTheFirstDatasetAndKeepsTheTabs) {
    test::write_analysis(folder("a"), test::three_events());
    test::write_analysis(folder("b"), {test::three_events()[2]});
    load(folder("a"));
    std::shared_ptr<DBEventDataset> first = app->get_dataset("eventsdb");
    std::shared_ptr<DBEventSubset> first_full = app->get_subset("eventsdb", "Full Dataset");
    StatisticsTab* stats = app->statistics_tab;
    stats->plot_type_chooser()->setCurrentText("1D Histogram");
    stats->update_plot();
    EXPECT_EQ(stats->last_plot().export_type, "hist1d");

    load(folder("b"));
    EXPECT_FALSE(first->get_connection()->is_open());
    EXPECT_FALSE(first_full->get_connection()->is_open());
    EXPECT_EQ(app->get_subset("eventsdb", "Full Dataset")->length(), 1);
    EXPECT_EQ(app->statistics_tab, stats);
    EXPECT_EQ(stats->plot_type_chooser()->currentText(), "1D Histogram");  // choices stay
    EXPECT_TRUE(stats->last_plot().export_type.empty());                   // the last plot does not
}

TEST_F(AnalysisLoadTest, CancelledDialogChangesNothing) {
    test::write_analysis(folder("a"), test::three_events());
    load(folder("a"));
    const std::string history = test::read_text("configs/history.ini");
    prompts.path_answers.push_back(std::nullopt);
    app->load_analysis(true);
    EXPECT_EQ(test::read_text("configs/history.ini"), history);
    EXPECT_EQ(app->get_subset("eventsdb", "Full Dataset")->length(), 3);
}

TEST_F(AnalysisLoadTest, DataManagerWarnsUntilAnAnalysisIsLoaded) {
    app->open_datamanager();
    ASSERT_EQ(prompts.count(Kind::Warning), 1u);
    EXPECT_EQ(prompts.last()->title, "Data Manager Error");
    EXPECT_EQ(prompts.last()->text, "Cannot open Data Manager. Load analysis first.");
    test::write_analysis(folder("a"), test::three_events());
    load(folder("a"));
    app->open_datamanager();
    EXPECT_EQ(prompts.count(Kind::Warning), 1u);
}

TEST_F(AnalysisLoadTest, LookupsWarnAndFail) {
    EXPECT_THROW(app->get_dataset("other"), std::invalid_argument);
    EXPECT_EQ(prompts.last()->title, "Missing Dataset");
    EXPECT_EQ(prompts.last()->text, "Missing data: eventsdb");
    EXPECT_THROW(app->get_subset("eventsdb", "nothing"), std::invalid_argument);
    EXPECT_EQ(prompts.last()->title, "Missing Subset");
    EXPECT_EQ(prompts.last()->text, "Missing subset: nothing");
}

class SubsetBookkeepingTest : public test::AnalysisAppTest {
  protected:
    SubsetBookkeepingTest() {
        test::write_analysis(folder("a"), test::three_events());
        load(folder("a"));
    }
    void make_subset(const std::string& name, const std::string& sql) {
        auto dataset = app->get_dataset("eventsdb");
        auto subset = dataset->make_subset_via_sql(name, sql);
        ASSERT_TRUE(subset) << subset.error();
        EXPECT_TRUE(dataset->store_subset(name, subset.take()).ok());
        app->modified_subset_callback(name, "Filter: f: " + sql);
    }
};

TEST_F(SubsetBookkeepingTest, ActiveSubsetsInCodePointOrder) {
    make_subset("beta", "SELECT * FROM events WHERE id = 1");
    make_subset("Alpha", "SELECT * FROM events WHERE id = 2");
    make_subset("alpha", "SELECT * FROM events WHERE id = 3");
    EXPECT_EQ(app->status_string, "alpha: 1 events");
    EXPECT_EQ(app->get_active_subsets(),
              (std::vector<std::string>{"Alpha", "Full Dataset", "alpha", "beta"}));
    EXPECT_EQ(app->get_valid_active_subsets(), app->get_active_subsets());
    // The choosers list the dataset's order; the shown choice stays.
    QComboBox* chooser = app->statistics_tab->subset_chooser();
    std::vector<std::string> entries;
    for (int i = 0; i < chooser->count(); ++i)
        entries.push_back(chooser->itemText(i).toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"Full Dataset", "beta", "Alpha", "alpha"}));
    EXPECT_EQ(chooser->currentText(), "Full Dataset");

    app->subset_plot_toggle("eventsdb", "Alpha", false);
    EXPECT_EQ(app->get_subset_plot_state("eventsdb", "Alpha"), 0);
    EXPECT_EQ(app->get_active_subsets(),
              (std::vector<std::string>{"Full Dataset", "alpha", "beta"}));
    app->subset_plot_toggle("eventsdb", "nobody", true);
    EXPECT_EQ(app->get_subset_plot_state("eventsdb", "nobody"), std::nullopt);
    EXPECT_FALSE(app->plot_list.contains("nobody"));
}

TEST_F(SubsetBookkeepingTest, RedundantFilterAndEmptySubsets) {
    make_subset("short", "SELECT * FROM events WHERE duration_us < 300");
    make_subset("short", "SELECT * FROM events WHERE duration_us < 300");
    EXPECT_EQ(app->status_string, "Redundant Filter Ignored");
    EXPECT_EQ(app->filter_list.at("short").size(), 1u);

    make_subset("none", "SELECT * FROM events WHERE id > 100");
    EXPECT_EQ(app->status_string, "none: 0 events");
    EXPECT_EQ(app->get_valid_active_subsets(), (std::vector<std::string>{"Full Dataset", "short"}));
    EXPECT_EQ(app->status_string, "Invalid subsets not used: '['none']'");

    app->update_count("short");
    EXPECT_EQ(app->status_string, "short: 2 events");
    app->update_count("gone");
    EXPECT_EQ(prompts.last()->title, "Empty Subset");
    EXPECT_EQ(prompts.last()->text, "Empty subset, reset and verify your filters");

    EXPECT_THROW(app->modified_subset_callback("gone", "x"), std::invalid_argument);
    EXPECT_EQ(prompts.last()->title, "Missing Subset");
}

}  // namespace
}  // namespace tessaline

namespace tessaline {
namespace {

// The filter module reaches the main window only through its events.
TEST_F(SubsetBookkeepingTest, FilterModuleEventsReachTheMainWindow) {
    DBFilterModuleInterface& module = *app->dbfilter_module;
    const auto& context = module.context();
    ASSERT_TRUE(context->module_setup_success);
    EXPECT_EQ(context->current_dataset_name, "eventsdb");
    EXPECT_EQ(context->data_manager->data_map().current_dataset, app->get_dataset("eventsdb"));

    QAction* data_menu = app->data_menu->menuAction();
    context->external_event("window_opened")->call();
    EXPECT_FALSE(data_menu->isEnabled());
    context->external_event("window_closed")->call();
    EXPECT_TRUE(data_menu->isEnabled());

    auto dataset = app->get_dataset("eventsdb");
    EXPECT_TRUE(
        dataset
            ->store_subset(
                "one",
                dataset->make_subset_via_sql("one", "SELECT * FROM events WHERE id = 1").take())
            .ok());
    context->external_event("subsets_modified")
        ->call({std::string("one"), std::string("Filter: F: (id = 1)")});
    EXPECT_EQ(app->status_string, "one: 1 events");
    EXPECT_EQ(app->filter_list.at("one"), std::vector<std::string>{"Filter: F: (id = 1)"});

    std::vector<bool> states;
    context->external_event("filter_ui_gets_plot_state_info")
        ->bind(DBFilterCallback(this, "set_check", [&](const EventArgs& args) {
            states.push_back(event_value_truth(args.at(0)));
        }));
    context->external_event("subset_plot_toggle")
        ->call({std::string("eventsdb"), std::string("one"), std::int64_t{0}});
    context->external_event("filter_ui_gets_plot_state_info")
        ->call({std::string("eventsdb"), std::string("one")});
    context->external_event("subset_plot_toggle")
        ->call({std::string("eventsdb"), std::string("one"), std::int64_t{1}});
    context->external_event("filter_ui_gets_plot_state_info")
        ->call({std::string("eventsdb"), std::string("one")});
    EXPECT_EQ(states, (std::vector<bool>{false, true}));

    // A failing handler stays inside the event: an unknown subset warns and nothing escapes.
    EXPECT_NO_THROW(
        context->external_event("subsets_modified")->call({std::string("gone"), std::string("x")}));
    EXPECT_EQ(prompts.last()->title, "Missing Subset");

    // A new analysis load hands the new dataset over and drops the module's filters.
    context->filter_manager->add_filter();
    load(folder("a"));
    EXPECT_TRUE(context->filter_manager->get_filter_list().empty());
    EXPECT_EQ(context->data_manager->data_map().current_dataset, app->get_dataset("eventsdb"));
}

}  // namespace
}  // namespace tessaline
