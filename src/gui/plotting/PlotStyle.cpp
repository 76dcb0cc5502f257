/*
 * Keeps one program-wide plot style and copies its fonts, pens and grid settings into QCustomPlot
 * objects. The style starts as the poster preset and set_plot_style() overwrites it in place;
 * plots styled earlier keep their look until apply_plot_style() runs on them again. Letter codes
 * pick fixed palette colours, whereas cycle_colour() follows the cycle of the current style.
 */
#include "gui/plotting/PlotStyle.h"

#include <qcustomplot.h>

namespace tessaline {

namespace {

// The muted ten-colour palette of the style; the single-letter codes pick from it.
const QColor BLUE{0x4C, 0x72, 0xB0};
const QColor ORANGE{0xDD, 0x84, 0x52};
const QColor GREEN{0x55, 0xA8, 0x68};
const QColor RED{0xC4, 0x4E, 0x52};
const QColor PURPLE{0x81, 0x72, 0xB3};
const QColor BROWN{0x93, 0x78, 0x60};
const QColor PINK{0xDA, 0x8B, 0xC3};
const QColor GREY{0x8C, 0x8C, 0x8C};
const QColor OLIVE{0xCC, 0xB9, 0x74};
const QColor CYAN{0x64, 0xB5, 0xCD};
const QColor NEAR_BLACK{0x1A, 0x1A, 0x1A};

// Built on first use. The object is never replaced, only assigned to, so references from
// plot_style() stay valid and show later changes.
PlotStyle& current_style() {
    static PlotStyle style = make_poster_style();
    return style;
}

void style_axis(QCPAxis& axis, const PlotStyle& style) {
    QFont label_font(style.font_family, style.label_pt);
    QFont tick_font(style.font_family, style.tick_pt);
    axis.setLabelFont(label_font);
    // Selected fonts match the normal ones, so selecting an axis does not alter its text.
    axis.setSelectedLabelFont(label_font);
    axis.setTickLabelFont(tick_font);
    axis.setSelectedTickLabelFont(tick_font);
    QPen pen(Qt::black, style.axis_line_width);
    axis.setBasePen(pen);
    axis.setTickPen(pen);
    axis.setSubTickPen(QPen(Qt::black, style.axis_line_width * 0.8));
    // The first argument is the inward length; 0 makes the ticks point outwards only.
    axis.setTickLength(0, style.tick_length);
    axis.setSubTickLength(0, style.minor_tick_length);
    if (QCPGrid* grid = axis.grid())
        grid->setPen(QPen(QColor(200, 200, 200), style.grid_line_width / 2.0, Qt::DotLine));
}

}  // namespace

PlotStyle make_poster_style() {
    PlotStyle style;
    style.colour_cycle = {BLUE, ORANGE, GREEN, RED, PURPLE, BROWN, PINK, GREY, OLIVE, CYAN};
    return style;
}

void set_plot_style(const PlotStyle& style) {
    current_style() = style;
}

const PlotStyle& plot_style() {
    return current_style();
}

// Matches exact lower-case single letters; anything else, an empty code included, gives no colour.
std::optional<QColor> colour_from_code(std::string_view code) {
    if (code == "b") return BLUE;
    if (code == "g") return GREEN;
    if (code == "r") return RED;
    if (code == "c") return CYAN;
    if (code == "m") return PURPLE;
    if (code == "y") return OLIVE;
    if (code == "k") return NEAR_BLACK;
    if (code == "w") return QColor(Qt::white);
    return std::nullopt;
}

QColor cycle_colour(std::size_t index) {
    const auto& cycle = plot_style().colour_cycle;
    // Guards the modulo below against a zero size. With ten colours, index 11 gives the second
    // one.
    if (cycle.empty()) return BLUE;
    return cycle[index % cycle.size()];
}

// Both branches set ticker, format and precision, so switching back leaves nothing of the other
// scale behind.
void set_log_scale(QCPAxis& axis, bool logarithmic) {
    axis.setScaleType(logarithmic ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    if (logarithmic) {
        auto ticker = QSharedPointer<QCPAxisTickerLog>::create();
        ticker->setLogBase(10);
        // Eight sub-ticks fall on 2 to 9 between 1 and 10.
        ticker->setSubTickCount(8);
        axis.setTicker(ticker);
        axis.setNumberFormat("eb");
        axis.setNumberPrecision(0);
    } else {
        axis.setTicker(QSharedPointer<QCPAxisTicker>::create());
        axis.setNumberFormat("gbd");
        axis.setNumberPrecision(6);
    }
}

void apply_plot_style(QCustomPlot& plot, const PlotStyle& style) {
    for (QCPAxisRect* rect : plot.axisRects()) {
        for (QCPAxis* axis : rect->axes()) style_axis(*axis, style);
        // One wheel step inwards shrinks a range of 100 to 85.
        rect->setRangeZoomFactor(0.85);
    }
    QFont legend_font(style.font_family, style.legend_pt);
    plot.legend->setFont(legend_font);
    plot.legend->setSelectedFont(legend_font);
    // Clears all flags first; in the reverse order the plottables would lose their antialiasing
    // too.
    plot.setAntialiasedElements(QCP::aeNone);
    plot.setAntialiasedElement(QCP::aePlottables, true);
}

}  // namespace tessaline
