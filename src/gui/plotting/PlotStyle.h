#pragma once
// The one plot appearance of the program: fonts, line widths, colour cycle and the
// single-letter colour codes, set once at start and applied to every Figure.
#include <QColor>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

class QCPAxis;
class QCustomPlot;

namespace tessaline {

struct PlotStyle {
    // Points.
    int title_pt = 18;
    int label_pt = 14;
    int tick_pt = 10;
    int legend_pt = 10;
    // Pixels; the poster preset: everything twice the size of the everyday preset.
    double line_width = 3.0;
    double axis_line_width = 2.5;
    double grid_line_width = 2.0;
    double marker_size = 12.0;
    int tick_length = 12;
    int minor_tick_length = 8;
    // Saved figures.
    int save_dpi = 300;
    QString font_family = "DejaVu Sans";
    std::vector<QColor> colour_cycle;
};

// The preset every plot uses.
PlotStyle make_poster_style();
// Sets the program-wide style (called once at start; Figure reads it).
void set_plot_style(const PlotStyle& style);
const PlotStyle& plot_style();

// "b", "g", "r", "c", "m", "y", "k" (and "w") mapped to the style's palette; absent otherwise.
std::optional<QColor> colour_from_code(std::string_view code);
// i-th colour of the default cycle, wrapping around.
QColor cycle_colour(std::size_t index);
// Points that belong to no cluster: a light grey that is none of the cycle's colours.
QColor noise_colour();

// Logarithmic (decade ticks, powers of ten) or linear scale for one axis.
void set_log_scale(QCPAxis& axis, bool logarithmic);
// Logarithmic with labelled ticks at 1, 2 and 5 of every decade, for an axis that spans about
// a decade, where decade ticks alone would leave most of it unlabelled.
void set_log_scale_125(QCPAxis& axis);
// Linear with whole-number ticks only (counts, levels), never 2.5 or 0.2.
void set_whole_number_scale(QCPAxis& axis);

// Fonts, axis pens and the legend of every axis rect of plot.
void apply_plot_style(QCustomPlot& plot, const PlotStyle& style = plot_style());

}  // namespace tessaline
