#pragma once
// Clustering tab: Gaussian mixtures or HDBSCAN on chosen, normalised columns.
// Its content arrives with the tab's own work; for now the tab holds its two empty frames.
#include "gui/tabs/TabWidget.h"

namespace tessaline {

class AnalysisContext;

class ClusteringTab : public TabWidget {
  public:
    explicit ClusteringTab(AnalysisContext& context, QWidget* parent = nullptr)
        : TabWidget("Clustering", "Cluster Controls", false, parent), context_(context) {}
    // Fills the frames; called on the first analysis load.
    void layout_cluster_tab() {}

  private:
    [[maybe_unused]] AnalysisContext& context_;
};

}  // namespace tessaline
