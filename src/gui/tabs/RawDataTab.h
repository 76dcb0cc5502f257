#pragma once
// Raw Data tab: trace, spectrum, baseline, threshold and the detection setup panel.
// Its content arrives with the tab's own work; for now the tab holds its two empty frames.
#include "gui/tabs/TabWidget.h"

namespace tessaline {

class AnalysisContext;

class RawDataTab : public TabWidget {
  public:
    explicit RawDataTab(AnalysisContext& context, QWidget* parent = nullptr)
        : TabWidget("Raw Data", "Raw Data Controls", true, parent), context_(context) {}
    // Fills the frames; called once at construction.
    void layout_timeseries_tab() {}

  private:
    [[maybe_unused]] AnalysisContext& context_;
};

}  // namespace tessaline
