/*
 * Checks order statistics (percentile, interquartile range, median, median absolute deviation) and
 * the parsing of semicolon-separated numbers, using values small enough to verify by hand. Empty
 * data, a percentile above 100 and malformed lists must throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/numerics/ParseList.h"
#include "core/numerics/Statistics.h"

namespace tessaline {
namespace {

TEST(Statistics, PercentilesInterpolateBetweenOrderStatistics) {
    // Deliberately unsorted, so the functions have to order the values themselves. For q = 10 the
    // position is 0.1 * 7 = 0.7, which gives 1.7.
    const std::vector<double> one_to_eight{8, 3, 1, 7, 2, 6, 4, 5};
    struct Case {
        double q;
        double expected;
    };
    // Position q / 100 * (n - 1) in the sorted values.
    for (const Case& c : {Case{0, 1}, {25, 2.75}, {50, 4.5}, {75, 6.25}, {100, 8}, {10, 1.7}})
        EXPECT_DOUBLE_EQ(percentile(one_to_eight, c.q), c.expected) << c.q;
    EXPECT_DOUBLE_EQ(interquartile_range(one_to_eight), 3.5);
    // With five values the quartiles sit at positions 1 and 3, both holding 2, so the outlier has
    // no effect.
    EXPECT_DOUBLE_EQ(interquartile_range(std::vector<double>{2, 2, 2, 2, 5}), 0.0);
    EXPECT_DOUBLE_EQ(percentile(std::vector<double>{42}, 37), 42.0);
    EXPECT_THROW(percentile(one_to_eight, 101), std::invalid_argument);
    EXPECT_THROW(percentile(std::vector<double>{}, 50), std::invalid_argument);
}

TEST(Statistics, MedianAndMedianAbsoluteDeviation) {
    EXPECT_DOUBLE_EQ(median(std::vector<double>{5, 1, 3}), 3.0);
    // An even count averages the two middle values, 2 and 3.
    EXPECT_DOUBLE_EQ(median(std::vector<double>{4, 1, 3, 2}), 2.5);
    // Deviations from the median 4: 3, 1, 1, 0, 96 -> median 1; the outlier does not count.
    EXPECT_DOUBLE_EQ(median_abs_deviation(std::vector<double>{1, 5, 3, 4, 100}), 1.0);
    EXPECT_THROW(median(std::vector<double>{}), std::invalid_argument);
}

TEST(ParseList, SplitsAtSemicolons) {
    EXPECT_EQ(parse_list("12.5;30;47.25;60"), (std::vector<double>{12.5, 30, 47.25, 60}));
    EXPECT_EQ(parse_list(" -1e3 ; 2 "), (std::vector<double>{-1000, 2}));
    const auto with_nan = parse_list("1;nan;3");
    ASSERT_EQ(with_nan.size(), 3U);
    // NaN never compares equal, even to itself, so the vector cannot be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(with_nan[1]));
    // The whole field must be a number: "1,5" may not be read as 1 with the rest ignored, and an
    // empty field between separators is an error.
    for (const char* bad : {"", "1;;2", "1;x", "1,5", ";"})
        EXPECT_THROW(parse_list(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace tessaline
