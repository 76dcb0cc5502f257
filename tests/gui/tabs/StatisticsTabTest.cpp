// The Statistics tab on a small analysis: control states, the five plots, their last-plot
// fields and export files, the failures users meet, and the axis-limits dialog.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <sstream>

#include "core/datastore/DBDataManager.h"
#include "gui/dialogs/AxisLimitsDialog.h"
#include "gui/plotting/DenseScatter.h"
#include "gui/plotting/Figure.h"
#include "gui/plotting/Scatter3D.h"
#include "gui/support/AnalysisFixture.h"
#include "gui/tabs/StatisticsTab.h"

namespace tessaline {
namespace {

using Kind = ScriptedUserPrompts::Kind;

std::vector<std::string> csv_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(test::read_text(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class StatisticsTabTest : public test::AnalysisAppTest {
  protected:
    StatisticsTabTest() {
        test::write_analysis(folder("a"), test::three_events());
        load(folder("a"));
        stats = app->statistics_tab;
    }
    void choose(const std::string& type, const std::string& x,
                const std::string& y = "Duration (us)", const std::string& z = "Start Time (s)") {
        stats->plot_type_chooser()->setCurrentText(QString::fromStdString(type));
        const std::string names[] = {x, y, z};
        for (int axis = 0; axis < 3; ++axis) {
            stats->column_chooser(axis)->setCurrentText(QString::fromStdString(names[axis]));
            ASSERT_EQ(stats->column_chooser(axis)->currentText().toStdString(), names[axis]);
        }
    }
    void make_subset(const std::string& name, const std::string& sql) {
        auto dataset = app->get_dataset("eventsdb");
        auto made = dataset->make_subset_via_sql(name, sql);
        ASSERT_TRUE(made) << made.error();
        EXPECT_TRUE(dataset->store_subset(name, made.take()).ok());
        app->modified_subset_callback(name, name);
    }
    // "Update Plot" as the user presses it: failures go to the handler.
    void press_update() { stats->update_button()->click(); }
    std::filesystem::path export_to(const std::string& name) {
        const std::filesystem::path path = folder(name);
        prompts.path_answers.push_back(path.string());
        stats->export_button()->click();
        return path;
    }
    QCustomPlot* plot() const { return stats->figure()->plot(); }

    StatisticsTab* stats = nullptr;
};

TEST_F(StatisticsTabTest, ControlStatesFollowThePlotType) {
    // X bins, Y column, Y log, Y bins, Z column, Z log, Z bins, subset chooser.
    const struct {
        const char* type;
        std::vector<bool> enabled;
    } table[] = {
        {"1D Histogram", {true, false, false, false, false, false, false, false}},
        {"1D Logged Histogram", {true, false, false, false, false, false, false, false}},
        {"2D Scatterplot", {false, true, true, false, false, false, false, false}},
        {"2D Histogram", {true, true, true, true, false, false, false, true}},
        {"3D Scatterplot", {false, true, true, false, true, true, false, false}},
    };
    // The first load leaves the state of "2D Histogram".
    EXPECT_TRUE(stats->subset_chooser()->isEnabled());
    EXPECT_TRUE(stats->bins_entry(1)->isEnabled());
    for (const auto& row : table) {
        SCOPED_TRACE(row.type);
        stats->plot_type_chooser()->setCurrentText(row.type);
        const QWidget* controls[] = {stats->bins_entry(0),     stats->column_chooser(1),
                                     stats->log_box(1),        stats->bins_entry(1),
                                     stats->column_chooser(2), stats->log_box(2),
                                     stats->bins_entry(2),     stats->subset_chooser()};
        std::vector<bool> enabled;
        for (const QWidget* control : controls) enabled.push_back(control->isEnabled());
        EXPECT_EQ(enabled, row.enabled);
        EXPECT_TRUE(stats->column_chooser(0)->isEnabled() && stats->log_box(0)->isEnabled());
    }
}

TEST_F(StatisticsTabTest, ScatterOfTwoSubsetsWithTheLogFilter) {
    make_subset("short", "SELECT * FROM events WHERE duration_us < 300");
    choose("2D Scatterplot", "Baseline Before (pA)");
    stats->log_box(0)->setChecked(true);
    press_update();
    ASSERT_TRUE(failures.empty());

    // Baselines -100, -50, 20 (mean below 0): 2 and log10(50) are drawn, 20 is dropped with its Y.
    const PlotData& last = stats->last_plot();
    EXPECT_EQ(last.export_type, "scatter");
    EXPECT_EQ(last.subsets, (std::vector<std::string>{"Full Dataset", "short"}));
    ASSERT_EQ(last.xdata[0].size(), 2u);
    EXPECT_DOUBLE_EQ(last.xdata[0][0], 2.0);
    EXPECT_NEAR(last.xdata[0][1], 1.69897, 1e-5);
    EXPECT_EQ(last.ydata[0], (std::vector<double>{100.0, 200.0}));
    EXPECT_EQ(plot()->xAxis->label(), "Log(Baseline Before (pA))");
    EXPECT_EQ(plot()->yAxis->label(), "Duration (us)");
    ASSERT_EQ(plot()->plottableCount(), 2);
    EXPECT_EQ(plot()->plottable(1)->name(), "short");
    EXPECT_TRUE(plot()->legend->visible());
    EXPECT_EQ(app->currentcanvas, stats->figure());

    const std::vector<std::string> rows = csv_lines(export_to("scatter.csv"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0],
              "Full Dataset_log10(Baseline Before (pA)),Full Dataset_Duration (us),"
              "short_log10(Baseline Before (pA)),short_Duration (us)");
    EXPECT_EQ(rows[1], "2,100,2,100");
    EXPECT_EQ(rows[2], "1.6989700043360187,200,1.6989700043360187,200");
}

TEST_F(StatisticsTabTest, ScatterOfASingleEntryAgainstAMultiEntryColumn) {
    choose("2D Scatterplot", "Duration (us)", "Level Current (pA)");
    press_update();
    ASSERT_TRUE(failures.empty());
    // 5, 4 and 6 levels without the baselines at either end: 3 + 2 + 4 points.
    EXPECT_EQ(stats->last_plot().xdata[0],
              (std::vector<double>{100, 100, 100, 200, 200, 400, 400, 400, 400}));
}

TEST_F(StatisticsTabTest, HistogramsKeepCentresAndCountsPerSubset) {
    make_subset("long", "SELECT * FROM events WHERE duration_us > 150");
    make_subset("empty", "SELECT * FROM events WHERE id > 100");
    for (const char* type : {"1D Histogram", "1D Logged Histogram"}) {
        SCOPED_TRACE(type);
        choose(type, "Duration (us)");
        stats->bins_entry(0)->setText("3");
        press_update();
        ASSERT_TRUE(failures.empty());
        const PlotData& last = stats->last_plot();
        EXPECT_EQ(last.export_type, "hist1d");
        // The empty subset is neither plotted nor exported.
        EXPECT_EQ(last.subsets, (std::vector<std::string>{"Full Dataset", "long"}));
        EXPECT_EQ(last.xdata[0], (std::vector<double>{150, 250, 350}));
        EXPECT_EQ(last.ydata[0], (std::vector<double>{1, 1, 1}));
        EXPECT_EQ(app->status_string, "Invalid subsets not used: '['empty']'");
        const bool logy = std::string(type) == "1D Logged Histogram";
        EXPECT_EQ(plot()->yAxis->label(), logy ? "Log(Count)" : "Count");
        EXPECT_EQ(plot()->yAxis->scaleType(), logy ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    }
    const std::vector<std::string> rows = csv_lines(export_to("hist.csv"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "Duration (us),Full Dataset Count,Duration (us),long Count");
    EXPECT_EQ(rows[1].rfind("150,1,233.333", 0), 0u) << rows[1];

    // Automatic bins: all values equal gives floor(sqrt(n)) bins.
    make_subset("one", "SELECT * FROM events WHERE id = 1");
    app->subset_plot_toggle("eventsdb", "Full Dataset", false);
    app->subset_plot_toggle("eventsdb", "long", false);
    stats->bins_entry(0)->setText("0");
    press_update();
    EXPECT_EQ(stats->last_plot().xdata[0].size(), 1u);
}

TEST_F(StatisticsTabTest, TwoDHistogramImageAndItsExport) {
    make_subset("other", "SELECT * FROM events WHERE id = 1");
    choose("2D Histogram", "Duration (us)", "Start Time (s)");
    stats->bins_entry(0)->setText("40");
    stats->bins_entry(1)->setText("30");
    press_update();
    ASSERT_TRUE(failures.empty());
    const PlotData& last = stats->last_plot();
    EXPECT_EQ(last.export_type, "hist2d");
    EXPECT_EQ(last.subsets,
              (std::vector<std::string>{"Full Dataset"}));  // only the chooser's subset
    ASSERT_EQ(last.zdata[0].size(), 1200u);

    // Log counts with -1 for empty bins: the first bin holds one event (0), the next is empty.
    QCPColorMap* map = nullptr;
    for (int i = 0; i < plot()->plottableCount(); ++i)
        if (auto* found = qobject_cast<QCPColorMap*>(plot()->plottable(i))) map = found;
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->data()->keySize(), 40);
    EXPECT_EQ(map->data()->valueSize(), 30);
    EXPECT_EQ(map->data()->cell(0, 0), 0.0);
    EXPECT_EQ(map->data()->cell(0, 1), -1.0);
    EXPECT_EQ(plot()->xAxis->label(), "Duration (us)");

    const std::vector<std::string> rows = csv_lines(export_to("hist2d.csv"));
    ASSERT_EQ(rows.size(), 1201u);
    EXPECT_EQ(rows[0], "Duration (us),Start Time (s),Count");
    EXPECT_EQ(rows[1].substr(rows[1].rfind(',')), ",1");
}

// Item: figures. 2-D histogram bins are cells in the colours of the bar, counts get whole-number
// ticks, and the 3-D view has its toolbar.
TEST_F(StatisticsTabTest, FiguresReadLikeAPaper) {
    choose("2D Histogram", "Duration (us)", "Start Time (s)");
    stats->bins_entry(0)->setText("4");
    stats->bins_entry(1)->setText("3");
    press_update();
    QCPColorMap* map = nullptr;
    for (int i = 0; i < plot()->plottableCount(); ++i)
        if (auto* found = qobject_cast<QCPColorMap*>(plot()->plottable(i))) map = found;
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(map->interpolate());
    // The colour bar reads in counts: an empty bin at the bottom, one event at log10(1) = 0.
    QCPColorScale* bar = map->colorScale();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->axis()->label(), "Count");
    auto ticker = bar->axis()->ticker().dynamicCast<QCPAxisTickerText>();
    ASSERT_TRUE(ticker);
    EXPECT_EQ(ticker->ticks().value(-1.0), "0");
    EXPECT_EQ(ticker->ticks().value(0.0), "1");

    // Three events, one per bin: a count axis of 0 to 1.25 has no tick at 0.25 or 0.5.
    choose("1D Histogram", "Duration (us)");
    stats->bins_entry(0)->setText("3");
    press_update();
    plot()->replot();
    const QVector<double> ticks = plot()->yAxis->tickVector();
    ASSERT_GE(ticks.size(), 2);
    for (double tick : ticks) EXPECT_EQ(tick, std::round(tick)) << tick;

    choose("3D Scatterplot", "Duration (us)", "Start Time (s)", "Baseline Before (pA)");
    press_update();
    Scatter3D* view = stats->scatter3d();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->toolbar(), nullptr);
    EXPECT_EQ(view->reset_action()->text(), "Reset View");
    EXPECT_EQ(view->save_action()->text(), "Save");
    // No OpenGL offscreen: nothing to reset or save, and saving says why.
    EXPECT_FALSE(view->save_action()->isEnabled());
    EXPECT_FALSE(view->save_figure((scratch.path() / "3d.png").string()));
    EXPECT_TRUE(failures.empty());
}

// Round ticks of the 3-D axes: whole numbers on integer axes, never 3.4 levels.
TEST(Scatter3DTicksTest, FiguresRoundTicksAndWholeNumbersOnIntegerAxes) {
    const struct {
        double lowest, highest;
        bool whole;
        double lo, hi;
        int segments, decimals;
    } cases[] = {
        {3, 5, true, 3, 5, 2, 0},            // levels 3..5: 3, 4, 5
        {1, 7, true, 0, 8, 4, 0},            // step 2
        {2.15, 3.6, false, 2.0, 4.0, 4, 1},  // step 0.5
        {40.4, 88.3, false, 40, 100, 3, 0},  // step 20
        {5, 5, true, 4, 6, 2, 0},            // one value
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.lowest) + ".." + std::to_string(row.highest));
        const AxisTicks ticks = round_axis_ticks(row.lowest, row.highest, row.whole);
        EXPECT_DOUBLE_EQ(ticks.lowest, row.lo);
        EXPECT_DOUBLE_EQ(ticks.highest, row.hi);
        EXPECT_EQ(ticks.segments, row.segments);
        EXPECT_EQ(ticks.decimals, row.decimals);
        const double step = (ticks.highest - ticks.lowest) / ticks.segments;
        if (row.whole) {
            EXPECT_EQ(step, std::round(step));
        }
        EXPECT_LE(ticks.lowest, row.lowest);
        EXPECT_GE(ticks.highest, row.highest);
    }
}

TEST_F(StatisticsTabTest, TwoDHistogramOfAMissingOrEmptySubset) {
    make_subset("empty", "SELECT * FROM events WHERE id > 100");
    choose("2D Histogram", "Duration (us)", "Start Time (s)");
    stats->subset_chooser()->setCurrentText("empty");
    press_update();
    EXPECT_EQ(prompts.last()->title, "Subset Missing");
    EXPECT_EQ(prompts.last()->text, "plot_2d_histogram: Empty subset not plotted: 'empty'");

    stats->subset_chooser()->setCurrentText("gone");
    press_update();
    ASSERT_GE(prompts.records.size(), 2u);
    EXPECT_EQ(prompts.records[prompts.records.size() - 2].title, "Missing Subset");
    EXPECT_EQ(prompts.last()->title, "Subset Missing");
    EXPECT_EQ(prompts.last()->text, "plot_2d_histogram: No subset to plot: 'gone'");
    EXPECT_TRUE(failures.empty());
}

TEST_F(StatisticsTabTest, NothingToPlotWhenNoSubsetIsActive) {
    app->subset_plot_toggle("eventsdb", "Full Dataset", false);
    const struct {
        const char* type;
        const char* text;
    } cases[] = {
        {"2D Scatterplot", "plot_xy: No valid subsets present. Nothing to plot."},
        {"1D Histogram", "plot_1d_histogram: No valid subsets present. Nothing to plot."},
        {"1D Logged Histogram", "plot_1d_histogram: No valid subsets present. Nothing to plot."},
        {"3D Scatterplot", "plot_3d_scatterplot: No valid subsets present. Nothing to plot."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.type);
        stats->plot_type_chooser()->setCurrentText(row.type);
        press_update();
        EXPECT_EQ(prompts.last()->kind, Kind::Error);
        EXPECT_EQ(prompts.last()->title, "No Subsets To Plot");
        EXPECT_EQ(prompts.last()->text, row.text);
    }
    EXPECT_TRUE(failures.empty());
    // The 2-D histogram draws the chooser's subset whatever the flags say; of columns with no
    // values (cluster labels before clustering) it says there is nothing to plot.
    choose("2D Histogram", "Duration (us)", "Cluster Confidence");
    press_update();
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(app->status_string,
              "plot_2d_histogram: no event of 'Full Dataset' has values in both columns; nothing "
              "to plot");
    EXPECT_TRUE(stats->last_plot().export_type.empty());
    choose("2D Histogram", "Duration (us)", "Start Time (s)");
    press_update();
    EXPECT_EQ(stats->last_plot().export_type, "hist2d");
}

TEST_F(StatisticsTabTest, BinEntriesThatAreNotWholeNumbersFailThePlot) {
    const struct {
        const char* bins;
        const char* message;
    } cases[] = {
        {"5.0", "X Bins must be a whole number from 0 to 10000; \"5.0\" is not."},
        {"", "X Bins must be a whole number from 0 to 10000; it is empty."},
        {"ten", "X Bins must be a whole number from 0 to 10000; \"ten\" is not."},
        {"-3", "X Bins must be a whole number from 0 to 10000; \"-3\" is not."},
        {"10001", "X Bins must be a whole number from 0 to 10000; \"10001\" is not."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.bins);
        failures.clear();
        choose("1D Histogram", "Duration (us)");
        stats->bins_entry(0)->setText(row.bins);
        press_update();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_TRUE(failures[0].entry_error);
        EXPECT_EQ(failures[0].message, row.message);
        EXPECT_EQ(failures[0].where, "App.update_plot");
        EXPECT_TRUE(stats->last_plot().export_type.empty());
        EXPECT_EQ(plot()->plottableCount(), 0);
    }
}

TEST_F(StatisticsTabTest, ExportBeforeAnyPlotAndCancelledExport) {
    stats->export_button()->click();
    EXPECT_EQ(app->status_string, "Unable to export plot");
    EXPECT_TRUE(prompts.records.size() == 1u);  // the load's folder dialog only

    choose("1D Histogram", "Duration (us)");
    press_update();
    prompts.path_answers.push_back(std::nullopt);
    stats->export_button()->click();
    EXPECT_EQ(prompts.last()->kind, Kind::SaveFile);
    EXPECT_TRUE(failures.empty());
}

// Item: stale state. An export that is written takes the "Unable to export plot" note.
TEST_F(StatisticsTabTest, StaleExportNoteGoesOnASuccessfulExport) {
    stats->export_button()->click();
    EXPECT_EQ(app->status_string, "Unable to export plot");
    choose("1D Histogram", "Duration (us)");
    press_update();
    const std::filesystem::path written = export_to("hist.csv");
    EXPECT_EQ(app->status_string, "Plot data written to " + written.string());
    EXPECT_TRUE(failures.empty());
}

TEST_F(StatisticsTabTest, ThreeDScatterKeepsItsSeriesAndLeavesTheCurrentPlot) {
    choose("1D Histogram", "Duration (us)");
    press_update();
    choose("3D Scatterplot", "Duration (us)", "Start Time (s)", "Baseline Before (pA)");
    stats->log_box(2)->setChecked(true);
    press_update();
    ASSERT_TRUE(failures.empty());
    const PlotData& last = stats->last_plot();
    EXPECT_EQ(last.export_type, "3d_scatter");
    EXPECT_EQ(last.xdata[0], (std::vector<double>{100, 200}));
    EXPECT_EQ(last.zdata[0].size(), 2u);
    ASSERT_NE(stats->scatter3d(), nullptr);
    EXPECT_FALSE(stats->scatter3d()->available());  // no OpenGL windows offscreen
    EXPECT_EQ(stats->scatter3d()->series().size(), 1u);
    EXPECT_EQ(app->currentcanvas, stats->figure());  // still the histogram's

    const std::vector<std::string> rows = csv_lines(export_to("3d.csv"));
    EXPECT_EQ(rows[0],
              "Full Dataset_Duration (us),Full Dataset_Start Time (s),"
              "Full Dataset_log10(Baseline Before (pA))");
    EXPECT_EQ(rows.size(), 3u);
}

TEST_F(StatisticsTabTest, AxisLimitsDialogBeforeAnyPlotAndAfterAHistogram) {
    app->set_axis_limits();
    EXPECT_EQ(prompts.last()->title, "Plotting Error");
    EXPECT_EQ(prompts.last()->text,
              "No plot available, plot something before attempting to set axis limits");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(app->axis_limits_dialog.isNull());

    choose("2D Histogram", "Duration (us)", "Start Time (s)");
    press_update();
    app->set_axis_limits();
    AxisLimitsDialog* dialog = app->axis_limits_dialog;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Axis Limits");
    EXPECT_EQ(dialog->x_min()->text().toDouble(), plot()->xAxis->range().lower);
    EXPECT_EQ(dialog->y_max()->text().toDouble(), plot()->yAxis->range().upper);

    dialog->x_min()->setText("not a number");
    dialog->apply_button()->click();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(dialog->isVisible());  // stays open

    dialog->x_min()->setText("120");
    dialog->x_max()->setText("380");
    dialog->y_min()->setText("0.25");
    dialog->y_max()->setText("2.75");
    dialog->apply_button()->click();
    EXPECT_EQ(plot()->xAxis->range(), QCPRange(120, 380));
    EXPECT_EQ(plot()->yAxis->range(), QCPRange(0.25, 2.75));
    EXPECT_FALSE(dialog->isVisible());
}

}  // namespace
}  // namespace tessaline
