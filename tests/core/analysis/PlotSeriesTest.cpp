// The numbers behind the statistics plots: log scaling with filtering, bin rules, histograms.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "core/analysis/PlotSeries.h"

namespace tessaline {
namespace {

TEST(LogscaleAndFilter, RectifiesByTheMeanSignAndDropsPairedRows) {
    // Mean of X is negative: -100 and -50 become 2 and log10(50); 20 is dropped with its Y.
    PairedSeries out = logscale_and_filter_multiple_columns({-100.0, -50.0, 20.0}, {1.0, 2.0, 3.0},
                                                            std::nullopt, true, false, false);
    ASSERT_EQ(out.x.size(), 2u);
    EXPECT_DOUBLE_EQ(out.x[0], 2.0);
    EXPECT_NEAR(out.x[1], 1.69897, 1e-5);
    EXPECT_EQ(out.y, (std::vector<double>{1.0, 2.0}));
    EXPECT_FALSE(out.z.has_value());

    // Axes in the order X, Y, Z: a row dropped by Y also leaves X and Z.
    PairedSeries three = logscale_and_filter_multiple_columns(
        {1.0, 10.0, 100.0}, {10.0, 0.0, 1000.0}, std::vector<double>{5.0, 6.0, 7.0}, false, true,
        false);
    EXPECT_EQ(three.x, (std::vector<double>{1.0, 100.0}));
    EXPECT_EQ(three.y, (std::vector<double>{1.0, 3.0}));
    EXPECT_EQ(*three.z, (std::vector<double>{5.0, 7.0}));

    // A mean of exactly 0 rectifies everything to 0: nothing is left.
    EXPECT_TRUE(logscale_and_filter({-1.0, 1.0}).empty());
    // The Z flag is ignored without a Z series; unequal lengths are refused.
    EXPECT_EQ(logscale_and_filter_multiple_columns({1.0}, {1.0}, std::nullopt, false, false, true)
                  .x.size(),
              1u);
    EXPECT_THROW(
        logscale_and_filter_multiple_columns({1.0, 2.0}, {1.0}, std::nullopt, false, false, false),
        ColumnLengthError);
}

TEST(AutomaticBinCount, OneAndTwoDimensionalRules) {
    std::vector<double> one_to_eight(8);
    std::iota(one_to_eight.begin(), one_to_eight.end(), 1.0);
    // IQR 3.5, range 7: floor(7 * 8^(1/3) / 3.5) = 4; 2-D: floor(5 * 7 * 8^(1/4) / 3.5) = 16.
    EXPECT_EQ(automatic_bin_count(one_to_eight, 1.0, 1), 4);
    EXPECT_EQ(automatic_bin_count(one_to_eight, 5.0, 2), 16);
    // IQR 0: floor(binmult * sqrt(n)).
    const std::vector<double> equal(10, 3.0);
    EXPECT_EQ(automatic_bin_count(equal, 1.0, 1), 3);
    EXPECT_EQ(automatic_bin_count(equal, 5.0, 2), 15);
    // Non-finite values are not counted; none at all is an error.
    std::vector<double> with_nan = one_to_eight;
    with_nan.push_back(std::nan(""));
    EXPECT_EQ(automatic_bin_count(with_nan, 1.0, 1), 4);
    EXPECT_THROW(automatic_bin_count(std::vector<double>{std::nan("")}, 1.0, 1),
                 std::invalid_argument);
}

TEST(HistogramSeries, EqualValuesGiveSqrtNBinsAndCentresAreMidpoints) {
    const std::vector<double> equal(16, 2.0);
    HistogramSeries series = histogram_series(equal, 0);
    EXPECT_EQ(series.counts.size(), 4u);
    EXPECT_EQ(std::accumulate(series.counts.begin(), series.counts.end(), 0.0), 16.0);

    HistogramSeries fixed = histogram_series(std::vector<double>{0.0, 1.0, 2.0, 3.0}, 3);
    EXPECT_EQ(fixed.edges, (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
    EXPECT_EQ(fixed.centres, (std::vector<double>{0.5, 1.5, 2.5}));
    EXPECT_EQ(fixed.counts, (std::vector<double>{1.0, 1.0, 2.0}));

    EXPECT_TRUE(histogram_series(std::vector<double>{}, 0).counts.empty());
    EXPECT_THROW(histogram_series(std::vector<double>{1.0}, -2), std::invalid_argument);
}

TEST(Histogram2DImage, LogCountsMinusOneForEmptyBinsAndFlatExportOrder) {
    // Three points in a 2 x 2 grid: (0,0) twice in the lower-left bin, (1,1) once upper-right.
    const std::vector<double> x{0.0, 0.0, 1.0}, y{0.0, 0.0, 1.0};
    Histogram2DImage image = histogram2d_image(x, y, 2, 2);
    ASSERT_EQ(image.image.size(), 4u);
    EXPECT_NEAR(image.image[0], std::log10(2.0), 1e-12);  // X bin 0, Y bin 0
    EXPECT_EQ(image.image[1], -1.0);                      // X bin 0, Y bin 1: empty
    EXPECT_EQ(image.image[2], -1.0);
    EXPECT_EQ(image.image[3], 0.0);  // one event: log10(1), one above an empty bin
    EXPECT_EQ(image.x_centres, (std::vector<double>{0.25, 0.25, 0.75, 0.75}));
    EXPECT_EQ(image.y_centres, (std::vector<double>{0.25, 0.75, 0.25, 0.75}));
    EXPECT_EQ(image.counts, (std::vector<double>{2.0, 0.0, 0.0, 1.0}));

    Histogram2DImage grid = histogram2d_image(x, y, 40, 30);
    EXPECT_EQ(grid.counts.size(), 1200u);
    EXPECT_THROW(histogram2d_image(x, std::vector<double>{1.0}, 2, 2), ColumnLengthError);
}

}  // namespace
}  // namespace tessaline
