// Views of the Capture Rate and Event Viewer tabs on the demo analysis, and of a short event's
// fit on the short-event analysis made beside it.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <stdexcept>

#include "core/common/Table.h"
#include "core/datastore/DBEventSubset.h"
#include "gui/app/App.h"
#include "gui/screens/ScreenViews.h"
#include "gui/tabs/CaptureRateTab.h"
#include "gui/tabs/EventViewerTab.h"

namespace tessaline {
namespace {

const ScreenViewRegistrar views{{
    {"capture-rate-fit",
     [](ScreenSession& s) {
         CaptureRateTab* tab = s.app().capture_rate_tab;
         s.show_tab(tab);
         tab->subset_chooser()->setCurrentText("Full Dataset");
         tab->bins_entry()->setText("");
         tab->fit_button()->click();
     }},
    {"event-viewer",
     [](ScreenSession& s) {
         EventViewerTab* tab = s.app().event_viewer_tab;
         s.show_tab(tab);
         tab->subset_chooser()->setCurrentText("Full Dataset");
         // A multi-level event of the demo, with its CUSUM level fit over the trace.
         tab->id_entry()->setText("97");
         tab->plot_button()->click();
     }},
    {"event-viewer-short-fit",
     [](ScreenSession& s) {
         // Made by scripts/make-demo.sh beside the demo: events of 4-12 us at 500 kHz under the
         // amplifier's 4-pole Bessel of 100 kHz, detected with that filter named.
         const std::filesystem::path analysis =
             s.analysis_dir().parent_path() / "short-events" / "analysis";
         if (!std::filesystem::exists(analysis / "summary.txt"))
             throw ScreenViewSkipped("no short-event analysis at " + analysis.string() +
                                     " (scripts/make-demo.sh makes it)");
         s.after_capture([&s] { s.load_analysis(s.analysis_dir()); });
         s.load_analysis(analysis);
         // The fitted event nearest 6 us (3 samples): its deepest sample is well short of the
         // depth, the fit is not.
         const Table nearest =
             s.app()
                 .get_subset(s.app().currently_active_dataset_name, "Full Dataset")
                 ->query_db_via_sql(
                     "SELECT id FROM events WHERE short_fit_depth_pA > 0 AND "
                     "type = 1 ORDER BY ABS(short_fit_dwell_us - 6) LIMIT 1");
         if (nearest.row_count() == 0) throw std::runtime_error("no fitted short event");
         EventViewerTab* tab = s.app().event_viewer_tab;
         s.show_tab(tab);
         tab->subset_chooser()->setCurrentText("Full Dataset");
         tab->id_entry()->setText(QString::number(nearest.column("id").int_at(0)));
         tab->plot_button()->click();
     }},
}};

}  // namespace
}  // namespace tessaline
