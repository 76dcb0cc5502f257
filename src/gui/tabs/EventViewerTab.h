#pragma once
// Event Viewer tab: each event's trace with its level fit.
// Its content arrives with the tab's own work; for now the tab only holds its place.

namespace tessaline {

class App;

class EventViewerTab {
public:
    explicit EventViewerTab(App& app) : app_(app) {}
    // Fills event_control_frame and event_frame of App.
    void build() {}
    App& app() const { return app_; }

private:
    App& app_;
};

}  // namespace tessaline
