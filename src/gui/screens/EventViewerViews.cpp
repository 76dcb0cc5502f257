// Views of the Capture Rate and Event Viewer tabs on the demo analysis.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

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
}};

}  // namespace
}  // namespace tessaline
