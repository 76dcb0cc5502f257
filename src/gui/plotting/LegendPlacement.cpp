#include "gui/plotting/LegendPlacement.h"

#include <qcustomplot.h>

#include <QFontMetrics>
#include <QStringList>
#include <algorithm>

namespace tessaline {

namespace {

// Room kept on each side of a legend line, and between the legend and the data, in pixels.
constexpr int LEGEND_ROOM_PX = 12;
constexpr int GAP_PX = 6;

// Words of text in lines no wider than width (a single word may be wider).
QString wrapped(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + ' ' + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.isEmpty()) lines << line;
    return lines.join('\n');
}

void wrap_names(QCustomPlot& plot, const QCPAxisRect& axis) {
    QCPLegend* legend = plot.legend;
    const QFontMetrics metrics(legend->font());
    const int icon = legend->iconSize().width() + legend->iconTextPadding();
    const QMargins margins = legend->margins();
    const int width =
        axis.width() - 2 * LEGEND_ROOM_PX - icon - margins.left() - margins.right() - 8;
    for (int i = 0; i < plot.plottableCount(); ++i) {
        QCPAbstractPlottable* p = plot.plottable(i);
        if (!legend->hasItemWithPlottable(p)) continue;
        const QString name = p->name();
        if (metrics.horizontalAdvance(name) > width) p->setName(wrapped(name, metrics, width));
    }
}

}  // namespace

void keep_legend_clear_of_data(QCustomPlot& plot, QCPAxisRect& axis, bool legend_at_bottom) {
    if (!plot.isVisible() || !plot.legend->visible()) return;
    plot.replot(QCustomPlot::rpImmediateRefresh);
    if (axis.width() <= 4 * LEGEND_ROOM_PX) return;
    wrap_names(plot, axis);
    plot.replot(QCustomPlot::rpImmediateRefresh);
    // From the axis rect's edge to the legend's far side, and a gap beyond it.
    const QRect box = plot.legend->outerRect();
    const double legend_px =
        (legend_at_bottom ? axis.bottom() - box.top() : box.bottom() - axis.top()) + GAP_PX;
    const double axis_px = axis.height();
    if (!(axis_px > 2.0 * legend_px)) return;
    // The data keeps the share of the height the legend leaves.
    QCPAxis* y = axis.axis(QCPAxis::atLeft);
    const QCPRange range = y->range();
    const double grown = range.size() / (1.0 - legend_px / axis_px);
    if (legend_at_bottom)
        y->setRange(range.upper - grown, range.upper);
    else
        y->setRange(range.lower, range.lower + grown);
}

}  // namespace tessaline
