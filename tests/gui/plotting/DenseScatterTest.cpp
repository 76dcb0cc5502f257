// DenseScatter draws every point: compared with a per-point oracle built from QCPAxis itself.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "gui/plotting/DenseScatter.h"

namespace tessaline {
namespace {

class DenseScatterTest : public ::testing::Test {
  protected:
    DenseScatterTest() {
        plot.resize(640, 480);
        plot.xAxis->setRange(-5, 5);
        plot.yAxis->setRange(100, 300);
        plot.toPixmap();  // lays out the axis rect
        series = new DenseScatter(plot.xAxis, plot.yAxis);
        series->set_marker_diameter(1);
    }

    std::set<std::pair<int, int>> lit_pixels() {
        plot.toPixmap();
        std::set<std::pair<int, int>> lit;
        const QSize size = series->last_mask_size();
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (series->last_mask()[std::size_t(y) * size.width() + x]) lit.insert({x, y});
        return lit;
    }

    QCustomPlot plot;
    DenseScatter* series = nullptr;
};

TEST_F(DenseScatterTest, EveryPointLightsItsPixelWithoutThinning) {
    for (const bool logarithmic : {false, true}) {
        SCOPED_TRACE(logarithmic ? "log value axis" : "linear axes");
        plot.yAxis->setScaleType(logarithmic ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
        plot.toPixmap();
        const QRect rect = plot.axisRect()->rect();
        // Points at pixel centres, many landing on the same pixels, as dense data does.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> column(0, rect.width() - 1), row(0, rect.height() - 1);
        std::vector<double> keys, values;
        std::set<std::pair<int, int>> expected;
        for (int i = 0; i < 200'000; ++i) {
            const int x = column(random), y = row(random);
            expected.insert({x, y});
            keys.push_back(plot.xAxis->pixelToCoord(rect.left() + x + 0.5));
            values.push_back(plot.yAxis->pixelToCoord(rect.top() + y + 0.5));
        }
        series->set_data(keys, values);
        EXPECT_EQ(lit_pixels(), expected);
    }
}

TEST_F(DenseScatterTest, PointsOutsideOrNotFiniteAreSkipped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    plot.yAxis->setScaleType(QCPAxis::stLogarithmic);
    series->set_data({0.0, 0.0, nan, 100.0, 0.0, 0.0}, {200.0, -5.0, 200.0, 200.0, nan, 0.0});
    const auto lit = lit_pixels();
    EXPECT_EQ(lit.size(), 1u);  // only (0, 200): negative and zero values have no log position

    bool found = false;
    const QCPRange positive = series->getValueRange(found, QCP::sdPositive);
    EXPECT_TRUE(found);
    EXPECT_EQ(positive, QCPRange(200.0, 200.0));
}

TEST_F(DenseScatterTest, MarkerDiameterGrowsADiscAroundThePoint) {
    series->set_data({0.0}, {200.0});
    series->set_marker_diameter(5);
    const auto lit = lit_pixels();
    ASSERT_FALSE(lit.empty());
    int min_x = INT32_MAX, max_x = INT32_MIN, min_y = INT32_MAX, max_y = INT32_MIN;
    for (const auto& [x, y] : lit) {
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
    EXPECT_EQ(max_x - min_x, 4);
    EXPECT_EQ(max_y - min_y, 4);
    EXPECT_FALSE(lit.count({min_x, min_y}));  // a disc, not a square
    EXPECT_TRUE(lit.count({(min_x + max_x) / 2, min_y}));
}

TEST_F(DenseScatterTest, RangesFollowTheData) {
    series->set_data({3.0, -2.0, 1.0}, {10.0, 20.0, -30.0});
    bool found = false;
    EXPECT_EQ(series->getKeyRange(found), QCPRange(-2.0, 3.0));
    EXPECT_TRUE(found);
    EXPECT_EQ(series->getValueRange(found, QCP::sdNegative), QCPRange(-30.0, -30.0));
    series->set_data({}, {});
    series->getKeyRange(found);
    EXPECT_FALSE(found);
}

}  // namespace
}  // namespace tessaline
