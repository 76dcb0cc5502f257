#pragma once
// A legend inside the axis rect that never hides the data: names too wide for the rect are
// broken at blanks, and the value axis grows on the legend's side until every point of the
// graphs lies clear of it. Both need the plot laid out at its real size; on a plot not on show
// they leave it as it is.
class QCustomPlot;
class QCPAxisRect;

namespace tessaline {

// The legend is the axis rect's first inset, at the top or the bottom of it.
void keep_legend_clear_of_data(QCustomPlot& plot, QCPAxisRect& axis, bool legend_at_bottom);

}  // namespace tessaline
