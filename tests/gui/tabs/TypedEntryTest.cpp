// Typed values a field does not take get a plain message naming the field and what it accepts;
// the bug-report box is for real faults only.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "gui/dialogs/AxisLimitsDialog.h"
#include "gui/plotting/Figure.h"
#include "gui/support/AnalysisFixture.h"
#include "gui/tabs/CaptureRateTab.h"
#include "gui/tabs/ClusteringTab.h"
#include "gui/tabs/EventViewerTab.h"
#include "gui/tabs/StatisticsTab.h"

namespace tessaline {
namespace {

using Kind = ScriptedUserPrompts::Kind;

class TypedEntryTest : public test::AnalysisAppTest {
  protected:
    TypedEntryTest() {
        // The program's own handler: entry errors and faults each get their box.
        set_callback_error_handler(
            [this](const CallbackFailure& failure) { callback_error(prompts, failure); });
        test::write_analysis(folder("a"), test::three_events());
        load(folder("a"));
    }
};

// Item: typos look like program bugs.
TEST_F(TypedEntryTest, TyposGetAPlainMessageNotABugReport) {
    StatisticsTab* stats = app->statistics_tab;
    ClusteringTab* clusters = app->clustering_tab;
    CaptureRateTab* rate = app->capture_rate_tab;
    EventViewerTab* viewer = app->event_viewer_tab;
    const struct {
        const char* field;
        std::function<QLineEdit*()> entry;
        const char* typed;
        std::function<void()> press;
        const char* message;
    } cases[] = {
        {"Bins", [&] { return stats->bins_entry(0); }, "2x",
         [&] { stats->update_button()->click(); },
         "X Bins must be a whole number from 0 to 10000; \"2x\" is not."},
        {"Number of Clusters", [&] { return clusters->parameter_entry("Number of Clusters"); },
         "four", [&] { clusters->update_events_button()->click(); },
         "Number of Clusters must be a whole number from 1 to 1000; \"four\" is not."},
        {"Stability", [&] { return clusters->parameter_entry("Stability"); }, "1001",
         [&] { clusters->update_events_button()->click(); },
         "Stability must be a whole number from 1 to 1000; \"1001\" is not."},
        {"Histogram Bins", [&] { return rate->bins_entry(); }, "20o",
         [&] { rate->fit_button()->click(); },
         "Histogram Bins (empty: automatic) must be a whole number from 1 to 1000000; \"20o\" is "
         "not."},
        {"Event ID", [&] { return viewer->id_entry(); }, "",
         [&] { viewer->plot_button()->click(); }, "Event ID must be a whole number; it is empty."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.field);
        prompts.records.clear();
        QLineEdit* entry = row.entry();
        const QString before = entry->text();
        entry->setText(row.typed);
        row.press();
        entry->setText(before);
        ASSERT_EQ(prompts.records.size(), 1u);
        EXPECT_EQ(prompts.records[0].kind, Kind::Warning);
        EXPECT_EQ(prompts.records[0].title, "Invalid Entry");
        EXPECT_EQ(prompts.records[0].text, row.message);
    }

    // Where Qt has a validator, letters never get in, and the limits are on show beforehand.
    QLineEdit* stability = clusters->parameter_entry("Stability");
    stability->clear();
    QTest::keyClicks(stability, "1x0");
    EXPECT_EQ(stability->text(), "10");
    EXPECT_EQ(stability->toolTip(), "Stability: a whole number from 1 to 1000");
    EXPECT_EQ(stats->bins_entry(1)->toolTip(),
              "Y Bins (0: automatic): a whole number from 0 to 10000");
    QLineEdit* sensitivity = nullptr;
    clusters->method_chooser()->setCurrentText("HDBscan");
    sensitivity = clusters->parameter_entry("Sensitivity");
    ASSERT_NE(sensitivity, nullptr);
    EXPECT_EQ(sensitivity->toolTip(), "Sensitivity: a number of at least 0");

    // Axis limits: a word, and a max not above its min.
    stats->update_button()->setFocus();
    stats->bins_entry(0)->setText("0");
    // Columns the fixture fills (those it lacks are empty, and an empty pair plots nothing).
    for (const auto& [axis, column] : {std::pair{0, "Duration"}, std::pair{1, "Start"}}) {
        QComboBox* chooser = stats->column_chooser(axis);
        const int index = chooser->findText(column, Qt::MatchContains);
        ASSERT_GE(index, 0) << column;
        chooser->setCurrentIndex(index);
    }
    stats->update_button()->click();
    prompts.records.clear();
    app->set_axis_limits();
    ASSERT_TRUE(app->axis_limits_dialog);
    AxisLimitsDialog* dialog = app->axis_limits_dialog;
    dialog->y_max()->setText("abc");
    dialog->apply_button()->click();
    dialog->y_max()->setText("1");
    dialog->y_min()->setText("2");
    dialog->apply_button()->click();
    ASSERT_EQ(prompts.records.size(), 2u);
    EXPECT_EQ(prompts.records[0].text, "Y Max must be a number; \"abc\" is not.");
    EXPECT_EQ(prompts.records[1].text, "Y Max must be greater than Y Min.");
    EXPECT_EQ(prompts.count(Kind::Error), 0u);
    EXPECT_TRUE(dialog->isVisible());
    delete dialog;
}

}  // namespace
}  // namespace tessaline
