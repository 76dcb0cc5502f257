// The main window's subset actions that the filter workbench asks for: reset, delete, show
// filters, save to a folder of files and load back; and the "Data" menu while the workbench is
// open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "cli/CliRunner.h"
#include "core/common/OutputFolder.h"
#include "core/datastore/DBDataManager.h"
#include "core/filter/DBFilter.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/DBFilterModuleInterface.h"
#include "core/filter/DBFilterSubsetManager.h"
#include "core/filter/GenericBinaryOP.h"
#include "gui/dialogs/FiltersUsedWindow.h"
#include "gui/support/AnalysisFixture.h"
#include "gui/tabs/StatisticsTab.h"
#include "gui/workbench/DBFilterMainWindow.h"
#include "gui/workbench/DBFilterPhraseBuilder.h"
#include "gui/workbench/DBFilterQueryBuilder.h"
#include "gui/workbench/DBFilterSubsetBuilder.h"
#include "gui/workbench/DBFilterTabFrame.h"
#include "gui/workbench/DBFilterTabs.h"
#include "gui/workbench/WorkbenchCombo.h"

namespace tessaline::test {
namespace {

using Kind = ScriptedUserPrompts::Kind;
namespace fs = std::filesystem;

class AppSubsetActionsTest : public AnalysisAppTest {
  protected:
    void SetUp() override {
        write_analysis(folder("a"), three_events());  // durations 100, 200 and 400 us
        load(folder("a"));
        ASSERT_TRUE(app->analysis_loaded);
        prompts.records.clear();
    }
    std::shared_ptr<DBEventDataset> dataset() { return app->get_dataset("eventsdb"); }
    std::shared_ptr<DBFilterManager> filters() {
        return app->dbfilter_module->context()->filter_manager;
    }

    // A subset made as the workbench makes it: from a filter "(duration_us > limit)".
    void make_subset(const std::string& name, const std::string& limit) {
        const std::string filter_name = filters()->add_filter(name + "_filter");
        auto filter = filters()->get_filter(filter_name);
        NodeArgs op;
        op.op = ">";
        op.label = "<op_0>";
        auto node =
            std::static_pointer_cast<GenericBinaryOP>(filter->make_node("ComparisonBinaryOP", op));
        NodeArgs column, number;
        column.op = "duration_us";
        column.label = "";
        number.op = limit;
        number.label = "";
        node->set_left(filter->make_node("VariableAtomicOP", column));
        node->set_right(filter->make_node("NumericAtomicOP", number));
        filter->store_node(node, "<op_0>");
        filter->set_root(node);
        auto made = app->dbfilter_module->context()->subset_manager->create_subset_from_set(
            "eventsdb", name, filter_name);
        ASSERT_TRUE(made.ok()) << made.error();
        app->modified_subset_callback(name, "Filter: " + filter_name + ": " + *filter->phrase());
    }

    fs::path saved_folder() const { return scratch.path() / "saved"; }
    fs::path metadata_file(const std::string& subset) const {
        return saved_folder() / ("eventsdb-" + subset + "-metadata.tlm");
    }
    void save(const std::string& subset) {
        fs::create_directories(saved_folder());
        prompts.path_answers = {saved_folder().string()};
        app->save_subset("eventsdb", subset);
    }
    void load_files(const std::vector<fs::path>& files) {
        std::vector<std::string> names;
        for (const fs::path& file : files) names.push_back(file.string());
        prompts.paths_answers = {names};
        app->load_subsets();
    }
};

TEST_F(AppSubsetActionsTest, DataMenuIsOffWhileTheFilterWindowIsOpen) {
    app->open_datamanager();
    auto window = std::dynamic_pointer_cast<DBFilterMainWindow>(app->dbfilter_module->window());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->window()->windowTitle().toStdString(), "Database Filters");
    EXPECT_FALSE(app->data_menu->menuAction()->isEnabled());
    window->window()->close();
    EXPECT_TRUE(app->data_menu->menuAction()->isEnabled());
    // A new analysis closes an open window and so enables the menu again.
    app->open_datamanager();
    EXPECT_FALSE(app->data_menu->menuAction()->isEnabled());
    load(folder("a"));
    EXPECT_TRUE(app->data_menu->menuAction()->isEnabled());
    EXPECT_TRUE(failures.empty());
}

TEST_F(AppSubsetActionsTest, FullDatasetIsNeverDeleted) {
    prompts.yes_no_answers = {true, false};
    app->delete_subset("eventsdb", "Full Dataset");
    ASSERT_EQ(prompts.records.size(), 2u);
    EXPECT_EQ(prompts.records[0].title, "Delete Subset");
    EXPECT_EQ(prompts.records[0].text, "Delete Full Dataset?");
    EXPECT_EQ(prompts.records[1].kind, Kind::Warning);
    EXPECT_EQ(prompts.records[1].title, "Delete subset");
    EXPECT_EQ(prompts.records[1].text,
              "Correct response is NO, I do not want to delete Full Dataset");
    EXPECT_EQ(app->status_string,
              "delete_subset: Would you like to delete Full Dataset? You answered NO");
    app->delete_subset("eventsdb", "Full Dataset");
    EXPECT_EQ(app->status_string, "delete_subset: You were correct");
    EXPECT_TRUE(dataset()->subset_exists("Full Dataset"));
}

TEST_F(AppSubsetActionsTest, DeletingAskedForSubsetsOnly) {
    make_subset("long", "150");
    prompts.yes_no_answers = {false, true};
    app->delete_subset("eventsdb", "long");
    EXPECT_EQ(app->status_string, "Spared subset 'long'");
    EXPECT_TRUE(dataset()->subset_exists("long"));
    app->delete_subset("eventsdb", "long");
    EXPECT_EQ(app->status_string, "Deleted subset 'long'");
    EXPECT_FALSE(dataset()->subset_exists("long"));
    EXPECT_FALSE(app->plot_list.contains("long"));
    EXPECT_FALSE(app->filter_list.contains("long"));
    EXPECT_EQ(app->statistics_tab->subset_chooser()->count(), 1);
    EXPECT_EQ(prompts.records.back().text, "Delete long?");
}

TEST_F(AppSubsetActionsTest, ResetGivesEveryEventBackAndKeepsThePlotFlag) {
    make_subset("long", "150");
    EXPECT_EQ(dataset()->get_subset("long")->length(), 2);
    app->subset_plot_toggle("eventsdb", "long", false);
    app->reset_subset("eventsdb", "long");
    EXPECT_EQ(dataset()->get_subset("long")->length(), 3);
    EXPECT_EQ(app->status_string, "long: 3 events");
    EXPECT_TRUE(app->filter_list["long"].empty());
    EXPECT_EQ(app->get_subset_plot_state("eventsdb", "long"), 0);
    app->reset_subset("eventsdb", "Full Dataset");
    EXPECT_EQ(dataset()->get_subset("Full Dataset")->length(), 3);
}

TEST_F(AppSubsetActionsTest, ShowFiltersListsTheFilterHistory) {
    make_subset("long", "150");
    app->display_subset_filter("eventsdb", "long");
    FiltersUsedWindow* shown = root->findChild<FiltersUsedWindow*>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->windowTitle().toStdString(), "Filters Used");
    EXPECT_EQ(shown->findChild<QGroupBox*>()->title().toStdString(), "eventsdb: long");
    std::vector<std::string> texts;
    for (QLabel* label : shown->findChildren<QLabel*>())
        texts.push_back(label->text().toStdString());
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Filter operation", "Parent set/subset name",
                                        "Filter string", "Result subset name", "0", "eventsdb",
                                        "SELECT * FROM events WHERE "
                                        "(duration_us > 150)",
                                        "long"}));
}

TEST_F(AppSubsetActionsTest, SavingWritesSixFilesAndSaysSo) {
    make_subset("big", "150");
    save("big");
    for (const char* file : {"eventsdb-big-events.csv", "eventsdb-big-sublevels.csv",
                             "eventsdb-big-crossings.csv", "eventsdb-big-filter-history.txt",
                             "eventsdb-big-metadata.tlm", "eventsdb-big-filters.tlf"})
        EXPECT_TRUE(fs::exists(saved_folder() / file)) << file;
    EXPECT_EQ(prompts.records[0].kind, Kind::Directory);
    EXPECT_EQ(prompts.records[0].title, "Choose subset save directory");
    EXPECT_EQ(prompts.records[0].text, folder("a").string());
    const std::string f = saved_folder().string();
    EXPECT_EQ(app->status_string, "Subset [ big ] saved to folder [ " + f + " ]\n" +
                                      "Subset [ big ] filter history file saved to [ " + f +
                                      "/eventsdb-big-filter-history.txt ]\n" +
                                      "Subset [ big ] metadata saved to folder [ " + f + " ]\n" +
                                      "Subset [ big ] filter definition file saved to [ " + f +
                                      "/eventsdb-big-filters.tlf ]");

    prompts.path_answers = {std::nullopt};
    app->save_subset("eventsdb", "big");
    EXPECT_EQ(app->status_string, "No folder selected to save subset 'eventsdb : big' to");
}

// Links at the six names are replaced, the files outside stay; a folder another export holds
// is refused with nothing written, and the subset stays unsaved there.
TEST_F(AppSubsetActionsTest, SavingReplacesLinksAndRefusesAFolderInUse) {
    make_subset("big", "150");
    fs::create_directories(saved_folder());
    const std::vector<std::string> names = {
        "eventsdb-big-events.csv",    "eventsdb-big-sublevels.csv",
        "eventsdb-big-crossings.csv", "eventsdb-big-filter-history.txt",
        "eventsdb-big-metadata.tlm",  "eventsdb-big-filters.tlf"};
    for (std::size_t k = 0; k < names.size(); ++k) {
        const fs::path victim = scratch.path() / ("victim" + std::to_string(k));
        test::write_text(victim, "keep\n");
        fs::create_symlink(victim, saved_folder() / names[k]);
    }
    save("big");
    for (std::size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(test::read_text(scratch.path() / ("victim" + std::to_string(k))), "keep\n")
            << names[k];
        EXPECT_FALSE(fs::is_symlink(saved_folder() / names[k])) << names[k];
    }

    fs::create_directories(folder("held"));
    auto held = FolderLock::acquire(folder("held"));
    ASSERT_TRUE(held) << held.error();
    prompts.path_answers = {folder("held").string()};
    app->save_subset("eventsdb", "big");
    EXPECT_EQ(app->status_string,
              "Subset [ big ] not saved: " + folder_in_use_text(folder("held")));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder("held")), fs::directory_iterator()), 1);
    EXPECT_TRUE(failures.empty());
}

TEST_F(AppSubsetActionsTest, LoadingBackWithOverwriteDeclinedThenAccepted) {
    make_subset("big", "150");
    save("big");
    prompts.yes_no_answers = {false};
    load_files({metadata_file("big")});
    EXPECT_EQ(prompts.records.back().title, "Overwrite Subset");
    EXPECT_EQ(prompts.records.back().text, "Subset ''big' already exists. Overwrite?");
    EXPECT_EQ(app->status_string, "Load warning: subset 'big' not overwritten, did not load");
    EXPECT_EQ(dataset()->get_subset("big")->length(), 2);

    // Changed in memory, then overwritten from the files.
    app->reset_subset("eventsdb", "big");
    app->statistics_tab->plot_type_chooser()->setCurrentText("1D Histogram");
    prompts.yes_no_answers = {true};
    load_files({metadata_file("big")});
    EXPECT_EQ(app->status_string,
              "Load warning: user specified overwrite for existing subset 'big'\n"
              "Loaded subset 'big' from '" +
                  metadata_file("big").string() + "'");
    auto big = dataset()->get_subset("big");
    EXPECT_EQ(big->length(), 2);
    EXPECT_EQ(big->get_table_length("sublevels"), 10);  // 4 + 6 levels
    EXPECT_EQ(big->get_filter_metadata().filter_history,
              (std::vector<FilterTriple>{
                  {"eventsdb", "SELECT * FROM events WHERE (duration_us > 150)", "big"}}));
    ASSERT_TRUE(big->get_filter());
    EXPECT_EQ(big->get_filter()->phrase(), "(duration_us > 150)");
    EXPECT_TRUE(filters()->filter_exists("big"));
    // The subset holds its own copy: editing the loaded filter does not change it.
    EXPECT_NE(big->get_filter(), filters()->get_filter("big"));
    EXPECT_EQ(app->plot_list.keys(), (std::vector<std::string>{"Full Dataset", "big"}));
    EXPECT_EQ(app->statistics_tab->last_plot().subsets,
              (std::vector<std::string>{"Full Dataset", "big"}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(AppSubsetActionsTest, LoadingWithTheFilterWindowOpenOpensTheFilterInATab) {
    make_subset("big", "150");
    save("big");
    prompts.yes_no_answers = {true};
    app->open_datamanager();
    auto window = std::dynamic_pointer_cast<DBFilterMainWindow>(app->dbfilter_module->window());
    ASSERT_TRUE(window);
    load_files({metadata_file("big")});
    EXPECT_EQ(window->filter_tabs()->get_active_filter_tabs(), std::vector<std::string>{"big"});
}

TEST_F(AppSubsetActionsTest, HistoryFileWithOnlyItsHeaderGivesAnEmptyHistory) {
    make_subset("big", "150");
    save("big");
    write_text(saved_folder() / "eventsdb-big-filter-history.txt",
               "Filter_operation\tParent_set_name\tFilter_string\tResult_subset_name\n");
    prompts.yes_no_answers = {true};
    load_files({metadata_file("big")});
    EXPECT_TRUE(dataset()->get_subset("big")->get_filter_metadata().filter_history.empty());
    EXPECT_EQ(app->status_string.find("Load warning: unable"), std::string::npos);
}

TEST_F(AppSubsetActionsTest, EveryLoadProblemIsSaidInOrderAndLoadingGoesOn) {
    make_subset("big", "150");
    save("big");
    app->delete_subset("eventsdb", "big");  // answered no: kept
    prompts.yes_no_answers = {true};
    app->delete_subset("eventsdb", "big");
    ASSERT_FALSE(dataset()->subset_exists("big"));

    const nlohmann::ordered_json saved =
        nlohmann::ordered_json::parse(read_text(metadata_file("big")));
    const auto variant = [&](const std::string& file, auto change) {
        nlohmann::ordered_json copy = saved;
        change(copy);
        write_text(saved_folder() / file, copy.dump());
        return saved_folder() / file;
    };
    const fs::path garbage = saved_folder() / "garbage.tlm";
    write_text(garbage, "not json");
    const fs::path no_subset =
        variant("no-subset.tlm", [](auto& m) { m.erase("subset_metadata"); });
    const fs::path no_parent =
        variant("no-parent.tlm", [](auto& m) { m["subset_metadata"].erase("parent_subset"); });
    const fs::path no_name =
        variant("no-name.tlm", [](auto& m) { m["subset_metadata"].erase("name"); });
    // Names from a file never lead out of its folder.
    const fs::path escaping =
        variant("escaping.tlm", [](auto& m) { m["subset_metadata"]["name"] = "../../etc/x"; });
    const fs::path other_parent = variant("other.tlm", [](auto& m) {
        m["subset_metadata"]["parent_dataset"] = "otherdb";
        m["subset_metadata"]["parent_subset"] = "gone";
    });
    fs::remove(saved_folder() / "eventsdb-big-filter-history.txt");

    load_files(
        {garbage, no_subset, no_parent, no_name, escaping, other_parent, metadata_file("big")});
    const std::string f = saved_folder().string() + "/";
    EXPECT_EQ(app->status_string,
              "Load error: '" + f + "garbage.tlm' is an invalid subset metadata file\n" +
                  "Load error: '" + f + "no-subset.tlm' missing subset metadata\n" +
                  "Load error: '" + f + "no-parent.tlm' missing subset parent information\n" +
                  "Load error: '" + f + "no-name.tlm' missing subset name\n" + "Load error: '" + f +
                  "escaping.tlm' names its subset '../../etc/x' of dataset 'eventsdb', " +
                  "which cannot be used in a file name\n" + "Load warning: '" + f +
                  "other.tlm' parent dataset is 'otherdb', being loaded into 'eventsdb'\n" +
                  "Load warning: '" + f + "other.tlm' parent subset 'gone' not found in the " +
                  "database\n" + "Load warning: unable to import filter history for 'big' " +
                  "because 'cannot open " + f + "otherdb-big-filter-history.txt'\n" +
                  "Load error: unable to import events table for 'big' because '" + f +
                  "otherdb-big-events.csv: cannot open: No such file or directory'\n" +
                  "Load warning: unable to import filter history for 'big' because 'cannot "
                  "open " +
                  f + "eventsdb-big-filter-history.txt'\n" + "Loaded subset 'big' from '" + f +
                  "eventsdb-big-metadata.tlm'");
    EXPECT_TRUE(dataset()->subset_exists("big"));
    EXPECT_TRUE(dataset()->get_subset("big")->get_filter_metadata().filter_history.empty());

    prompts.paths_answers = {{}};
    app->load_subsets();
    EXPECT_EQ(app->status_string, "No subset files selected for import");
    EXPECT_TRUE(failures.empty());
}

TEST_F(AppSubsetActionsTest, SubsetNameThatWouldLeaveTheFolderWritesNothing) {
    // A name typed into the subset panel may hold a separator; saving must not follow it.
    make_subset("../escaped", "150");
    save("../escaped");
    EXPECT_TRUE(fs::is_empty(saved_folder()));
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().filename().string().find("escaped"), std::string::npos)
            << entry.path();
    EXPECT_EQ(app->status_string.rfind("Did not save ../escaped because: unsafe name, ", 0), 0u)
        << app->status_string;
    EXPECT_TRUE(failures.empty());
}

// A subset the command line saved (filter --save-subset) loads as one the window saved: its
// events, its filter history and its filter.
TEST_F(AppSubsetActionsTest, LoadsASubsetTheCommandLineSaved) {
    write_text(folder("long.tlf"),
               R"({"metadata": {"filter_name": "B", "filter_version": "0.3.0", "filter_root": )"
               R"("None", "filter_str": "None", "custom_filter_str": "duration_us > 150"}, )"
               R"("nodes": {}, "phrases": {}})");
    fs::create_directories(saved_folder());
    const testing::CliResult saved =
        testing::run_cli({"filter", folder("a").string(), folder("long.tlf").string(),
                          "--save-subset", saved_folder().string(), "--name", "cli"});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;

    load_files({metadata_file("cli")});
    EXPECT_EQ(app->status_string,
              "Loaded subset 'cli' from '" + metadata_file("cli").string() + "'");
    auto cli = dataset()->get_subset("cli");
    ASSERT_TRUE(cli);
    EXPECT_EQ(cli->length(), 2);
    EXPECT_EQ(cli->get_filter_metadata().filter_history,
              (std::vector<FilterTriple>{
                  {"eventsdb", "SELECT * FROM events WHERE duration_us > 150", "cli"}}));
    ASSERT_TRUE(cli->get_filter());
    EXPECT_EQ(cli->get_filter()->phrase(), "duration_us > 150");
    EXPECT_EQ(app->plot_list.keys(), (std::vector<std::string>{"Full Dataset", "cli"}));
    EXPECT_TRUE(failures.empty());
}

// The whole course: a two-phrase filter typed into a new filter tab, a subset made from it, the
// subset in the Statistics plot, saved, removed and loaded back.
TEST_F(AppSubsetActionsTest, FilterToSubsetToPlotToFilesAndBack) {
    app->open_datamanager();
    auto window = std::dynamic_pointer_cast<DBFilterMainWindow>(app->dbfilter_module->window());
    ASSERT_TRUE(window);
    DBFilterTabs& tabs = *window->filter_tabs();
    tabs.handle_click(tabs.notebook()->count() - 3);
    DBFilterQueryBuilder& query = *tabs.tab_frame("Filter1")->query_builder();
    DBFilterPhraseBuilder& phrases = *query.phrase_builder();
    const auto enter = [](WorkbenchCombo* combo, const char* text) {
        combo->setEditText(text);
        QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    };
    enter(phrases.first_operand_combo(), "duration_us");
    enter(phrases.binary_combo(), ">");
    enter(phrases.second_operand_combo(), "150");
    phrases.submit_button()->click();
    phrases.toggle_command_frames("CU");
    phrases.custom_entry()->setText("<op_0> AND n_levels > 4");
    phrases.submit_button()->click();
    query.choose_root("<op_1>");
    EXPECT_EQ(query.query_text(),
              "SELECT * FROM (subset) WHERE (duration_us > 150) AND n_levels > 4");

    DBFilterSubsetBuilder& subsets = *window->subset_builder();
    subsets.reference_combo()->setEditText("eventsdb*");
    subsets.new_subset_combo()->setEditText("long");
    subsets.button("btn_make_subset")->click();
    EXPECT_EQ(subsets.status_text(), "Created subset 'long' from 'eventsdb'");
    ASSERT_TRUE(dataset()->subset_exists("long"));
    EXPECT_EQ(dataset()->get_subset("long")->length(), 1);  // 400 us with 6 levels

    app->statistics_tab->plot_type_chooser()->setCurrentText("1D Histogram");
    subsets.button("btn_update_plot")->click();
    EXPECT_EQ(app->statistics_tab->last_plot().subsets,
              (std::vector<std::string>{"Full Dataset", "long"}));

    fs::create_directories(saved_folder());
    prompts.path_answers = {saved_folder().string()};
    subsets.selection_combo()->setEditText("long");
    subsets.button("btn_save_subset")->click();
    prompts.yes_no_answers = {true};
    subsets.button("btn_delete_subset")->click();
    ASSERT_FALSE(dataset()->subset_exists("long"));
    prompts.paths_answers = {{metadata_file("long").string()}};
    subsets.button("btn_load_subsets")->click();
    ASSERT_TRUE(dataset()->subset_exists("long"));
    EXPECT_EQ(dataset()->get_subset("long")->length(), 1);
    EXPECT_EQ(dataset()->get_subset("long")->get_filter()->phrase(),
              "(duration_us > 150) AND n_levels > 4");
    // The subset builder lists it again, and its filter opened in a tab of its own.
    EXPECT_EQ(subsets.subset_names(), (std::vector<std::string>{"Full Dataset", "long"}));
    EXPECT_EQ(tabs.get_active_filter_tabs(), (std::vector<std::string>{"Filter1", "long"}));
    EXPECT_EQ(app->statistics_tab->last_plot().subsets,
              (std::vector<std::string>{"Full Dataset", "long"}));
    EXPECT_TRUE(failures.empty());
    for (const auto& record : prompts.records) EXPECT_NE(record.kind, Kind::Error) << record.text;
}

}  // namespace
}  // namespace tessaline::test
