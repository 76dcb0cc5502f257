// The Event Viewer tab on a small analysis folder written by the test.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "core/datastore/DBEventDataset.h"
#include "core/datastore/DBEventSubset.h"
#include "gui/plotting/Figure.h"
#include "gui/support/AnalysisFixture.h"
#include "gui/tabs/CaptureRateTab.h"
#include "gui/tabs/EventViewerTab.h"

namespace tessaline {
namespace {

struct ViewerEvent {
    int id;
    int type;
    std::string file_name;  // in events/
    std::string samples;    // the file's lines after the header
    std::string crossings;  // the rate table's intra_crossing_times_us
};

// Events 12 (type 1, negative current, eight-digit file name, two crossings), 3 and 20 (type 0),
// in that row order.
std::vector<ViewerEvent> viewer_events() {
    return {{12, 1, "event_00000012.csv",
             "0,-100,-100,-100\n1,-60,-62,-61\n2,-58,-62,-61\n3,-100,-100,-100\n", "1;1.5;2;2.5"},
            {3, 0, "event_00003.csv", "0,90,90\n1,40,41\n2,90,90\n", ""},
            {20, 0, "event_00020.csv", "0,95,95\n1,50,50\n2,95,95\n", ""}};
}

void write_viewer_analysis(const std::filesystem::path& folder,
                           const std::vector<ViewerEvent>& events, const std::string& summary,
                           bool rate = true) {
    std::string table =
        "id,type,start_time_s,duration_us,baseline_before_pA,n_levels,level_current_pA,level_"
        "duration_us,"
        "blockages_pA,stdev_pA\n";
    std::string rates =
        "id,type,start_time_s,end_time_s,local_baseline,local_stdev,intra_crossing_times_us\n";
    double start = 0.0;
    for (const ViewerEvent& event : events) {
        start += 0.5;
        table += std::to_string(event.id) + "," + std::to_string(event.type) + "," +
                 std::to_string(start) + ",3,100,3,100;60;100,1;1;1,0;40;0,1;1;1\n";
        rates += std::to_string(event.id) + "," + std::to_string(event.type) + "," +
                 std::to_string(start) + "," + std::to_string(start + 3e-6) + ",100,2," +
                 event.crossings + "\n";
        const std::string header =
            event.type == 1 ? "time,current,cusum,stepfit\n" : "time,current,cusum\n";
        test::write_text(folder / "events" / event.file_name, header + event.samples);
    }
    test::write_text(folder / "events.csv", table);
    if (rate) test::write_text(folder / "rate.csv", rates);
    test::write_text(folder / "summary.txt", summary);
    test::write_text(folder / "baseline.csv", "time_s,baseline_pA,stdev_pA\n0,100,2\n");
}

class EventViewerTest : public test::AnalysisAppTest {
  protected:
    void load_viewer(const std::string& summary =
                         "threshold=5\nhysteresis=1\nintra_threshold=3\nintra_hysteresis=1\n",
                     std::vector<ViewerEvent> events = viewer_events(), bool rate = true) {
        const auto analysis = folder("analysis");
        write_viewer_analysis(analysis, events, summary, rate);
        load(analysis);
        ASSERT_TRUE(app->analysis_loaded);
        tab = app->event_viewer_tab;
        ASSERT_NE(tab, nullptr);
        plot = tab->figure()->plot();
    }
    void show(int id) {
        tab->id_entry()->setText(QString::number(id));
        tab->plot_button()->click();
    }
    void choose_norm(const QString& choice) {
        tab->norm_chooser()->setCurrentText(choice);
        tab->norm_chooser()->textActivated(choice);
    }
    std::vector<double> values(int graph) const {
        std::vector<double> out;
        for (auto it = plot->graph(graph)->data()->constBegin();
             it != plot->graph(graph)->data()->constEnd(); ++it)
            out.push_back(it->value);
        return out;
    }
    std::vector<std::int64_t> subset_ids(const std::string& name) {
        const Table table =
            app->get_subset("eventsdb", name)->query_db_via_sql("SELECT id FROM events");
        std::vector<std::int64_t> ids;
        for (std::size_t row = 0; row < table.row_count(); ++row)
            ids.push_back(table.column("id").int_at(row));
        return ids;
    }

    EventViewerTab* tab = nullptr;
    QCustomPlot* plot = nullptr;
};

TEST_F(EventViewerTest, EventFromTheEightDigitFileDrawnAsMagnitudesWithThresholds) {
    load_viewer();
    EXPECT_EQ(tab->id_entry()->text(), "12");  // the first id of the events table
    show(12);
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    // Current, CUSUM and step fit, then the two threshold lines.
    ASSERT_EQ(plot->graphCount(), 5);
    EXPECT_EQ(values(0), (std::vector<double>{100, 60, 58, 100}));
    EXPECT_EQ(values(2), (std::vector<double>{100, 61, 61, 100}));
    EXPECT_EQ(values(3), (std::vector<double>{94, 94}));  // 100 - 3 * 2
    EXPECT_EQ(values(4), (std::vector<double>{96, 96}));  // 100 - (3 - 1) * 2
    EXPECT_EQ(plot->itemCount(), 2);                      // one band per crossing pair
    EXPECT_EQ(plot->xAxis->label(), "Time (us)");
    EXPECT_EQ(plot->yAxis->label(), "Current (pA)");

    // An empty crossing list draws no band.
    show(3);
    EXPECT_EQ(plot->graphCount(), 4);
    EXPECT_EQ(plot->itemCount(), 0);
}

TEST_F(EventViewerTest, NoIntraThresholdNoLinesNoBands) {
    load_viewer("threshold=5\nhysteresis=1\nintra_threshold=0\nintra_hysteresis=1\n");
    show(12);
    EXPECT_EQ(plot->graphCount(), 3);
    EXPECT_EQ(plot->itemCount(), 0);
}

TEST_F(EventViewerTest, NormalisationsAndTheirAxisTitles) {
    load_viewer();
    show(12);
    const std::vector<double> no_norm = values(0);
    choose_norm("None");
    show(12);
    EXPECT_EQ(values(0), no_norm);
    EXPECT_EQ(plot->yAxis->label(), "Current (pA)");

    choose_norm("Gaussian");
    show(12);
    EXPECT_EQ(plot->yAxis->label(), "Current (x Baseline SD)");
    EXPECT_EQ(values(0), (std::vector<double>{0, -20, -21, 0}));
    EXPECT_EQ(values(3), (std::vector<double>{-3, -3}));
    EXPECT_EQ(values(4), (std::vector<double>{-2, -2}));

    choose_norm("Baseline");
    show(12);
    EXPECT_EQ(plot->yAxis->label(), "Current (/ Baseline)");
    EXPECT_EQ(values(0), (std::vector<double>{1, 0.6, 0.58, 1}));
}

TEST_F(EventViewerTest, MissingEventsAndADroppedRateTable) {
    load_viewer();
    show(99);
    EXPECT_EQ(app->status_string, "Requested event not found in active subset");
    EXPECT_EQ(plot->graphCount(), 0);

    // A crossing list that does not parse drops the rate table until the next load.
    auto events = viewer_events();
    events[1].crossings = "1;x";
    load_viewer("threshold=5\nhysteresis=1\nintra_threshold=3\nintra_hysteresis=1\n", events);
    show(3);
    EXPECT_FALSE(tab->has_rate_table());
    EXPECT_EQ(plot->graphCount(), 2);
    show(12);
    EXPECT_EQ(plot->graphCount(), 3);  // no threshold lines any more

    // Gaussian without a rate table: drawn in pA, and the status line says why.
    choose_norm("Gaussian");
    show(12);
    EXPECT_EQ(plot->yAxis->label(), "Current (pA)");
    EXPECT_NE(app->status_string.find("needs the rate table"), std::string::npos);

    tab->id_entry()->setText("twelve");
    tab->plot_button()->click();
    ASSERT_EQ(failures.size(), 1u);
}

TEST_F(EventViewerTest, SteppingAndDeleting) {
    load_viewer();
    // Row order is 12, 3, 20.
    show(12);
    tab->next_button()->click();
    EXPECT_EQ(tab->id_entry()->text(), "20");  // the first row whose id is greater
    tab->prev_button()->click();
    EXPECT_EQ(tab->id_entry()->text(), "3");  // the last row whose id is smaller

    // Deleting the last event in row order steps back first.
    show(20);
    tab->delete_button()->click();
    EXPECT_EQ(tab->id_entry()->text(), "3");
    EXPECT_EQ(subset_ids("Full Dataset"), (std::vector<std::int64_t>{12, 3}));
    EXPECT_EQ(app->status_string, "Full Dataset: 2 events");
    EXPECT_EQ(app->manual_delete, (std::vector<std::int64_t>{20}));
    const auto& descriptions = app->filter_list["Full Dataset"];
    EXPECT_NE(std::find(descriptions.begin(), descriptions.end(), "id != 20"), descriptions.end());
    // Next skips the deleted id: nothing after 12 that is greater in the subset now.
    show(12);
    tab->next_button()->click();
    EXPECT_EQ(tab->id_entry()->text(), "12");
}

TEST_F(EventViewerTest, DeletingTheOnlyEventKeepsItOnView) {
    load_viewer();
    auto full = app->get_subset("eventsdb", "Full Dataset");
    auto one = full->make_subset_via_sql("One", "SELECT * FROM events WHERE id = 3");
    ASSERT_TRUE(one) << one.error();
    EXPECT_TRUE(app->get_dataset("eventsdb")->add_subset("One", one.take()).ok());
    app->modified_subset_callback("One", "id = 3");
    tab->subset_chooser()->setCurrentText("One");
    show(3);
    tab->delete_button()->click();
    EXPECT_EQ(tab->id_entry()->text(), "3");
    EXPECT_EQ(plot->graphCount(), 4);  // still drawn
    EXPECT_TRUE(subset_ids("One").empty());
    EXPECT_EQ(subset_ids("Full Dataset").size(), 3u);
    EXPECT_EQ(app->status_string, "One: 0 events");
}

// Item: silent changes on another tab. Delete and the arrow keys act only while the Event
// Viewer is on show and the focus is on neither an entry nor a chooser.
TEST_F(EventViewerTest, NoSilentChangesOnAnotherTab) {
    load_viewer();
    root->show();
    root->activateWindow();
    QApplication::setActiveWindow(root);
    show(3);  // row order 12, 3, 20

    // Another tab on show, focus on one of its buttons: nothing changes.
    app->ntbk->setCurrentWidget(app->capture_rate_tab);
    QWidget* button = app->capture_rate_tab->fit_button();
    button->setFocus();
    for (Qt::Key key : {Qt::Key_Delete, Qt::Key_Left, Qt::Key_Right}) {
        SCOPED_TRACE(key);
        QTest::keyClick(button, key);
        EXPECT_EQ(subset_ids("Full Dataset").size(), 3u);
        EXPECT_EQ(tab->id_entry()->text(), "3");
    }

    // Typing in an entry of another tab: Delete edits the text.
    QLineEdit* bins = app->capture_rate_tab->bins_entry();
    bins->setText("20");
    bins->setFocus();
    bins->setCursorPosition(0);
    QTest::keyClick(bins, Qt::Key_Delete);
    EXPECT_EQ(bins->text(), "0");
    EXPECT_EQ(subset_ids("Full Dataset").size(), 3u);

    // The Event Viewer on show, focus on its subset chooser or its id entry: keys stay theirs.
    app->ntbk->setCurrentWidget(tab);
    for (QWidget* focus :
         {static_cast<QWidget*>(tab->subset_chooser()), static_cast<QWidget*>(tab->id_entry())}) {
        focus->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        EXPECT_EQ(subset_ids("Full Dataset").size(), 3u);
    }
    show(3);

    // Focus on a button of the Event Viewer: Delete removes the event drawn, Left steps.
    tab->plot_button()->setFocus();
    QTest::keyClick(tab->plot_button(), Qt::Key_Delete);
    EXPECT_EQ(subset_ids("Full Dataset"), (std::vector<std::int64_t>{12, 20}));
    QTest::keyClick(tab->plot_button(), Qt::Key_Left);
    EXPECT_EQ(tab->id_entry()->text(), "12");
    EXPECT_TRUE(failures.empty());
}

// Item: stale state. Another analysis takes the viewer back to its "Full Dataset", a subset that
// is gone gets a plain message, and a new normalisation redraws the event on view.
TEST_F(EventViewerTest, StaleSubsetAndNormalisationState) {
    load_viewer();
    auto made = app->get_subset("eventsdb", "Full Dataset")
                    ->make_subset_via_sql("Short", "SELECT * FROM events WHERE id = 3");
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(app->get_dataset("eventsdb")->add_subset("Short", made.take()).ok());
    app->modified_subset_callback("Short", "id = 3");
    tab->subset_chooser()->setCurrentText("Short");
    show(3);

    // Normalisation chosen with the event on view: drawn again at once.
    choose_norm("Baseline");
    EXPECT_EQ(plot->yAxis->label(), "Current (/ Baseline)");

    // Another analysis: "Short" is gone, nothing of the old one is drawn.
    const auto other = folder("other");
    write_viewer_analysis(other, viewer_events(), "threshold=5\nhysteresis=1\n");
    load(other);
    EXPECT_EQ(tab->subset_chooser()->currentText(), "Full Dataset");
    EXPECT_EQ(plot->graphCount(), 0);
    EXPECT_EQ(tab->id_entry()->text(), "12");
    tab->plot_button()->click();
    EXPECT_GT(plot->graphCount(), 0);
    EXPECT_TRUE(failures.empty());

    // A subset name that is not there (still shown after a deletion): plain, not a fault.
    tab->subset_chooser()->setCurrentText("Short");
    tab->plot_button()->click();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].entry_error);
    EXPECT_EQ(failures[0].message,
              "The subset \"Short\" no longer exists; choose one from the Event Viewer's list.");
}

TEST_F(EventViewerTest, ExportWritesTheFileValuesWithEighteenDigits) {
    load_viewer();
    tab->export_button()->click();  // nothing drawn yet
    ASSERT_EQ(prompts.count(ScriptedUserPrompts::Kind::Info), 1u);
    EXPECT_EQ(prompts.count(ScriptedUserPrompts::Kind::SaveFile), 0u);

    choose_norm("Gaussian");
    show(3);
    prompts.path_answers.push_back(folder("samples").string());
    tab->export_button()->click();
    EXPECT_EQ(test::read_text(folder("samples.csv")),
              "0.000000000000000000e+00,9.000000000000000000e+01,9.000000000000000000e+01\n"
              "1.000000000000000000e+00,4.000000000000000000e+01,4.100000000000000000e+01\n"
              "2.000000000000000000e+00,9.000000000000000000e+01,9.000000000000000000e+01\n");
}

class CaptureRateTest : public test::AnalysisAppTest {};

TEST_F(CaptureRateTest, FitDrawsHistogramAndCurveAndASecondFitReplacesIt) {
    // Delays spread over two decades so the fit has something to hold on to.
    std::vector<test::EventRow> rows;
    double t = 0;
    for (int i = 0; i < 200; ++i) {
        t += 0.01 + 0.5 * ((i * 37) % 101) / 101.0 * ((i * 13) % 7) / 7.0;
        rows.push_back({i + 1, t, 100.0, 100.0, {100, 80, 100}});
    }
    test::write_analysis(folder("rate"), rows);
    load(folder("rate"));
    CaptureRateTab* tab = app->capture_rate_tab;
    tab->bins_entry()->setText("20");
    tab->fit_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    QCustomPlot* plot = tab->figure()->plot();
    ASSERT_EQ(plot->graphCount(), 3);
    EXPECT_EQ(plot->graph(0)->data()->size(), 20);
    EXPECT_EQ(plot->graph(0)->name(), "Full Dataset");
    EXPECT_EQ(plot->graph(0)->lineStyle(), QCPGraph::lsStepCenter);
    EXPECT_EQ(plot->graph(1)->name().toStdString(), tab->last_legend());
    EXPECT_EQ(tab->last_legend().rfind("Full Dataset Fit: ", 0), 0u);
    // The maximum-likelihood curve beside it, zero below the estimated dead time (0.01 s).
    EXPECT_EQ(plot->graph(2)->name().toStdString(), tab->last_mle_legend());
    EXPECT_EQ(tab->last_mle_legend().rfind("Full Dataset ML: ", 0), 0u);
    EXPECT_NE(tab->last_mle_legend().find("(estimated)"), std::string::npos);
    EXPECT_EQ(plot->graph(2)->data()->begin()->value, 0.0);
    EXPECT_EQ(plot->xAxis->label(), "Log(Interevent Delay (s))");
    EXPECT_EQ(plot->yAxis->label(), "Count");
    // Item: figures. The curve on a fine grid across the histogram, counts in whole ticks.
    const auto& bins = *plot->graph(0)->data();
    const auto& curve = *plot->graph(1)->data();
    EXPECT_GT(curve.size(), 10 * bins.size());
    EXPECT_LT(curve.constBegin()->key, bins.constBegin()->key);
    EXPECT_GT((curve.constEnd() - 1)->key, (bins.constEnd() - 1)->key);
    plot->replot();
    for (double tick : plot->yAxis->tickVector()) EXPECT_EQ(tick, std::round(tick)) << tick;

    auto half = app->get_subset("eventsdb", "Full Dataset")
                    ->make_subset_via_sql("Half", "SELECT * FROM events WHERE id <= 100");
    ASSERT_TRUE(half) << half.error();
    EXPECT_TRUE(app->get_dataset("eventsdb")->add_subset("Half", half.take()).ok());
    app->modified_subset_callback("Half", "id <= 100");
    tab->subset_chooser()->setCurrentText("Half");
    tab->dead_time_entry()->setText("0.1");
    tab->fit_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    ASSERT_EQ(plot->graphCount(), 3);
    EXPECT_EQ(plot->graph(0)->name(), "Half");
    EXPECT_EQ(tab->last_mle_legend().rfind("Half ML: ", 0), 0u);
    EXPECT_NE(tab->last_mle_legend().find("dead time 100 ms"), std::string::npos);
    EXPECT_EQ(tab->last_mle_legend().find("(estimated)"), std::string::npos);

    // A bins entry that is not a whole number, or a dead time that is not a number of seconds,
    // fails, and the picture stays.
    tab->bins_entry()->setText("2.5");
    tab->fit_button()->click();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(plot->graph(0)->name(), "Half");
    tab->bins_entry()->setText("20");
    for (const char* bad : {"-1", "soon"}) {
        tab->dead_time_entry()->setText(bad);
        tab->fit_button()->click();
    }
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_NE(failures.back().message.find("Dead Time (s)"), std::string::npos);
    EXPECT_EQ(plot->graphCount(), 3);
}

TEST_F(CaptureRateTest, TooFewStartTimesReachTheFailureHandler) {
    test::write_analysis(folder("two"), {{1, 1.0, 100.0, 100.0, {100, 80, 100}},
                                         {2, 1.0, 100.0, 100.0, {100, 80, 100}}});
    load(folder("two"));
    app->capture_rate_tab->fit_button()->click();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(app->capture_rate_tab->figure()->plot()->graphCount(), 0);
}

}  // namespace
}  // namespace tessaline
