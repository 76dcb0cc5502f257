#pragma once
// Raw Data tab: trace, spectrum, baseline, threshold and the detection setup panel.
// Its content arrives with the tab's own work; for now the tab only holds its place.

namespace tessaline {

class App;

class RawDataTab {
public:
    explicit RawDataTab(App& app) : app_(app) {}
    // Fills timeseries_control_frame and timeseries_frame of App.
    void layout_timeseries_tab() {}
    App& app() const { return app_; }

private:
    App& app_;
};

}  // namespace tessaline
