#pragma once
// Clustering tab: mixtures or density clustering of chosen event columns.
// Its content arrives with the tab's own work; for now the tab only holds its place.

namespace tessaline {

class App;

class ClusteringTab {
public:
    explicit ClusteringTab(App& app) : app_(app) {}
    // Fills cluster_controls_frame and cluster_frame of App.
    void build() {}
    App& app() const { return app_; }

private:
    App& app_;
};

}  // namespace tessaline
