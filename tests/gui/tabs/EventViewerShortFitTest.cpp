// The Event Viewer draws the short-event fit of an event the library fitted, with its numbers in
// a legend that leaves the data clear, and nothing of it for an event without one.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "core/numerics/PulseResponse.h"
#include "gui/plotting/Figure.h"
#include "gui/support/AnalysisFixture.h"
#include "gui/tabs/EventViewerTab.h"

namespace tessaline {
namespace {

// Event 4 lasts 3 samples at 500 kHz through a 100 kHz amplifier (fitted: 88 pA, 6 us), near
// the end of its trace, under where a legend in the corner would go; event
// 9 is a long one the library did not fit (zeros in the five columns).
void write_short_event_analysis(const std::filesystem::path& folder) {
    FilterChain chain;
    chain.sampling_rate_hz = 500000.0;
    chain.recording_hz = 100000.0;
    const Result<StepResponseTable> response = filter_step_response(chain);
    ASSERT_TRUE(response.ok());
    std::vector<double> t;
    for (int i = 0; i < 40; ++i) t.push_back(i);
    const std::vector<double> pulse = filtered_pulse(*response, 136.0, -88.0, 33.0, 36.0, t);
    std::string short_event = "time,current,cusum\n";
    std::string long_event = "time,current,cusum\n";
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double level = i >= 10 && i < 30 ? 60.0 : 136.0;
        short_event += std::to_string(2.0 * t[i]) + "," + std::to_string(pulse[i]) + ",136\n";
        long_event += std::to_string(2.0 * t[i]) + "," + std::to_string(level) + "," +
                      std::to_string(level) + "\n";
    }
    test::write_text(folder / "events" / "event_00004.csv", short_event);
    test::write_text(folder / "events" / "event_00009.csv", long_event);
    test::write_text(folder / "events.csv",
                     "id,type,start_time_s,duration_us,short_fit_depth_pA,short_fit_depth_sd_pA,"
                     "short_fit_dwell_us,short_fit_dwell_sd_us,short_fit_rise_us\n"
                     "4,0,0.5,6,88.0,4.2,6.0,0.6,3.5\n9,0,1.5,40,0,0,0,0,0\n");
    test::write_text(folder / "rate.csv",
                     "id,type,start_time_s,end_time_s,local_baseline,local_stdev,"
                     "intra_crossing_times_us\n4,0,0.5,0.500006,136,6,\n9,0,1.5,1.50004,136,6,\n");
    test::write_text(folder / "summary.txt",
                     "threshold=6\nhysteresis=7\nintra_threshold=0\nintra_hysteresis=0\n"
                     "cutoff=0.0\npoles=0\nsampling_rate_hz=500000.0\nevent_filter_hz=0.0\n"
                     "event_filter_order=0\n");
    test::write_text(
        folder / "provenance.json",
        R"({"library_config": "recording_filter_hz=100000.0\nrecording_filter_poles=4\n"})");
    test::write_text(folder / "baseline.csv", "time_s,baseline_pA,stdev_pA\n0,136,6\n");
}

class EventViewerShortFitTest : public test::AnalysisAppTest {
  protected:
    void SetUp() override {
        const auto analysis = folder("analysis");
        write_short_event_analysis(analysis);
        load(analysis);
        ASSERT_TRUE(app->analysis_loaded);
        tab = app->event_viewer_tab;
        plot = tab->figure()->plot();
        // On show, so the plot has its real size and the legend its place.
        root->show();
        app->ntbk->setCurrentWidget(tab);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root));
        QCoreApplication::processEvents();
    }
    void show(int id) {
        tab->id_entry()->setText(QString::number(id));
        tab->plot_button()->click();
        ASSERT_TRUE(failures.empty()) << failures.front().message;
    }
    EventViewerTab* tab = nullptr;
    QCustomPlot* plot = nullptr;
};

TEST_F(EventViewerShortFitTest, FittedEventShowsItsPulseAndUnfittedOneDoesNot) {
    show(4);
    // Current and CUSUM levels, then the fit.
    ASSERT_EQ(plot->graphCount(), 3);
    QCPGraph* fit = plot->graph(2);
    EXPECT_EQ(tab->short_fit_legend(), "Short-event fit: 88.0 \u00b1 4.2 pA, 6.0 \u00b1 0.6 us");
    EXPECT_EQ(fit->name().toStdString(), tab->short_fit_legend());
    EXPECT_TRUE(plot->legend->visible());
    EXPECT_TRUE(plot->legend->hasItemWithPlottable(fit));
    // The curve runs over the trace, between the samples too, and lies on the event: a 6 us
    // pulse through this filter keeps nearly all its depth (the trace was made of a 3-sample
    // pulse of the same depth).
    ASSERT_EQ(fit->data()->size(), 39 * 8 + 1);
    double deepest = 1e9;
    for (auto it = fit->data()->constBegin(); it != fit->data()->constEnd(); ++it)
        deepest = std::min(deepest, it->value);
    EXPECT_GT(deepest, 136.0 - 88.0 - 1.0);
    EXPECT_LT(deepest, 136.0 - 0.8 * 88.0);

    // No point of the trace or the fit lies under the legend.
    const QRect legend = plot->legend->outerRect();
    for (int g = 0; g < plot->graphCount(); ++g) {
        QCPGraph* graph = plot->graph(g);
        for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
            const QPointF at(plot->xAxis->coordToPixel(it->key),
                             plot->yAxis->coordToPixel(it->value));
            EXPECT_FALSE(legend.contains(at.toPoint())) << g << " at " << it->key;
        }
    }

    show(9);
    EXPECT_EQ(plot->graphCount(), 2);
    EXPECT_TRUE(tab->short_fit_legend().empty());
    EXPECT_FALSE(plot->legend->visible());
}

}  // namespace
}  // namespace tessaline
