// A legend in a narrow plot: its long lines broken at blanks to fit the axis rect and the value
// axis grown until no point of the graphs lies under it, at the top or the bottom.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QTest>

#include "gui/plotting/LegendPlacement.h"

namespace tessaline {
namespace {

TEST(LegendPlacement, LongLinesBreakAndNoPointLiesUnderTheLegend) {
    const QString long_name =
        "Full Dataset ML: 31.7 Hz (95 %: 26.5-36.8), dead time 0.82 ms after each event "
        "(estimated)";
    for (const bool bottom : {false, true}) {
        SCOPED_TRACE(bottom);
        QCustomPlot plot;
        plot.resize(420, 320);
        plot.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
        // A peak in the middle and data reaching both ends of the value range.
        QVector<double> x, y;
        for (int i = 0; i <= 100; ++i) {
            x << i;
            const double peak = 20.0 * std::exp(-std::pow((i - 50) / 20.0, 2));
            y << (bottom ? 25.0 - peak : peak);
        }
        QCPGraph* graph = plot.addGraph();
        graph->setData(x, y);
        graph->setName(long_name);
        plot.addGraph()->setName("Fit");
        plot.legend->setVisible(true);
        plot.axisRect()->insetLayout()->setInsetAlignment(
            0, Qt::AlignRight | (bottom ? Qt::AlignBottom : Qt::AlignTop));
        plot.rescaleAxes();
        keep_legend_clear_of_data(plot, *plot.axisRect(), bottom);
        plot.replot(QCustomPlot::rpImmediateRefresh);

        EXPECT_TRUE(graph->name().contains('\n'));
        EXPECT_EQ(QString(graph->name()).replace('\n', ' '), long_name);
        EXPECT_EQ(plot.graph(1)->name(), "Fit");  // short names stay whole
        const QRect legend = plot.legend->outerRect();
        EXPECT_LE(legend.width(), plot.axisRect()->width());
        for (int i = 0; i < x.size(); ++i) {
            const QPoint at(static_cast<int>(plot.xAxis->coordToPixel(x[i])),
                            static_cast<int>(plot.yAxis->coordToPixel(y[i])));
            EXPECT_FALSE(legend.contains(at)) << x[i];
        }
    }
}

// Hidden, the plot has no size to place by: nothing changes.
TEST(LegendPlacement, PlotNotOnShowIsLeftAsItIs) {
    QCustomPlot plot;
    plot.addGraph()->setName("A name far too long for any plot of a few pixels across it");
    plot.legend->setVisible(true);
    plot.yAxis->setRange(0, 10);
    keep_legend_clear_of_data(plot, *plot.axisRect(), false);
    EXPECT_FALSE(plot.graph(0)->name().contains('\n'));
    EXPECT_EQ(plot.yAxis->range(), QCPRange(0, 10));
}

}  // namespace
}  // namespace tessaline
