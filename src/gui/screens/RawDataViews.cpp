// Views of the Raw Data tab on the demo recording (the recording the demo analysis came from).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "core/raw/DecoderSettings.h"
#include "gui/app/App.h"
#include "gui/app/RootWindow.h"
#include "gui/dialogs/BinaryMap.h"
#include "gui/screens/ScreenViews.h"
#include "gui/support/ScriptedUserPrompts.h"
#include "gui/tabs/DetectionPanel.h"
#include "gui/tabs/RawDataTab.h"

namespace tessaline {
namespace {

// File > "Load Timeseries" > "Load Binary File (.bin)" on the demo's first file, with the demo's
// layout confirmed as "Last Used" (what the decoder dialog would store).
// Sees every progress dialog as it is shown, however short the run behind it: a poll of the
// screen misses a run that ends between two polls.
class ProgressShowWatch : public QObject {
  public:
    explicit ProgressShowWatch(std::function<void(QProgressDialog&)> shown)
        : shown_(std::move(shown)) {
        qApp->installEventFilter(this);
    }
    ~ProgressShowWatch() override { qApp->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QProgressDialog*>(object)) shown_(*dialog);
        }
        return false;
    }

  private:
    std::function<void(QProgressDialog&)> shown_;
};

void load_demo_recording(ScreenSession& session) {
    if (session.app().raw_data_tab->data_loaded()) return;
    const std::filesystem::path recording = session.analysis_dir().parent_path() / "recording";
    Result<DecoderSettings> layout = read_last_used(recording / "binary_decoder.ini");
    if (!layout) throw std::runtime_error(layout.error());
    if (Status saved = save_last_used(std::string(DEFAULT_DECODER_PATH), *layout); !saved)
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
         QImage progress;
         // The window with the dialog drawn over its middle, rendered as the dialog is shown;
         // a grab of the screen replaces it when a poll catches the dialog there.
         const ProgressShowWatch shown([&](QProgressDialog& dialog) {
             if (!progress.isNull()) return;
             QImage frame = s.app().root().grab().toImage();
             const QImage over = dialog.grab().toImage();
             QPainter painter(&frame);
             painter.drawImage((frame.width() - over.width()) / 2,
                               (frame.height() - over.height()) / 2, over);
             painter.end();
             progress = frame;
         });
         QTimer watch;
         QObject::connect(&watch, &QTimer::timeout, [&] {
             auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
             if (dialog == nullptr || !dialog->isVisible()) return;
             const QRect frame = s.app().root().frameGeometry();
             progress = QGuiApplication::primaryScreen()
                            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                            .toImage();
         });
         watch.start(40);
         tab->detection_panel()->run_button()->click();
         watch.stop();
         if (progress.isNull()) throw std::runtime_error("no progress dialog was seen");
         progress.save(QString::fromStdString((s.out_dir() / "raw-data-progress.png").string()));
         for (int index = 1; index <= 4; ++index)
             if (!s.app().ntbk->isTabEnabled(index))
                 throw std::runtime_error("the analysis tabs are not enabled after the run");
         set_window(s, "1.0", "1.25", "");
         tab->trace_button()->click();
     }},
}};

}  // namespace
}  // namespace tessaline
