// Views of the Raw Data tab on the demo recording (the recording the demo analysis came from).
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <stdexcept>

#include "core/raw/DecoderSettings.h"
#include "gui/app/App.h"
#include "gui/screens/ScreenViews.h"
#include "gui/support/ScriptedUserPrompts.h"
#include "gui/tabs/RawDataTab.h"

namespace tessaline {
namespace {

// File > "Load Timeseries" > "Load Binary File (.bin)" on the demo's first file, with the demo's
// layout confirmed as "Last Used" (what the decoder dialog would store).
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
}};

}  // namespace
}  // namespace tessaline
