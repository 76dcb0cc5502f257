#pragma once
// Capture Rate tab: exponential fit to the inter-event delays of a subset.
// Its content arrives with the tab's own work; for now the tab holds its two empty frames.
#include "gui/tabs/TabWidget.h"

namespace tessaline {

class AnalysisContext;

class CaptureRateTab : public TabWidget {
  public:
    explicit CaptureRateTab(AnalysisContext& context, QWidget* parent = nullptr)
        : TabWidget("Capture Rate", "Capture Rate Controls", false, parent), context_(context) {}
    // Fills the frames; called on the first analysis load.
    void layout_rate_tab() {}

  private:
    [[maybe_unused]] AnalysisContext& context_;
};

}  // namespace tessaline
