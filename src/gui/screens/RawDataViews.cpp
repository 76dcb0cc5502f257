// Views of the Raw Data tab on the demo recording (the recording the demo analysis came from).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "core/common/RuntimePaths.h"
#include "core/raw/DecoderSettings.h"
#include "gui/app/App.h"
#include "gui/app/RootWindow.h"
#include "gui/dialogs/ABF2Map.h"
#include "gui/dialogs/BinaryMap.h"
#include "gui/dialogs/ProgressRunner.h"
#include "gui/prompts/ScriptedUserPrompts.h"
#include "gui/screens/ScreenViews.h"
#include "gui/tabs/DetectionPanel.h"
#include "gui/tabs/RawDataTab.h"

namespace tessaline {
namespace {

// File > "Load Timeseries" > "Load Binary File (.bin)" on the demo's first file, with the demo's
// layout confirmed as "Last Used" (what the decoder dialog would store).
void load_demo_recording(ScreenSession& session) {
    const std::filesystem::path recording = session.analysis_dir().parent_path() / "recording";
    const RawDataTab* loaded = session.app().raw_data_tab;
    std::error_code ec;
    if (loaded->data_loaded() && !loaded->sorted_files().empty() &&
        std::filesystem::equivalent(loaded->sorted_files().front().parent_path(), recording, ec)) {
        return;
    }
    Result<DecoderSettings> layout = read_last_used(recording / "binary_decoder.ini");
    if (!layout) throw std::runtime_error(layout.error());
    if (Status saved = save_last_used(user_config_path(DEFAULT_DECODER_PATH), *layout); !saved)
        throw std::runtime_error(saved.message());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(recording))
        if (entry.path().extension() == ".bin") files.push_back(entry.path());
    if (files.empty()) throw std::runtime_error("no recording in " + recording.string());
    std::sort(files.begin(), files.end());
    session.prompts().path_answers.push_back(files.front().string());
    // The decoder dialog confirms the layout just stored, as a user pressing "Accept" would.
    session.app().raw_data_tab->set_dialog_driver(
        [](QDialog& dialog) { static_cast<BinaryMap&>(dialog).accept_button()->click(); });
    session.trigger_menu({"File", "Load Timeseries", "Load Binary File (.bin)"});
}

// File > "Load Timeseries" > "Load ABF2 File (.abf)" on a real rig's recording, kept beside the
// project (TESSALINE_REAL_DATA names another folder), with the import's guess accepted.
void load_real_abf_recording(ScreenSession& session) {
    std::filesystem::path root = TESSALINE_REAL_DATA_DIR;
    if (const char* env = std::getenv("TESSALINE_REAL_DATA"); env != nullptr && *env != '\0')
        root = env;
    const std::filesystem::path file = root / "abf" / "File_axon_1.abf";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        throw ScreenViewSkipped("no real ABF2 recording at " + file.string());
    session.prompts().path_answers.push_back(file.string());
    session.app().raw_data_tab->set_dialog_driver(
        [](QDialog& dialog) { static_cast<ABF2Map&>(dialog).accept_button()->click(); });
    session.trigger_menu({"File", "Load Timeseries", "Load ABF2 File (.abf)"});
}

void set_window(ScreenSession& session, const char* start, const char* end, const char* cutoff) {
    RawDataTab* tab = session.app().raw_data_tab;
    session.show_tab(tab);
    tab->start_entry()->setText(start);
    tab->end_entry()->setText(end);
    tab->cutoff_entry()->setText(cutoff);
    tab->order_entry()->setText("8");
}

// Data > "New Analysis" into a fresh folder beside the demo, on the window drawn last.
void new_analysis(ScreenSession& session) {
    const std::filesystem::path parent = session.analysis_dir().parent_path() / "rerun";
    std::filesystem::remove_all(parent);
    std::filesystem::create_directories(parent);
    session.prompts().path_answers.push_back(parent.string());
    session.trigger_menu({"Data", "New Analysis"});
}

const ScreenViewRegistrar views{{
    {"raw-data-trace",
     [](ScreenSession& s) {
         load_demo_recording(s);
         set_window(s, "1.0", "1.25", "");
         s.app().raw_data_tab->trace_button()->click();
     }},
    {"raw-data-trace-filtered",
     [](ScreenSession& s) {
         load_demo_recording(s);
         set_window(s, "1.0", "1.25", "20000");
         s.app().raw_data_tab->trace_button()->click();
     }},
    {"raw-data-spectrum",
     [](ScreenSession& s) {
         load_demo_recording(s);
         set_window(s, "0", "2", "");
         s.app().raw_data_tab->psd_button()->click();
     }},
    // The setup panel with the baseline fit and threshold of the drawn window.
    {"raw-data-setup",
     [](ScreenSession& s) {
         load_demo_recording(s);
         set_window(s, "1.0", "1.25", "");
         new_analysis(s);
         DetectionPanel* panel = s.app().raw_data_tab->detection_panel();
         if (panel == nullptr) throw std::runtime_error("New Analysis showed no setup panel");
         panel->advanced_button()->click();
         QComboBox* chooser = panel->section_chooser();
         const int index = chooser->findText(DetectionSettings::SEGMENTATION_SECTION);
         chooser->setCurrentIndex(index);
         emit chooser->activated(index);
     }},
    // "Save and Run Analysis": the progress dialog while the library runs (saved as
    // raw-data-progress.png from the screen), then the loaded analysis with its tabs open.
    {"raw-data-run",
     [](ScreenSession& s) {
         RawDataTab* tab = s.app().raw_data_tab;
         if (tab->detection_panel() == nullptr) {
             load_demo_recording(s);
             set_window(s, "1.0", "1.25", "");
             new_analysis(s);
         }
         // The run's dialog is grabbed once it is on screen, before the library starts: on a
         // fast machine the demo's run is over in milliseconds. (Loading the result shows a
         // second dialog.)
         QImage progress;
         const ScopedProgressDialogHook grab([&](QProgressDialog& dialog) {
             if (!progress.isNull() || !QTest::qWaitForWindowExposed(&dialog)) return;
             dialog.repaint();
             QCoreApplication::processEvents();
             const QRect frame = s.app().root().frameGeometry();
             progress = QGuiApplication::primaryScreen()
                            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                            .toImage();
         });
         tab->detection_panel()->run_button()->click();
         if (progress.isNull()) throw std::runtime_error("no progress dialog was seen");
         progress.save(QString::fromStdString((s.out_dir() / "raw-data-progress.png").string()));
         for (int index = 0; index < s.app().ntbk->count(); ++index)
             if (!s.app().ntbk->isTabEnabled(index))
                 throw std::runtime_error("the analysis tabs are not enabled after the run");
         set_window(s, "1.0", "1.25", "");
         tab->trace_button()->click();
     }},
    // A real rig's ABF2 file (10 kHz, one pA channel): the trace as its header describes it.
    {"raw-data-abf",
     [](ScreenSession& s) {
         load_real_abf_recording(s);
         set_window(s, "28.9", "29.4", "");
         s.app().raw_data_tab->trace_button()->click();
     }},
}};

}  // namespace
}  // namespace tessaline
