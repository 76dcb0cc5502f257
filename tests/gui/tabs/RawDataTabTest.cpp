// The Raw Data tab on simulated recordings: loading binary and Chimera sets, the trace with and
// without the low-pass filter, the spectrum, and the messages of a window that cannot be read.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/detection/RecordingSimulator.h"
#include "gui/dialogs/AxisLimitsDialog.h"
#include "gui/dialogs/BinaryMap.h"
#include "gui/plotting/DenseScatter.h"
#include "gui/plotting/Figure.h"
#include "gui/support/AnalysisFixture.h"
#include "gui/tabs/RawDataTab.h"

namespace tessaline {
namespace {

using Kind = ScriptedUserPrompts::Kind;

double mean_of(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double stdev_of(const std::vector<double>& v) {
    const double m = mean_of(v);
    double sum = 0.0;
    for (double x : v) sum += (x - m) * (x - m);
    return std::sqrt(sum / static_cast<double>(v.size()));
}

// Spread of the sample-to-sample steps: the high-frequency part of the noise.
double step_spread(const std::vector<double>& v) {
    std::vector<double> steps;
    for (std::size_t k = 1; k < v.size(); ++k) steps.push_back(v[k] - v[k - 1]);
    return stdev_of(steps);
}

class RawDataTabTest : public test::AnalysisAppTest {
  protected:
    RawDataTabTest() {
        tab = app->raw_data_tab;
        // The decoder dialog accepts the layout it opens with.
        tab->set_dialog_driver(
            [](QDialog& dialog) { static_cast<BinaryMap&>(dialog).accept_button()->click(); });
    }

    // A 1 s float64 recording at 250 kHz around 100 pA, its layout as "Last Used".
    std::filesystem::path simulate_binary() {
        SimulationParams params;
        params.seconds = 1.0;
        params.noise_pA = 5.0;
        Result<SimulationOutput> out = simulate_recording(params, folder("bin"));
        EXPECT_TRUE(out) << (out ? "" : out.error());
        std::filesystem::create_directories(folder("configs"));
        std::filesystem::copy_file(out->decoder_ini, folder("configs") / "binary_decoder.ini",
                                   std::filesystem::copy_options::overwrite_existing);
        return out->files.front();
    }
    void load_binary(const std::filesystem::path& file) {
        prompts.path_answers.push_back(file.string());
        app->load_arbitrary_binary_data();
    }
    DenseScatter* trace() const {
        QCustomPlot* plot = tab->figure()->plot();
        return plot->plottableCount() == 1 ? qobject_cast<DenseScatter*>(plot->plottable(0))
                                           : nullptr;
    }
    std::vector<std::string> titles() const { return prompts.failure_titles(); }

    RawDataTab* tab = nullptr;
};

TEST_F(RawDataTabTest, ControlsStartAsTheUserFindsThem) {
    EXPECT_EQ(tab->start_entry()->text(), "0");
    EXPECT_EQ(tab->end_entry()->text(), "1");
    EXPECT_EQ(tab->cutoff_entry()->text(), "");
    EXPECT_EQ(tab->order_entry()->text(), "8");
    EXPECT_EQ(tab->trace_button()->text(), "Update Trace");
    EXPECT_EQ(tab->psd_button()->text(), "Update PSD");
    EXPECT_FALSE(tab->data_loaded());
}

TEST_F(RawDataTabTest, BinaryRecordingDrawsEverySampleOfTheWindow) {
    const std::filesystem::path file = simulate_binary();
    tab->end_entry()->setText("0.5");
    load_binary(file);
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    EXPECT_TRUE(titles().empty());
    EXPECT_EQ(app->data_loaded, "binary");
    EXPECT_EQ(tab->sorted_files(), std::vector<std::filesystem::path>{file});
    EXPECT_DOUBLE_EQ(tab->samplerate(), 250000.0);

    DenseScatter* scatter = trace();
    ASSERT_NE(scatter, nullptr);
    ASSERT_EQ(scatter->point_count(), 125000u);
    EXPECT_DOUBLE_EQ(scatter->keys().front(), 1.0 / 250000.0);
    EXPECT_DOUBLE_EQ(scatter->keys().back(), 0.5);
    EXPECT_EQ(scatter->values(), *tab->timeseries_data());
    EXPECT_NEAR(mean_of(scatter->values()), 100.0, 5.0);
    EXPECT_EQ(tab->figure()->plot()->xAxis->label(), "Time (s)");
    EXPECT_EQ(tab->figure()->plot()->yAxis->label(), "Current (pA)");
    EXPECT_EQ(app->currentcanvas, tab->figure());

    // A later window starts at its own start time.
    tab->start_entry()->setText("0.25");
    tab->trace_button()->click();
    ASSERT_EQ(trace()->point_count(), 62500u);
    EXPECT_DOUBLE_EQ(trace()->keys().front(), 0.25 + 1.0 / 250000.0);
}

TEST_F(RawDataTabTest, CutoffAndOrderFilterTheDrawnTrace) {
    load_binary(simulate_binary());
    const double raw_spread = step_spread(*tab->timeseries_data());
    const double raw_mean = mean_of(*tab->timeseries_data());

    tab->cutoff_entry()->setText("10000");
    tab->trace_button()->click();
    ASSERT_TRUE(failures.empty());
    const std::vector<double>& filtered = trace()->values();
    ASSERT_EQ(filtered.size(), 250000u);
    EXPECT_LT(step_spread(filtered), raw_spread / 5.0);
    EXPECT_NEAR(mean_of(filtered), raw_mean, 0.5);

    // A cutoff at or above half the rate is refused by the filter: the trace comes unfiltered.
    tab->cutoff_entry()->setText("125000");
    tab->trace_button()->click();
    EXPECT_EQ(titles().back(), "Invalid Bessel Filter");
    EXPECT_NEAR(step_spread(trace()->values()), raw_spread, 1e-9);
}

TEST_F(RawDataTabTest, SpectrumOnLogAxesWithItsRmsNoise) {
    load_binary(simulate_binary());
    tab->psd_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    QCustomPlot* plot = tab->figure()->plot();

    // 250000 samples are fewer than one full segment: one Welch segment of the whole window.
    ASSERT_EQ(tab->psd_frequencies().size(), 125001u);
    EXPECT_DOUBLE_EQ(tab->psd_frequencies()[1], 1.0);
    ASSERT_EQ(plot->graphCount(), 2);
    EXPECT_EQ(plot->graph(0)->dataCount(), 125000);  // from the second frequency on
    EXPECT_EQ(plot->xAxis->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_EQ(plot->yAxis->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_EQ(plot->yAxis2->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_TRUE(plot->yAxis2->visible());
    EXPECT_EQ(plot->xAxis->label(), "Frequency (Hz)");
    EXPECT_EQ(plot->yAxis2->label(), "RMS Noise (pA)");
    // Item: figures. The RMS axis is labelled over its whole range, low end and high end.
    plot->replot();
    const double rms_low = std::log10(plot->yAxis2->range().lower);
    const double rms_high = std::log10(plot->yAxis2->range().upper);
    const double third = (rms_high - rms_low) / 3.0;
    bool low_label = false, high_label = false;
    for (double tick : plot->yAxis2->tickVector()) {
        if (!plot->yAxis2->range().contains(tick)) continue;
        low_label = low_label || std::log10(tick) <= rms_low + third;
        high_label = high_label || std::log10(tick) >= rms_high - third;
    }
    EXPECT_TRUE(low_label && high_label) << rms_low << " .. " << rms_high;
    // No cutoff: up to 2 MHz.
    EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, 1.0);
    EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, 2000000.0);
    // The vertical range is decade-aligned.
    const double low = std::log10(plot->yAxis->range().lower);
    const double high = std::log10(plot->yAxis->range().upper);
    EXPECT_NEAR(low, std::round(low), 1e-9);
    EXPECT_NEAR(high, std::round(high), 1e-9);
    // The integrated noise over the whole band comes to the spread of the window.
    EXPECT_NEAR(tab->psd_rms().back(), stdev_of(*tab->timeseries_data()),
                0.1 * stdev_of(*tab->timeseries_data()));

    tab->cutoff_entry()->setText("20000");
    tab->psd_button()->click();
    EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, 40000.0);
    // The readout names both coordinate systems.
    EXPECT_TRUE(tab->figure()->coordinates_at(plot->axisRect()->center()).startsWith("Left: ("));
}

TEST_F(RawDataTabTest, WindowsThatCannotBeReadSayWhy) {
    // Nothing loaded yet.
    tab->trace_button()->click();
    EXPECT_EQ(titles(), (std::vector<std::string>{"No Data Loaded", "Data Error"}));
    prompts.records.clear();

    load_binary(simulate_binary());
    ASSERT_TRUE(titles().empty());
    const std::size_t drawn = trace()->point_count();

    const struct {
        const char* end;
        const char* title;
    } table[] = {{"", "Start Time Missing"}, {"one", "End Time Missing"}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.end);
        prompts.records.clear();
        tab->end_entry()->setText(row.end);
        tab->trace_button()->click();
        // The earlier window stays drawn; no further message.
        EXPECT_EQ(titles(), std::vector<std::string>{row.title});
        EXPECT_EQ(trace()->point_count(), drawn);
    }
    EXPECT_TRUE(failures.empty());

    // A start that is not a number stops as an unexpected error.
    tab->end_entry()->setText("1");
    tab->start_entry()->setText("zero");
    tab->trace_button()->click();
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(RawDataTabTest, FirstReadWithEmptyEndTimeReportsStartTimeMissing) {
    const std::filesystem::path file = simulate_binary();
    tab->end_entry()->setText("");
    load_binary(file);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Start Time Missing", "Data Error"}));
    EXPECT_EQ(app->data_loaded, "binary");
}

TEST_F(RawDataTabTest, ChimeraSetLoadsInTimeOrder) {
    // Three recordings of different baselines, stamped 11:00, 12:00 and 13:00 of one day.
    const std::filesystem::path set = folder("chimera");
    std::filesystem::create_directories(set);
    const struct {
        const char* stamp;
        double baseline;
    } parts[] = {
        {"20260105_120000", 200.0}, {"20260105_130000", 300.0}, {"20260105_110000", 100.0}};
    for (const auto& part : parts) {
        SimulationParams params;
        params.format = SimulatedFormat::Chimera;
        params.seconds = 0.1;
        params.baseline_pA = part.baseline;
        params.events_per_s = 0.0;
        const std::filesystem::path out_dir = folder(std::string("sim") + part.stamp);
        Result<SimulationOutput> out = simulate_recording(params, out_dir);
        ASSERT_TRUE(out) << out.error();
        const std::string stem = out->files.front().stem().string();
        for (const auto& entry : std::filesystem::directory_iterator(out_dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(stem, 0) != 0) continue;
            std::filesystem::copy_file(entry.path(), set / ("simul_" + std::string(part.stamp) +
                                                            name.substr(stem.size())));
        }
    }
    // Another prefix in the same folder stays out of the set.
    test::write_text(set / "other_20260105_100000.log", "");

    prompts.path_answers.push_back((set / "simul_20260105_120000.log").string());
    tab->end_entry()->setText("0.3");
    app->load_chimera_data();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    ASSERT_TRUE(titles().empty()) << titles().front();
    EXPECT_EQ(app->data_loaded, "chimera");
    const std::vector<std::filesystem::path> expected = {set / "simul_20260105_110000.log",
                                                         set / "simul_20260105_120000.log",
                                                         set / "simul_20260105_130000.log"};
    EXPECT_EQ(tab->sorted_files(), expected);

    // The time line runs through the files in that order.
    const std::vector<double>& samples = *tab->timeseries_data();
    ASSERT_EQ(samples.size(), 75000u);
    const std::vector<double> first(samples.begin(), samples.begin() + 20000);
    const std::vector<double> second(samples.begin() + 30000, samples.begin() + 45000);
    const std::vector<double> third(samples.begin() + 55000, samples.end());
    EXPECT_NEAR(mean_of(first), 100.0, 5.0);
    EXPECT_NEAR(mean_of(second), 200.0, 5.0);
    EXPECT_NEAR(mean_of(third), 300.0, 5.0);
    EXPECT_EQ(app->default_folder_for("chimera_folder"), set.string());
}

TEST_F(RawDataTabTest, CancelledFileDialogKeepsTheRecording) {
    load_binary(simulate_binary());
    const std::vector<std::filesystem::path> before = tab->sorted_files();
    app->load_chimera_data();  // no answer: the dialog is cancelled
    EXPECT_EQ(app->status_string, "You must load a dataset to use the viewer");
    EXPECT_EQ(tab->sorted_files(), before);
    EXPECT_EQ(app->data_loaded, "binary");
}

TEST_F(RawDataTabTest, LoadedAnalysisShadesEventsAndDrawsBaselineBlocks) {
    load_binary(simulate_binary());
    // Events 0.25-0.35 and 0.5-0.6 (accepted) and 0.7-0.72 (rejected, type 3).
    test::write_analysis(folder("analysis"), test::three_events());
    test::write_text(folder("analysis") / "rate.csv",
                     "id,type,start_time_s,end_time_s,local_baseline,local_stdev,"
                     "intra_crossing_times_us\n"
                     "1,0,0.25,0.35,100,2,\n2,0,0.5,0.6,100,2,\n3,3,0.7,0.72,100,2,\n");
    load(folder("analysis"));
    ASSERT_TRUE(failures.empty()) << failures.front().message;

    // The window begins inside the first event: its tail is not shaded.
    tab->start_entry()->setText("0.3");
    tab->end_entry()->setText("0.8");
    tab->trace_button()->click();
    const std::vector<EventBand>& bands = tab->drawn_event_bands();
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_DOUBLE_EQ(bands[0].start_s, 0.5);
    EXPECT_DOUBLE_EQ(bands[0].end_s, 0.6);
    EXPECT_EQ(bands[0].kind, EventBandKind::Accepted);
    EXPECT_DOUBLE_EQ(bands[1].start_s, 0.7);
    EXPECT_EQ(bands[1].kind, EventBandKind::Rejected);
    // One baseline block (time 0, 100 pA, 2 pA) across the window; T = 5, H = 1 from summary.txt.
    ASSERT_EQ(tab->drawn_baseline_segments().size(), 1u);
    const BaselineSegment& block = tab->drawn_baseline_segments().front();
    EXPECT_DOUBLE_EQ(block.start_s, 0.3);
    EXPECT_DOUBLE_EQ(block.end_s, 0.8);
    EXPECT_DOUBLE_EQ(block.threshold_level_pA, 90.0);
    EXPECT_DOUBLE_EQ(block.hysteresis_level_pA, 92.0);
    QCustomPlot* plot = tab->figure()->plot();
    EXPECT_EQ(plot->itemCount(), 2 + 3);  // two bands, three dashed lines
    EXPECT_NE(trace(), nullptr);          // the samples are still the one plottable
}

TEST_F(RawDataTabTest, CtrlAOpensAxisLimitsForTheLowerCaseKeyOnly) {
    load_binary(simulate_binary());
    const auto press = [this](quint32 keysym, quint32 native_modifiers, const QString& text) {
        // X11: Control is 0x4 and Lock 0x2 in the native state; the keysym is 'a' or 'A'.
        QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 38, keysym,
                        native_modifiers, text);
        QApplication::sendEvent(tab->trace_button(), &event);
    };
    press(0x41, 0x6, "A");  // Caps Lock on
    EXPECT_FALSE(app->axis_limits_dialog);
    press(0x61, 0x4, QString(QChar(1)));
    ASSERT_TRUE(app->axis_limits_dialog);
    delete app->axis_limits_dialog.data();
    EXPECT_TRUE(failures.empty());
}

// Item: Ctrl+A steals select-all. In a text entry it selects the text; elsewhere it opens
// "Axis Limits", whose fields show the whole limit and which Escape closes.
TEST_F(RawDataTabTest, CtrlADoesNotStealSelectAll) {
    load_binary(simulate_binary());
    root->show();
    root->activateWindow();
    QApplication::setActiveWindow(root);
    QLineEdit* start = tab->start_entry();
    start->setText("0.5");
    start->setFocus();
    QTest::keyClick(start, Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(app->axis_limits_dialog);
    EXPECT_EQ(start->selectedText(), "0.5");
    QTest::keyClicks(start, "20");
    EXPECT_EQ(start->text(), "20");

    // Focus on a button: the dialog, prefilled with limits as long as they come.
    QCustomPlot* plot = tab->figure()->plot();
    plot->xAxis->setRange(-1.2345678901234567e-05, 118.31811218261718);
    tab->trace_button()->setFocus();
    QTest::keyClick(tab->trace_button(), Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(app->axis_limits_dialog);
    QPointer<AxisLimitsDialog> dialog = app->axis_limits_dialog;
    for (QLineEdit* entry : {dialog->x_min(), dialog->x_max(), dialog->y_min(), dialog->y_max()}) {
        SCOPED_TRACE(entry->text().toStdString());
        const int text_width = entry->fontMetrics().horizontalAdvance(entry->text());
        EXPECT_GT(entry->width(), text_width);
    }
    EXPECT_EQ(dialog->x_max()->text(), "118.31811218261718");
    QTest::keyClick(dialog->x_min(), Qt::Key_Escape);
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    EXPECT_TRUE(failures.empty());
}

// Item: stale state. A recording that loads takes the "no dataset" note of a cancelled load.
TEST_F(RawDataTabTest, StaleNoDatasetNoteGoesOnASuccessfulLoad) {
    app->load_arbitrary_binary_data();  // the file dialog is cancelled
    EXPECT_EQ(app->status_string, "You must load a dataset to use the viewer");
    const std::filesystem::path file = simulate_binary();
    load_binary(file);
    EXPECT_EQ(app->status_string, "Loaded " + file.filename().string());
    EXPECT_TRUE(failures.empty());
}

TEST_F(RawDataTabTest, ExportsWriteWhatIsDrawn) {
    EXPECT_FALSE(tab->export_trace_button()->isEnabled());
    load_binary(simulate_binary());
    EXPECT_TRUE(tab->export_trace_button()->isEnabled());
    EXPECT_FALSE(tab->export_psd_button()->isEnabled());
    tab->export_trace_button()->click();  // the save dialog is cancelled
    EXPECT_EQ(app->status_string, "Save timeseries aborted");

    tab->end_entry()->setText("0.001");
    tab->trace_button()->click();
    prompts.path_answers.push_back(folder("trace").string());
    tab->export_trace_button()->click();
    const std::string trace_text = test::read_text(folder("trace.csv"));
    EXPECT_EQ(trace_text.substr(0, trace_text.find('\n')), "time_s,current_pA");
    EXPECT_EQ(std::count(trace_text.begin(), trace_text.end(), '\n'), 1 + 250);

    tab->psd_button()->click();
    EXPECT_TRUE(tab->export_psd_button()->isEnabled());
    prompts.path_answers.push_back(folder("psd.csv").string());
    tab->export_psd_button()->click();
    const std::string psd_text = test::read_text(folder("psd.csv"));
    EXPECT_EQ(std::count(psd_text.begin(), psd_text.end(), '\n'),
              1 + static_cast<long>(tab->psd_frequencies().size()));
    EXPECT_EQ(app->default_folder_for("export_folder"), scratch.path().string());
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace tessaline
