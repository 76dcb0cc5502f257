#pragma once
// Capture Rate tab: exponential fit to the inter-event delays.
// Its content arrives with the tab's own work; for now the tab only holds its place.

namespace tessaline {

class App;

class CaptureRateTab {
public:
    explicit CaptureRateTab(App& app) : app_(app) {}
    // Fills rate_control_frame and rate_frame of App.
    void build() {}
    App& app() const { return app_; }

private:
    App& app_;
};

}  // namespace tessaline
