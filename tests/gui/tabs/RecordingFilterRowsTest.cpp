// The detection panel's rows for the recording's own low-pass: shown with the fitting settings
// for the advanced view, checked as typed and before the run, and in the settings the run used.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/analysis/ShortEventFitCurve.h"
#include "core/detection/RecordingSimulator.h"
#include "gui/dialogs/BinaryMap.h"
#include "gui/support/AnalysisFixture.h"
#include "gui/tabs/DetectionPanel.h"
#include "gui/tabs/RawDataTab.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

constexpr const char* CUTOFF = "Recording Filter Cutoff Frequency";
constexpr const char* ORDER = "Recording Filter Order";

class RecordingFilterRowsTest : public test::AnalysisAppTest {
  protected:
    // A 0.3 s recording at 250 kHz loaded, a new analysis set up, the fitting settings on show.
    void SetUp() override {
        fs::create_directories(folder("configs"));
        for (const char* file : {"default_config_binary.ini", "binary_decoder.ini", "help.ini"})
            fs::copy_file(fs::path(TESSALINE_RUNTIME_DIR) / "configs" / file,
                          folder("configs") / file, fs::copy_options::overwrite_existing);
        RawDataTab* tab = app->raw_data_tab;
        tab->set_detection_library(TESSALINE_CUSUM_LIBRARY);
        tab->set_dialog_driver(
            [](QDialog& dialog) { static_cast<BinaryMap&>(dialog).accept_button()->click(); });
        SimulationParams params;
        params.seconds = 0.3;
        params.events_per_s = 60.0;
        params.dwell_min_us = 8.0;
        params.dwell_max_us = 40.0;
        params.shaping_cutoff_hz = 50000.0;
        Result<SimulationOutput> out = simulate_recording(params, folder("rec"));
        ASSERT_TRUE(out) << out.error();
        fs::copy_file(out->decoder_ini, folder("configs") / "binary_decoder.ini",
                      fs::copy_options::overwrite_existing);
        prompts.path_answers.push_back(out->files.front().string());
        app->load_arbitrary_binary_data();
        prompts.path_answers.push_back(folder("study").string());
        app->generate_config();
        panel = tab->detection_panel();
        ASSERT_NE(panel, nullptr);
        QComboBox* chooser = panel->section_chooser();
        const int index = chooser->findText(DetectionSettings::FITTING_SECTION);
        ASSERT_GE(index, 0);
        chooser->setCurrentIndex(index);
        emit chooser->activated(index);
    }
    static void retype(QLineEdit* entry, const QString& text) {
        entry->selectAll();
        QTest::keyClick(entry, Qt::Key_Delete);
        QTest::keyClicks(entry, text);
    }
    DetectionPanel* panel = nullptr;
};

TEST_F(RecordingFilterRowsTest, RowsCheckWhatIsTypedAndReachTheRun) {
    ASSERT_NE(panel->entry(CUTOFF), nullptr);
    ASSERT_NE(panel->entry(ORDER), nullptr);
    EXPECT_EQ(panel->unit_label(CUTOFF)->text(), "Hz (-3 dB), 0 - not known");
    EXPECT_EQ(panel->unit_label(ORDER)->text(), "1 to 10");
    EXPECT_EQ(panel->entry(CUTOFF)->text(), "0.0");  // not known, as shipped
    EXPECT_FALSE(panel->entry(CUTOFF)->isEnabled());
    panel->advanced_button()->click();
    QLineEdit* cutoff = panel->entry(CUTOFF);
    QLineEdit* order = panel->entry(ORDER);
    ASSERT_TRUE(cutoff->isEnabled());

    // Checked on every keystroke: no letters in the cutoff, no sign in the order.
    retype(cutoff, "5000.5x");
    EXPECT_EQ(cutoff->text(), "5000.5");
    retype(order, "-6");
    EXPECT_EQ(order->text(), "6");

    // Above half the sampling rate: refused before the run, nothing loaded.
    retype(cutoff, "200000");
    prompts.records.clear();
    panel->run_button()->click();
    ASSERT_FALSE(prompts.records.empty());
    EXPECT_EQ(prompts.last()->title, INVALID_SETTING_TITLE);
    EXPECT_NE(prompts.last()->text.find("Recording Filter Cutoff Frequency of 200000 Hz must lie "
                                        "below half the sampling rate (125000 Hz)"),
              std::string::npos)
        << prompts.last()->text;
    EXPECT_FALSE(app->analysis_loaded);

    retype(cutoff, "50000");
    prompts.records.clear();
    panel->run_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    ASSERT_TRUE(app->analysis_loaded) << (prompts.last() ? prompts.last()->text : "");
    // The run's settings, as its provenance keeps them: what the viewer draws the fit with.
    const fs::path analysis = folder("study") / "output";
    const FilterChain chain = analysis_filter_chain(analysis);
    EXPECT_EQ(chain.recording_hz, 50000.0);
    EXPECT_EQ(chain.recording_poles, 6);
}

}  // namespace
}  // namespace tessaline
