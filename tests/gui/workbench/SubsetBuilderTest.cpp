// The subset builder: subsets made from the active filter tab's filter, and the actions on a
// chosen subset that go to the main window as the module's events.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "FilterModuleFixture.h"
#include "gui/workbench/DBFilterSubsetBuilder.h"
#include "gui/workbench/DBFilterTabs.h"

namespace tessaline::test {
namespace {

using Kind = ScriptedUserPrompts::Kind;

class SubsetBuilderTest : public FilterModuleTest {
  protected:
    void SetUp() override {
        window = open_window();
        ASSERT_TRUE(window);
        builder = window->subset_builder();
        window->filter_tabs()->add_filter();  // Filter1, selected
        fired.clear();
    }
    void make(const std::string& reference, const std::string& new_name) {
        builder->reference_combo()->setEditText(QString::fromStdString(reference));
        builder->new_subset_combo()->setEditText(QString::fromStdString(new_name));
        builder->button("btn_make_subset")->click();
    }
    void select(const std::string& subset) {
        builder->selection_combo()->setEditText(QString::fromStdString(subset));
        QTest::keyClick(builder->selection_combo()->lineEdit(), Qt::Key_Return);
    }
    std::vector<std::string> items(QComboBox* combo) const {
        std::vector<std::string> texts;
        for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
        return texts;
    }

    DBFilterMainWindow* window = nullptr;
    DBFilterSubsetBuilder* builder = nullptr;
};

TEST_F(SubsetBuilderTest, SubsetsFromTheWholeDatasetAndFromASubset) {
    EXPECT_EQ(builder->filter_name(), "Filter1");
    EXPECT_EQ(items(builder->reference_combo()),
              (std::vector<std::string>{"eventsdb*", "Full Dataset"}));
    set_comparison_root("Filter1", "<op_0>", "duration_us", ">", "30");
    make("eventsdb*", "A");
    EXPECT_EQ(events_in("A"), 2);  // durations 70 and 60 of 20, 70, 0, 60, 15
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].name, "subsets_modified");
    EXPECT_EQ(fired[0].args,
              (EventArgs{std::string("A"), std::string("Filter: Filter1: (duration_us > 30)")}));
    EXPECT_EQ(builder->status_text(), "Created subset 'A' from 'eventsdb'");
    EXPECT_EQ(items(builder->selection_combo()), (std::vector<std::string>{"Full Dataset", "A"}));

    // From A's own table: 60 of 70 and 60.
    window->filter_tabs()->add_filter();
    set_comparison_root("Filter2", "<op_0>", "duration_us", "<", "65");
    make("A", "B");
    EXPECT_EQ(events_in("B"), 1);
    EXPECT_EQ(builder->status_text(), "Created subset 'B' from 'A'");
    // The subset keeps its own copy of the filter.
    filters()->get_filter("Filter2")->remove_node("<op_0>");
    auto b = registry->get_dataset("eventsdb")->get_subset("B");
    EXPECT_EQ(b->get_filter()->phrase(), "(duration_us < 65)");

    // Auto-update plot asks for a redraw after the make.
    builder->auto_update_check()->setChecked(true);
    window->filter_tabs()->notebook()->setCurrentIndex(0);
    fired.clear();
    make("eventsdb*", "C");
    EXPECT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired.back().name, "update_plot");
}

TEST_F(SubsetBuilderTest, ReplacingAsksFirstAndNoLeavesTheOldSubset) {
    set_comparison_root("Filter1", "<op_0>", "duration_us", ">", "30");
    make("eventsdb*", "A");
    set_comparison_root("Filter1", "<op_1>", "duration_us", ">", "65");
    fired.clear();
    prompts.yes_no_answers = {false};
    make("eventsdb*", "A");
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].title, "Replace Subset");
    EXPECT_EQ(prompts.records[0].text, "Subset already exists. Replace subset A?");
    EXPECT_EQ(events_in("A"), 2);
    EXPECT_EQ(builder->status_text(), "");
    EXPECT_TRUE(fired.empty());

    prompts.yes_no_answers = {true};
    make("eventsdb*", "A");
    EXPECT_EQ(events_in("A"), 1);
}

TEST_F(SubsetBuilderTest, CreationErrorsLeaveEverythingAsItWas) {
    struct Case {
        std::string reference, new_name, status;
    };
    const std::string incomplete =
        "Subset Creation Error: Make sure filter is completely defined/applies to correct "
        "dataset and columns";
    const Case cases[] = {
        {"", "A", "Subset Creation Error: Select/type in valid set names"},
        {"eventsdb*", "", "Subset Creation Error: Select/type in valid set names"},
        // Filter1 has neither root nor custom phrase.
        {"eventsdb*", "A", incomplete},
    };
    for (const Case& c : cases) {
        make(c.reference, c.new_name);
        EXPECT_EQ(builder->status_text(), c.status);
    }
    // A column the data does not have.
    set_comparison_root("Filter1", "<op_0>", "no_such_column", ">", "1");
    make("eventsdb*", "A");
    EXPECT_EQ(builder->status_text(), incomplete);
    EXPECT_EQ(registry->get_dataset("eventsdb")->get_subset_list(),
              std::vector<std::string>{"Full Dataset"});
    EXPECT_TRUE(fired.empty());
}

TEST_F(SubsetBuilderTest, EntriesThatAreNotChoicesAreCleared) {
    builder->reference_combo()->setEditText("nonsense");
    QTest::keyClick(builder->reference_combo()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(builder->reference_combo()->currentText().toStdString(), "");
    builder->reference_combo()->setEditText("eventsdb*");
    QTest::keyClick(builder->reference_combo()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(builder->reference_combo()->currentText().toStdString(), "eventsdb*");

    // Losing the focus checks too.
    window->window()->show();
    builder->selection_combo()->lineEdit()->setFocus();
    builder->selection_combo()->setEditText("Full Datase");
    builder->reference_combo()->lineEdit()->setFocus();
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(builder->selection_combo()->lineEdit(), &out);
    EXPECT_EQ(builder->selection_combo()->currentText().toStdString(), "");
}

TEST_F(SubsetBuilderTest, PickingASubsetShowsTheMainWindowsPlotState) {
    plot_state = 0;
    builder->enable_plot_check()->setChecked(true);
    select("Full Dataset");
    ASSERT_FALSE(fired.empty());
    for (const FiredEvent& event : fired) {
        EXPECT_EQ(event.name, "plot state");
        EXPECT_EQ(event.args, (EventArgs{std::string("eventsdb"), std::string("Full Dataset")}));
    }
    EXPECT_FALSE(builder->enable_plot_check()->isChecked());
    plot_state = 1;
    select("Full Dataset");
    EXPECT_TRUE(builder->enable_plot_check()->isChecked());
}

TEST_F(SubsetBuilderTest, ActionsOnTheChosenSubsetGoToTheMainWindow) {
    struct Case {
        const char* button;
        std::string event;
        std::string status;
        std::string status_without_selection;
    };
    const Case cases[] = {
        {"btn_reset_subset", "reset_subset", "Resetting subset 'eventsdb: Full Dataset'",
         "Select subset to reset"},
        {"btn_show_filters", "show_subset_filter", "Showing filters for 'eventsdb: Full Dataset'",
         "Select subset to show filter"},
        {"btn_save_subset", "save_subset", "Saving subset 'eventsdb: Full Dataset'",
         "Select subset to save"},
        {"btn_delete_subset", "delete_subset", "Deleting subset 'eventsdb: Full Dataset'",
         "Select subset to delete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        builder->selection_combo()->setEditText("");
        fired.clear();
        builder->button(c.button)->click();
        EXPECT_TRUE(fired.empty());
        EXPECT_EQ(builder->status_text(), c.status_without_selection);

        builder->selection_combo()->setEditText("Gone");
        builder->button(c.button)->click();
        EXPECT_TRUE(fired.empty());
        EXPECT_EQ(builder->status_text(), "Subset 'eventsdb: Gone' does not exist");

        builder->selection_combo()->setEditText("Full Dataset");
        builder->button(c.button)->click();
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_EQ(fired[0].name, c.event);
        EXPECT_EQ(fired[0].args, (EventArgs{std::string("eventsdb"), std::string("Full Dataset")}));
        EXPECT_EQ(builder->status_text(), c.status);
    }
    // Deleting clears the choice.
    EXPECT_EQ(builder->selection_combo()->currentText().toStdString(), "");

    fired.clear();
    builder->button("btn_load_subsets")->click();
    builder->button("btn_update_plot")->click();
    EXPECT_EQ(fired_names(), (std::vector<std::string>{"load_subsets", "update_plot"}));
    EXPECT_EQ(builder->status_text(), "Updating plot");
}

TEST_F(SubsetBuilderTest, EnablePlotTogglesOnlyAChosenSubset) {
    builder->selection_combo()->setEditText("");
    builder->enable_plot_check()->click();
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(builder->status_text(), "Select subset to toggle plot");

    builder->selection_combo()->setEditText("Full Dataset");
    builder->enable_plot_check()->setChecked(true);
    builder->enable_plot_check()->click();  // now off
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].name, "subset_plot_toggle");
    EXPECT_EQ(fired[0].args,
              (EventArgs{std::string("eventsdb"), std::string("Full Dataset"), std::int64_t{0}}));
    EXPECT_EQ(builder->status_text(), "Toggling plot for subset 'eventsdb: Full Dataset'");
}

TEST_F(SubsetBuilderTest, UpdateRefreshesEveryListAndDestroyUnbinds) {
    auto dataset = registry->get_dataset("eventsdb");
    auto loaded = dataset->make_subset_via_sql("Loaded", "SELECT * FROM events");
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(dataset->add_subset("Loaded", loaded.take()).ok());
    module->update("subset builder");
    for (QComboBox* combo : {builder->new_subset_combo(), builder->selection_combo()})
        EXPECT_EQ(items(combo), (std::vector<std::string>{"Full Dataset", "Loaded"}));
    EXPECT_EQ(items(builder->reference_combo()),
              (std::vector<std::string>{"eventsdb*", "Full Dataset", "Loaded"}));

    module->close_filter_manager();
    const auto& context = *module->context();
    EXPECT_TRUE(context.internal_event("subsets_modified")->get_callbacks().empty());
    EXPECT_TRUE(context.internal_event("active_filter_tab_change")->get_callbacks().empty());
    EXPECT_TRUE(context.external_event("filter_ui_gets_plot_state_info")->get_callbacks().empty());
    EXPECT_TRUE(context.internal_event("open_loaded_filter")->get_callbacks().empty());
    EXPECT_TRUE(context.internal_event("help_window_opened")->get_callbacks().empty());
}

}  // namespace
}  // namespace tessaline::test
