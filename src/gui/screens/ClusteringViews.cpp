// Views of the Clustering tab on the demo analysis: clusters of events and of levels, and events
// in three features (the 3-D view with its toolbar).
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "gui/app/App.h"
#include "gui/screens/ScreenViews.h"
#include "gui/tabs/ClusteringTab.h"

namespace tessaline {
namespace {

struct Feature {
    const char* column;  // display name
    bool log = false;
};

// Sets the two feature rows, the method and its parameters as a user would, and presses the
// run button.
void cluster(ScreenSession& session, std::vector<Feature> features, const char* method,
             const std::vector<std::pair<const char*, const char*>>& parameters, bool sublevels) {
    ClusteringTab* tab = session.app().clustering_tab;
    session.show_tab(tab);
    tab->subset_chooser()->setCurrentText("Full Dataset");
    tab->method_chooser()->setCurrentText(method);
    for (const auto& [label, text] : parameters) tab->parameter_entry(label)->setText(text);
    while (tab->feature_rows().size() < features.size()) tab->add_feature_button()->click();
    for (std::size_t row = 0; row < features.size(); ++row) {
        const ClusteringTab::FeatureRow& r = tab->feature_rows()[row];
        r.feature_col_options->setCurrentText(features[row].column);
        emit r.feature_col_options->textActivated(r.feature_col_options->currentText());
        r.feature_options_log->setChecked(features[row].log);
        r.plot_options->setChecked(true);
    }
    (sublevels ? tab->update_sublevels_button() : tab->update_events_button())->click();
}

const ScreenViewRegistrar views{{
    {"clustering-events",
     [](ScreenSession& s) {
         cluster(s, {{"Duration (us)", true}, {"Average Blockage (pA)"}}, "Gaussian Mixtures",
                 {{"Number of Clusters", "3"}, {"Stability", "100"}}, false);
     }},
    {"clustering-sublevels",
     [](ScreenSession& s) {
         cluster(s, {{"Level Duration (us)", true}, {"Level Blockage (pA)"}}, "Gaussian Mixtures",
                 {{"Number of Clusters", "3"}, {"Stability", "100"}}, true);
     }},
    {"clustering-3d",
     [](ScreenSession& s) {
         cluster(s, {{"Duration (us)", true}, {"Average Blockage (pA)"}, {"Number of Levels"}},
                 "Gaussian Mixtures", {{"Number of Clusters", "3"}, {"Stability", "100"}}, false);
     }},
}};

}  // namespace
}  // namespace tessaline
