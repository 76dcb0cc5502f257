#include "gui/plotting/PlotStyle.h"

#include <qcustomplot.h>

#include <cmath>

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

QColor noise_colour() {
    return {0xC8, 0xC8, 0xC8};
}

namespace {

// Ticks at 1, 2 and 5 times each power of ten within the range.
class OneTwoFiveLogTicker : public QCPAxisTickerLog {
  protected:
    QVector<double> createTickVector(double /*tickStep*/, const QCPRange& range) override {
        QVector<double> ticks;
        if (!(range.lower > 0) || !(range.upper > range.lower)) return ticks;
        const int first = static_cast<int>(std::floor(std::log10(range.lower)));
        const int last = static_cast<int>(std::ceil(std::log10(range.upper)));
        if (last - first > 4) return QCPAxisTickerLog::createTickVector(0, range);
        for (int decade = first; decade <= last; ++decade)
            for (double mantissa : {1.0, 2.0, 5.0}) ticks.append(mantissa * std::pow(10.0, decade));
        return ticks;
    }
    QVector<double> createSubTickVector(int /*subTickCount*/,
                                        const QVector<double>& ticks) override {
        QVector<double> sub;
        for (double tick : ticks) {
            const double decade = std::pow(10.0, std::floor(std::log10(tick) + 1e-9));
            const double mantissa = std::round(tick / decade);
            if (mantissa == 2.0)
                for (double m : {3.0, 4.0}) sub.append(m * decade);
            else if (mantissa == 5.0)
                for (double m : {6.0, 7.0, 8.0, 9.0}) sub.append(m * decade);
        }
        return sub;
    }
};

// The usual steps, but never below one and never a fraction.
class WholeNumberTicker : public QCPAxisTicker {
  protected:
    double getTickStep(const QCPRange& range) override {
        const double step = QCPAxisTicker::getTickStep(range);
        return step < 1.0 ? 1.0 : std::floor(step);
    }
    int getSubTickCount(double tickStep) override {
        if (tickStep <= 1.0) return 0;
        return tickStep == 2.0 ? 1 : QCPAxisTicker::getSubTickCount(tickStep);
    }
};

}  // namespace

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

void set_log_scale_125(QCPAxis& axis) {
    axis.setScaleType(QCPAxis::stLogarithmic);
    axis.setTicker(QSharedPointer<OneTwoFiveLogTicker>::create());
    axis.setNumberFormat("g");
    axis.setNumberPrecision(3);
}

void set_whole_number_scale(QCPAxis& axis) {
    axis.setScaleType(QCPAxis::stLinear);
    axis.setTicker(QSharedPointer<WholeNumberTicker>::create());
    axis.setNumberFormat("gbd");
    axis.setNumberPrecision(9);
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
