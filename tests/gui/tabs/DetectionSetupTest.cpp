// Data > "New Analysis", the detection settings panel and "Save and Run Analysis" on simulated
// recordings: the output folder and its confirmation, the settings a run starts from, the
// panel's field rules and entry checks, the run's checks and questions, a failing and a
// successful run.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cmath>

#include "core/datastore/DBEventSubset.h"
#include "core/detection/CusumRun.h"
#include "core/detection/RecordingSimulator.h"
#include "gui/dialogs/BinaryMap.h"
#include "gui/support/AnalysisFixture.h"
#include "gui/tabs/DetectionPanel.h"
#include "gui/tabs/RawDataTab.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using Kind = ScriptedUserPrompts::Kind;

constexpr const char* IO = DetectionSettings::IO_SECTION;
constexpr const char* SEGMENTATION = DetectionSettings::SEGMENTATION_SECTION;
constexpr const char* FITTING = DetectionSettings::FITTING_SECTION;

double number(const std::optional<SettingValue>& value) {
    if (!value) return std::nan("");
    if (const auto* d = std::get_if<double>(&*value)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&*value)) return static_cast<double>(*i);
    return std::nan("");
}

class DetectionSetupTest : public test::AnalysisAppTest {
  protected:
    DetectionSetupTest() {
        tab = app->raw_data_tab;
        fs::create_directories(folder("configs"));
        for (const char* file : {"default_config_binary.ini", "default_config_chimera.ini",
                                 "binary_decoder.ini", "help.ini"})
            fs::copy_file(fs::path(TESSALINE_RUNTIME_DIR) / "configs" / file,
                          folder("configs") / file, fs::copy_options::overwrite_existing);
        tab->set_detection_library(TESSALINE_CUSUM_LIBRARY);
        tab->set_dialog_driver(
            [](QDialog& dialog) { static_cast<BinaryMap&>(dialog).accept_button()->click(); });
    }

    // A 1 s recording at 250 kHz with its layout as "Last Used", loaded and drawn.
    fs::path load_recording(double baseline_pA = 100.0) {
        SimulationParams params;
        params.seconds = 1.0;
        params.baseline_pA = baseline_pA;
        params.noise_pA = 5.0;
        params.events_per_s = 40.0;
        params.dwell_min_us = params.dwell_max_us = 300.0;
        Result<SimulationOutput> out = simulate_recording(params, folder("rec"));
        EXPECT_TRUE(out) << (out ? "" : out.error());
        fs::copy_file(out->decoder_ini, folder("configs") / "binary_decoder.ini",
                      fs::copy_options::overwrite_existing);
        prompts.path_answers.push_back(out->files.front().string());
        app->load_arbitrary_binary_data();
        return out->files.front();
    }
    void new_analysis(const fs::path& parent) {
        prompts.path_answers.push_back(parent.string());
        app->generate_config();
    }
    DetectionPanel* panel() const { return tab->detection_panel(); }
    DetectionSettings& settings() const { return tab->detection_settings(); }
    void show_section(const char* section) {
        QComboBox* chooser = panel()->section_chooser();
        const int index = chooser->findText(section);
        ASSERT_GE(index, 0) << section;
        chooser->setCurrentIndex(index);
        emit chooser->activated(index);
    }
    static void leave(QLineEdit* entry) {
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(entry, &out);
    }
    static void retype(QLineEdit* entry, const QString& text) {
        entry->selectAll();
        QTest::keyClick(entry, Qt::Key_Delete);
        QTest::keyClicks(entry, text);
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& record : prompts.records)
            if (record.kind == Kind::Error || record.kind == Kind::Warning ||
                record.kind == Kind::YesNo)
                out.push_back(record.title);
        return out;
    }

    RawDataTab* tab = nullptr;
};

TEST_F(DetectionSetupTest, NewAnalysisNeedsARecordingAndAnOutputFolder) {
    app->generate_config();
    ASSERT_EQ(titles(), std::vector<std::string>{"Analysis Setup Error"});
    EXPECT_EQ(prompts.last()->text, "You must first load a timeseries");
    prompts.records.clear();

    load_recording();
    // A remembered ".../output" opens the dialog at the folder it was made in.
    app->update_folder_history("analysis_folder", (folder("earlier") / "output").string());
    app->generate_config();  // the dialog is cancelled
    ASSERT_EQ(prompts.count(Kind::Directory), 1u);
    EXPECT_EQ(prompts.last()->title, "Choose a directory to store the output");
    EXPECT_EQ(prompts.last()->text, folder("earlier").string());
    EXPECT_EQ(app->status_string, "Please choose an output location to begin");
    EXPECT_EQ(panel(), nullptr);
    EXPECT_TRUE(failures.empty());
}

TEST_F(DetectionSetupTest, FreshFolderGetsOutputAndEventsThenThePanel) {
    load_recording();
    new_analysis(folder("study"));
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    EXPECT_TRUE(titles().empty());
    EXPECT_TRUE(fs::is_directory(folder("study") / "output" / "events"));
    EXPECT_EQ(tab->analysis_folder(), folder("study") / "output");
    EXPECT_EQ(std::get<std::string>(*settings().get(IO, "Output Folder")),
              (folder("study") / "output").generic_string());
    EXPECT_EQ(number(settings().get(IO, "Sampling Frequency")), 250000.0);

    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(panel()->title(), "CUSUM Analysis Setup Controls");
    EXPECT_EQ(panel()->section_chooser()->currentText(), IO);
    EXPECT_EQ(panel()->section_chooser()->count(), 3);
    EXPECT_EQ(panel()->fit_button()->text(), "Fit Baseline");
    EXPECT_EQ(panel()->load_button()->text(), "Load Previous Config");
    EXPECT_EQ(panel()->run_button()->text(), "Save and Run Analysis");
    // Hidden settings get no row; advanced ones wait for "Advanced".
    EXPECT_EQ(panel()->entry("Output Folder"), nullptr);
    ASSERT_NE(panel()->entry("Sampling Frequency"), nullptr);
    EXPECT_FALSE(panel()->entry("Sampling Frequency")->isEnabled());
    EXPECT_EQ(panel()->unit_label("Chunk Size")->text(), "s");
    panel()->advanced_button()->click();
    EXPECT_TRUE(panel()->entry("Sampling Frequency")->isEnabled());

    // The fit of the drawn window: the threshold below the baseline, its bounds in the settings.
    ASSERT_TRUE(tab->baseline_fit());
    const auto [mean, stdev] = *tab->baseline_fit();
    EXPECT_NEAR(mean, 100.0, 1.0);
    EXPECT_NEAR(stdev, 5.0, 0.5);
    ASSERT_NE(tab->threshold_line(), nullptr);
    EXPECT_LT(tab->threshold_line()->data()->begin()->value, mean);
    EXPECT_NE(tab->baseline_band(), nullptr);
    EXPECT_NE(tab->baseline_line(), nullptr);
    EXPECT_NEAR(number(settings().get(SEGMENTATION, "Minimum Baseline")),
                std::round((mean - 4 * stdev) * 100) / 100, 1e-9);
    EXPECT_NEAR(number(settings().get(SEGMENTATION, "Maximum Baseline")),
                std::round((mean + 4 * stdev) * 100) / 100, 1e-9);
}

TEST_F(DetectionSetupTest, NegativeCurrentsDrawTheThresholdTowardsZero) {
    load_recording(-100.0);
    new_analysis(folder("study"));
    ASSERT_TRUE(tab->baseline_fit());
    const auto [mean, stdev] = *tab->baseline_fit();
    EXPECT_NEAR(mean, -100.0, 1.0);
    ASSERT_NE(tab->threshold_line(), nullptr);
    const double level = tab->threshold_line()->data()->begin()->value;
    EXPECT_NEAR(level, mean + 6.0 * stdev, 1e-9);  // the default threshold of 6 stdevs
    EXPECT_EQ(tab->threshold_line()->name(), QString::asprintf("Threshold: %.1f pA", level));
    EXPECT_EQ(tab->baseline_line()->name(), QString::asprintf("Baseline: %.1f pA", mean));
    EXPECT_EQ(tab->baseline_band()->name(), QString::asprintf("RMS Noise: %.1f pA", stdev));
}

// "Overwrite" deletes nothing: the earlier results stay loaded and on disk through a run that
// fails, and only a run that succeeds replaces them.
TEST_F(DetectionSetupTest, OverwriteKeepsTheEarlierResultsUntilARunSucceeds) {
    load_recording();
    const fs::path output = folder("study") / "output";
    const std::vector<std::string> earlier = {"events.csv",        "rate.csv",
                                              "baseline.csv",      "summary.txt",
                                              "detection_log.txt", "events/event_00007.csv"};
    for (const auto& file : earlier) test::write_text(output / file, "earlier\n");
    test::write_text(output / "notes.txt", "mine\n");
    const auto earlier_results_stand = [&] {
        for (const auto& file : earlier)
            EXPECT_EQ(test::read_text(output / file), "earlier\n") << file;
    };

    new_analysis(folder("study"));  // "Cancel"
    ASSERT_EQ(prompts.count(Kind::Overwrite), 1u);
    EXPECT_EQ(prompts.last()->text, output.string() + " Already exists, overwrite?");
    EXPECT_EQ(app->status_string, "Please select a different output directory and try again");
    earlier_results_stand();
    EXPECT_EQ(panel(), nullptr);

    prompts.overwrite_answers.push_back(true);
    new_analysis(folder("study"));
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    ASSERT_NE(panel(), nullptr);
    earlier_results_stand();

    // A run that fails (the library answers 3) leaves them as they were.
    tab->set_detection_library(TESSALINE_CUSUM_STUB);
    prompts.records.clear();
    panel()->run_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    EXPECT_EQ(titles(), std::vector<std::string>{"File Error"});
    earlier_results_stand();

    // A run that succeeds replaces them; the user's own file stays, no working folder is left.
    tab->set_detection_library(TESSALINE_CUSUM_LIBRARY);
    prompts.records.clear();
    panel()->run_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    ASSERT_TRUE(titles().empty()) << titles().front() << ": " << prompts.last()->text;
    EXPECT_TRUE(app->analysis_loaded);
    for (const auto& file : {"events.csv", "summary.txt", "detection_log.txt"})
        EXPECT_NE(test::read_text(output / file), "earlier\n") << file;
    EXPECT_EQ(test::read_text(output / "notes.txt"), "mine\n");
    for (const auto& entry : fs::directory_iterator(output))
        EXPECT_NE(entry.path().filename().string().rfind(WORK_FOLDER_PREFIX, 0), 0u)
            << entry.path();
}

// A link in the middle of the chosen folder is followed before "..": the analysis goes where
// the system opens the path, not where a lexical fold would put it.
TEST_F(DetectionSetupTest, NewAnalysisThroughALinkWritesWhereThePathLeads) {
    load_recording();
    fs::create_directories(folder("B") / "sub");
    fs::create_directories(folder("A"));
    fs::create_directory_symlink(folder("B") / "sub", folder("A") / "L");
    prompts.path_answers.push_back((folder("A") / "L" / "..").string());
    app->generate_config();
    ASSERT_NE(panel(), nullptr);
    panel()->run_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    ASSERT_TRUE(titles().empty()) << titles().front() << ": " << prompts.last()->text;
    EXPECT_EQ(app->analysis_directory, folder("B") / "output");
    EXPECT_TRUE(fs::is_regular_file(folder("B") / "output" / "summary.txt"));
    EXPECT_FALSE(fs::exists(folder("A") / "output"));
}

// Item: stale state. A setup that goes through takes the note of the one refused before it.
TEST_F(DetectionSetupTest, StaleSetupNoteGoesOnASuccessfulSetup) {
    load_recording();
    test::write_text(folder("study") / "output" / "events.csv", "earlier\n");
    new_analysis(folder("study"));  // "Cancel"
    EXPECT_EQ(app->status_string, "Please select a different output directory and try again");
    new_analysis(folder("fresh"));
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(app->status_string, "");
    EXPECT_TRUE(failures.empty());
}

TEST_F(DetectionSetupTest, PanelFieldsFollowTheirSwitches) {
    load_recording();
    new_analysis(folder("study"));
    ASSERT_NE(panel(), nullptr);

    // Read Whole File is on in the defaults: Start and End Time are off.
    EXPECT_FALSE(panel()->entry("Start Time")->isEnabled());
    panel()->check("Read Whole File")->click();
    EXPECT_TRUE(panel()->entry("Start Time")->isEnabled());
    retype(panel()->entry("Start Time"), "2");
    retype(panel()->entry("End Time"), "3");
    EXPECT_EQ(number(settings().get(IO, "Start Time")), 2.0);
    panel()->check("Read Whole File")->click();
    EXPECT_EQ(number(settings().get(IO, "Read Whole File")), 1.0);
    for (const char* name : {"Start Time", "End Time"}) {
        EXPECT_EQ(number(settings().get(IO, name)), 0.0) << name;
        EXPECT_EQ(panel()->entry(name)->text(), "0") << name;
        EXPECT_FALSE(panel()->entry(name)->isEnabled()) << name;
    }

    // Entry checks on every keystroke: a lone "-" is refused, a sign put in front later is not.
    QLineEdit* start = nullptr;
    panel()->check("Read Whole File")->click();
    start = panel()->entry("Start Time");
    start->clear();
    QTest::keyClicks(start, "-");
    EXPECT_EQ(start->text(), "");
    QTest::keyClicks(start, "5");
    QTest::keyClick(start, Qt::Key_Home);
    QTest::keyClicks(start, "-");
    EXPECT_EQ(start->text(), "-5");
    EXPECT_EQ(number(settings().get(IO, "Start Time")), -5.0);
    QTest::keyClicks(start, "x");
    EXPECT_EQ(start->text(), "-5");
    // Emptied, the field keeps the last good value in the settings.
    start->selectAll();
    QTest::keyClick(start, Qt::Key_Delete);
    EXPECT_EQ(number(settings().get(IO, "Start Time")), -5.0);

    // Advanced off and manual baseline off: the advanced baseline bounds are still editable.
    show_section(SEGMENTATION);
    EXPECT_TRUE(panel()->entry("Minimum Baseline")->isEnabled());
    EXPECT_TRUE(panel()->entry("Maximum Baseline")->isEnabled());
    EXPECT_FALSE(panel()->entry("Manual Baseline Mean")->isEnabled());
    panel()->check("Manual Baseline Override")->click();
    EXPECT_FALSE(panel()->entry("Minimum Baseline")->isEnabled());
    EXPECT_TRUE(panel()->entry("Manual Baseline Mean")->isEnabled());
    EXPECT_TRUE(panel()->entry("Manual Baseline Stdev")->isEnabled());
    // A digits field refuses a point.
    panel()->advanced_button()->click();
    QLineEdit* order = panel()->entry("Data Filter Order");
    order->clear();
    QTest::keyClicks(order, "4.5");
    EXPECT_EQ(order->text(), "45");
    EXPECT_TRUE(failures.empty());
}

TEST_F(DetectionSetupTest, ViewerCutoffReachesTheSettingsAndTheThresholdFieldTheHysteresis) {
    load_recording();
    new_analysis(folder("study"));
    ASSERT_NE(panel(), nullptr);
    const double data_order = number(settings().get(SEGMENTATION, "Data Filter Order"));
    const double event_order = number(settings().get(FITTING, "Event Filter Order"));

    tab->order_entry()->setText("");
    tab->cutoff_entry()->setText("1000");
    EXPECT_EQ(number(settings().get(SEGMENTATION, "Data Filter Cutoff Frequency")), 1000.0);
    EXPECT_EQ(number(settings().get(FITTING, "Event Filter Cutoff Frequency")), 1000.0);
    EXPECT_EQ(number(settings().get(SEGMENTATION, "Data Filter Order")), data_order);
    EXPECT_EQ(number(settings().get(FITTING, "Event Filter Order")), event_order);
    EXPECT_EQ(panel()->var("Data Filter Cutoff Frequency"), "1000");
    EXPECT_EQ(panel()->var("Event Filter Cutoff Frequency"), "1000");
    EXPECT_EQ(panel()->var("Data Filter Order"), "");
    EXPECT_EQ(panel()->var("Event Filter Order"), "");

    show_section(SEGMENTATION);
    panel()->advanced_button()->click();
    QLineEdit* threshold = panel()->entry("Detection Threshold");
    ASSERT_NE(threshold, nullptr);
    retype(threshold, "5");
    leave(threshold);
    EXPECT_EQ(number(settings().get(SEGMENTATION, "Detection Threshold")), 5.0);
    EXPECT_EQ(number(settings().get(SEGMENTATION, "Detection Hysteresis")), 6.0);
    EXPECT_EQ(panel()->entry("Detection Hysteresis")->text(), "6.0");
    const auto [mean, stdev] = *tab->baseline_fit();
    ASSERT_NE(tab->threshold_line(), nullptr);
    EXPECT_NEAR(tab->threshold_line()->data()->begin()->value, mean - 5.0 * stdev, 1e-9);
    EXPECT_EQ(tab->threshold_line()->name(),
              QString::asprintf("Threshold: %.1f pA", mean - 5.0 * stdev));
    EXPECT_TRUE(failures.empty());
}

// The previous run's settings, written by hand: upper-case keys, sample counts that convert.
constexpr const char* PREVIOUS_CONFIG =
    "[IO Settings]\n"
    "OUTPUT_FOLDER=/nowhere\n"
    "DATATYPE=1\n"
    "samplingfreq=250000.0\n"
    "readlength=2500000\n"
    "read_whole_file=0\n"
    "start=125000\n"
    "finish=250000\n"
    "\n"
    "[Event Segmentation Settings]\n"
    "threshold=6.0\nhysteresis=7.0\nbaseline_min=-1000.0\nbaseline_max=1000.0\n"
    "manual_baseline_override=0\nmanual_baseline=0.0\nmanual_baseline_std=1.0\n"
    "use_data_filter=0\ndata_cutoff=125000.0\ndata_poles=4\nevent_direction=0\n"
    "\n"
    "[Event Fitting Settings]\n"
    "use_event_filter=0\nevent_cutoff=100000.0\nevent_poles=4\ncusum_delta=4.0\n"
    "cusum_elasticity=4.0\ncusum_minstep=3.0\nsubevent_minpoints=5.0\nintra_threshold=0.0\n"
    "intra_hysteresis=0.0\npadding_wait=25.0\nstepfit_samples=20.0\nattempt_recovery=0.0\n"
    "event_minpoints=2.5\nevent_maxpoints=25\n";

TEST_F(DetectionSetupTest, PreviousSettingsConvertAndARunReturningThreeShowsFileError) {
    test::write_text(folder("configs") / "config.txt", PREVIOUS_CONFIG);
    load_recording();
    tab->set_detection_library(TESSALINE_CUSUM_STUB);
    new_analysis(folder("study"));
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    // 2500000 samples are 10 s; 125000 samples are 0.5 s, rounded to the even 0.
    EXPECT_EQ(number(settings().get(IO, "Chunk Size")), 10.0);
    EXPECT_EQ(number(settings().get(IO, "Start Time")), 0.0);
    EXPECT_EQ(number(settings().get(FITTING, "Minimum Event Length")), 10.0);
    EXPECT_EQ(number(settings().get(FITTING, "Maximum Event Length")), 100.0);
    EXPECT_EQ(panel()->entry("Chunk Size")->text(), "10.0");

    // A data cutoff of exactly half the rate passes; the chunk of 10 s too.
    prompts.records.clear();
    panel()->run_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    ASSERT_EQ(titles(), std::vector<std::string>{"File Error"});
    EXPECT_NE(prompts.last()->text.find("support@kestrun.example"), std::string::npos);
    EXPECT_EQ(app->status_string, "CUSUM Analysis Done with status 3");
    EXPECT_FALSE(app->analysis_loaded);
    EXPECT_FALSE(app->ntbk->isTabEnabled(1));
    // The files written for the run: samples with their fractions, not rounded.
    const std::string config = test::read_text(folder("configs") / "config.txt");
    for (const char* line : {"readlength=2500000.0\n", "event_minpoints=2.5\n",
                             "event_maxpoints=24.999999999999996\n", "start=0.0\n"})
        EXPECT_NE(config.find(line), std::string::npos) << line << "\n" << config;
    EXPECT_NE(config.find("output_folder=" + (folder("study") / "output").generic_string()),
              std::string::npos);

    // A chunk of 10.5 s is refused before anything runs.
    prompts.records.clear();
    panel()->advanced_button()->click();
    retype(panel()->entry("Chunk Size"), "10.5");
    panel()->run_button()->click();
    EXPECT_EQ(titles(), std::vector<std::string>{"Invalid Chunk Size"});
    EXPECT_EQ(prompts.last()->text,
              "Chunk should not exceed 10 seconds: set \"Chunk Size\" (readlength) to 10 s or "
              "less; it is 10.5 s");
}

TEST_F(DetectionSetupTest, LoadPreviousConfigReplacesTheSettingsAndKeepsTheSection) {
    load_recording();
    new_analysis(folder("study"));
    show_section(FITTING);
    test::write_text(folder("old") / "my_config.txt", PREVIOUS_CONFIG);
    panel()->load_button()->click();  // cancelled: nothing changes
    EXPECT_EQ(number(settings().get(IO, "Chunk Size")), 1.0);
    ASSERT_EQ(prompts.last()->title, "Please select a config file to load");

    prompts.path_answers.push_back((folder("old") / "my_config.txt").string());
    panel()->load_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    EXPECT_EQ(number(settings().get(IO, "Chunk Size")), 10.0);
    EXPECT_EQ(std::get<std::string>(*settings().get(IO, "Output Folder")), "/nowhere");
    EXPECT_EQ(number(settings().get(IO, "Sampling Frequency")), 250000.0);  // the recording's
    EXPECT_EQ(panel()->section_chooser()->currentText(), FITTING);
    EXPECT_EQ(panel()->entry("Minimum Event Length")->text(), "10.0");
    EXPECT_EQ(app->default_folder_for("config_folder"), folder("old").string());
}

TEST_F(DetectionSetupTest, BaselineFieldsRedrawTheirOverlays) {
    load_recording();
    new_analysis(folder("study"));
    show_section(SEGMENTATION);
    panel()->advanced_button()->click();
    const auto [mean, stdev] = *tab->baseline_fit();

    // New bounds move the band; the baseline line stays at the fit.
    retype(panel()->entry("Minimum Baseline"), "50");
    leave(panel()->entry("Minimum Baseline"));
    ASSERT_NE(tab->baseline_band(), nullptr);
    EXPECT_EQ(tab->baseline_band()->name(), QString::asprintf("RMS Noise: %.1f pA", stdev));
    EXPECT_EQ(number(settings().get(SEGMENTATION, "Minimum Baseline")), 50.0);

    // A manual baseline replaces band and fit line by its own line and threshold.
    panel()->check("Manual Baseline Override")->click();
    retype(panel()->entry("Manual Baseline Mean"), "110");
    retype(panel()->entry("Manual Baseline Stdev"), "2");
    leave(panel()->entry("Manual Baseline Stdev"));
    EXPECT_EQ(tab->baseline_band(), nullptr);
    EXPECT_EQ(tab->baseline_line(), nullptr);
    ASSERT_NE(tab->manual_baseline_line(), nullptr);
    EXPECT_EQ(tab->manual_baseline_line()->name(), "Baseline Stats: 110.0/2.0 pA");
    EXPECT_NEAR(tab->threshold_line()->data()->begin()->value, 110.0 - 6.0 * 2.0, 1e-9);
    EXPECT_EQ(tab->threshold_line()->name(), "Threshold: 98.0 pA");
    (void)mean;

    // A field that holds no number stops as an unexpected error; the settings keep their value.
    retype(panel()->entry("Manual Baseline Mean"), "");
    leave(panel()->entry("Manual Baseline Mean"));
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(number(settings().get(SEGMENTATION, "Manual Baseline Mean")), 110.0);
}

TEST_F(DetectionSetupTest, ChimeraSettingsOfThePreviousRunAreNotUsedForABinaryRecording) {
    std::string chimera = PREVIOUS_CONFIG;
    chimera.replace(chimera.find("DATATYPE=1"), 10, "DATATYPE=0");
    test::write_text(folder("configs") / "config.txt", chimera);
    load_recording();
    new_analysis(folder("study"));
    // The binary defaults: the whole file, a chunk of one second.
    EXPECT_EQ(number(settings().get(IO, "Read Whole File")), 1.0);
    EXPECT_EQ(number(settings().get(IO, "Chunk Size")), 1.0);
    EXPECT_EQ(number(settings().get(IO, "Data Type")), 1.0);
}

TEST_F(DetectionSetupTest, FilterQuestionsComeInOrderAndNoStopsTheRun) {
    load_recording();
    tab->set_detection_library(TESSALINE_CUSUM_STUB);
    new_analysis(folder("study"));
    settings().set(SEGMENTATION, "Use Data Filter", std::int64_t{1});
    settings().set(FITTING, "Use Event Filter", std::int64_t{1});
    tab->cutoff_entry()->setText("");
    prompts.records.clear();
    prompts.yes_no_answers = {true, false};
    panel()->run_button()->click();
    ASSERT_EQ(prompts.count(Kind::YesNo), 2u);
    EXPECT_EQ(prompts.records[0].title, "Filter Warning");
    EXPECT_EQ(prompts.records[0].text,
              "Data filter is on in settings but the viewer is not filtered. Continue?");
    EXPECT_EQ(prompts.records[1].text,
              "Event filter is on in settings but the viewer is not filtered. Continue?");
    EXPECT_EQ(prompts.records.size(), 2u);  // no run, so no result box
    EXPECT_FALSE(fs::exists(folder("configs") / "config.txt"));

    // A cutoff above half the rate is refused first.
    prompts.records.clear();
    settings().set(FITTING, "Event Filter Cutoff Frequency", 125000.5);
    panel()->run_button()->click();
    ASSERT_EQ(titles(), std::vector<std::string>{"Invalid filter settings"});
}

TEST_F(DetectionSetupTest, SuccessfulRunLoadsItsAnalysis) {
    load_recording();
    new_analysis(folder("study"));
    ASSERT_NE(panel(), nullptr);
    prompts.records.clear();
    panel()->run_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    ASSERT_TRUE(titles().empty()) << titles().front() << ": " << prompts.last()->text;
    EXPECT_TRUE(app->analysis_loaded);
    EXPECT_EQ(app->analysis_directory, folder("study") / "output");
    for (int index = 1; index <= 4; ++index) EXPECT_TRUE(app->ntbk->isTabEnabled(index));
    EXPECT_GT(app->get_subset("eventsdb", "Full Dataset")->length(), 20);
    // The library's progress file ends at the whole range.
    EXPECT_EQ(test::read_text(folder("study") / "output" / "detection_progress.txt"),
              "samples_done=250000\nsamples_total=250000\n");
}

}  // namespace
}  // namespace tessaline
