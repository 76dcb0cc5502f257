// Views of the Statistics tab on the demo analysis.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "gui/app/App.h"
#include "gui/screens/ScreenViews.h"
#include "gui/tabs/StatisticsTab.h"

namespace tessaline {
namespace {

struct Axis {
    const char* column;
    bool log = false;
    const char* bins = "0";
};

// Sets the controls as a user would and presses "Update Plot".
void draw(ScreenSession& session, const char* type, Axis x, Axis y = {}, Axis z = {}) {
    StatisticsTab* tab = session.app().statistics_tab;
    session.show_tab(tab);
    tab->plot_type_chooser()->setCurrentText(type);
    const Axis axes[] = {x, y, z};
    for (int axis = 0; axis < 3; ++axis) {
        if (axes[axis].column) tab->column_chooser(axis)->setCurrentText(axes[axis].column);
        tab->log_box(axis)->setChecked(axes[axis].log);
        tab->bins_entry(axis)->setText(axes[axis].bins);
    }
    tab->update_button()->click();
}

// Two subsets, as the filter workbench would make them, so the plots show several series. With
// all_events false only the two disjoint subsets are drawn.
void level_subsets(ScreenSession& session, bool all_events) {
    // Made once per loaded analysis: a view that loads another analysis loads this one back
    // without them.
    const std::vector<std::string> names = session.app().subset_names();
    if (std::find(names.begin(), names.end(), "Single-level events") == names.end()) {
        session.make_subset("Single-level events", "SELECT * FROM events WHERE n_levels = 3");
        session.make_subset("Multi-level events", "SELECT * FROM events WHERE n_levels > 3");
    }
    session.app().subset_plot_toggle("eventsdb", "Full Dataset", all_events);
}

const ScreenViewRegistrar views{{
    {"statistics-2d-histogram",
     [](ScreenSession& s) {
         draw(s, "2D Histogram", {"Duration (us)", true, "16"},
              {"Average Blockage (pA)", false, "16"});
     }},
    {"statistics-1d-histogram",
     [](ScreenSession& s) {
         level_subsets(s, true);
         draw(s, "1D Histogram", {"Level Blockage (pA)"});
     }},
    {"statistics-1d-logged-histogram",
     [](ScreenSession& s) {
         level_subsets(s, true);
         draw(s, "1D Logged Histogram", {"Duration (us)", true});
     }},
    {"statistics-scatter",
     [](ScreenSession& s) {
         level_subsets(s, false);
         draw(s, "2D Scatterplot", {"Duration (us)", true}, {"Average Blockage (pA)"});
     }},
    {"statistics-3d-scatter",
     [](ScreenSession& s) {
         level_subsets(s, false);
         draw(s, "3D Scatterplot", {"Duration (us)", true}, {"Average Blockage (pA)"},
              {"Number of Levels"});
     }},
}};

}  // namespace
}  // namespace tessaline
