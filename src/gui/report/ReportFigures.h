#pragma once
// The pictures of a report, one function per figure, each drawing into an empty QCustomPlot
// with the program's style. Kept apart from the writer so the app's tabs can draw the same.
#include <string_view>

class QCustomPlot;

namespace tessaline {

struct AnalysisReport;

// Draws the figure with that id (ReportDocument's FIGURE_* names); false for an id it does not
// know or a report without the figure's data.
bool draw_report_figure(QCustomPlot& plot, const AnalysisReport& report, std::string_view id);

}  // namespace tessaline
