#pragma once
// Statistics tab: histograms and scatter plots of event columns.
// Its content arrives with the tab's own work; for now the tab only holds its place.

namespace tessaline {

class App;

class StatisticsTab {
public:
    explicit StatisticsTab(App& app) : app_(app) {}
    // Fills stats_control_frame and stats_frame of App.
    void build() {}
    App& app() const { return app_; }

private:
    App& app_;
};

}  // namespace tessaline
