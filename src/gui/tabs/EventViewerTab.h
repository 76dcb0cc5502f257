#pragma once
// Event Viewer tab: each event's trace with its level fit, thresholds and crossings.
// Its content arrives with the tab's own work; for now the tab holds its two empty frames.
#include "gui/tabs/TabWidget.h"

namespace tessaline {

class AnalysisContext;

class EventViewerTab : public TabWidget {
  public:
    explicit EventViewerTab(AnalysisContext& context, QWidget* parent = nullptr)
        : TabWidget("Event Viewer", "Event View Controls", false, parent), context_(context) {}
    // Fills the frames; called on the first analysis load.
    void layout_event_tab() {}

  private:
    [[maybe_unused]] AnalysisContext& context_;
};

}  // namespace tessaline
