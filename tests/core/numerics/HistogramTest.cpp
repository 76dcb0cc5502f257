#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

#include "core/numerics/Histogram.h"

namespace tessaline {
namespace {

TEST(GetBinCount, RuleCases) {
    // IQR 0: one bin per integer value.
    const auto edges = get_bin_count(std::vector<double>{2, 2, 2, 2, 5});
    // The result is a variant, so std::get also checks which rule was taken: it throws if a count
    // comes back where edges are expected.
    EXPECT_EQ(std::get<std::vector<double>>(edges), (std::vector<double>{1.5, 2.5, 3.5, 4.5, 5.5}));
    // 1..8: IQR 3.5, floor(7 * 8^(1/3) / 3.5) = 4.
    const std::vector<double> one_to_eight{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::get<std::int64_t>(get_bin_count(one_to_eight)), 4);
    // The cube root of 8 is 2, so the quotient is 14 / 3.5 = 4, and the factor 2.0 scales it to 8.
    EXPECT_EQ(std::get<std::int64_t>(get_bin_count(one_to_eight, 2.0)), 8);
    // dims 2: floor(7 * 8^(1/4) / 3.5) = floor(3.36) = 3.
    EXPECT_EQ(std::get<std::int64_t>(get_bin_count(one_to_eight, 1.0, 2)), 3);
    // intbins forces edges; int() truncates towards zero for negative values.
    EXPECT_EQ(std::get<std::vector<double>>(
                  get_bin_count(std::vector<double>{-1.7, 0.2, 1.9}, 1.0, 1, true)),
              (std::vector<double>{-1.5, -0.5, 0.5, 1.5}));
    EXPECT_THROW(get_bin_count(std::vector<double>{}), std::invalid_argument);
    EXPECT_THROW(get_bin_count(std::vector<double>{1, NAN}), std::invalid_argument);
    EXPECT_THROW(get_bin_count(one_to_eight, 1.0, 3), std::invalid_argument);
}

// Brute-force oracle: a value belongs to bin i when edges[i] <= v < edges[i + 1], the last bin
// including its right edge.
std::vector<double> oracle_counts(const std::vector<double>& x, const std::vector<double>& edges) {
    // Needs at least one edge, since size() - 1 would wrap around on an empty vector.
    std::vector<double> counts(edges.size() - 1, 0.0);
    // A value outside the edges, or NaN, fails the comparisons for every bin and is counted
    // nowhere.
    for (double v : x)
        for (std::size_t i = 0; i + 1 < edges.size(); ++i)
            if (v >= edges[i] &&
                (v < edges[i + 1] || (i + 2 == edges.size() && v == edges[i + 1]))) {
                counts[i] += 1.0;
                break;
            }
    return counts;
}

TEST(Histogram, EqualBinsAgreeWithTheOracleOnEdges) {
    // Values that land exactly on edges of awkward widths (0.1 steps), plus random ones.
    std::vector<double> x;
    // i = 0 and i = 30 fix the range at 0 to 3, which the random values cannot widen. With 30 bins
    // the edges fall on these steps, where rounding can push a value into the neighbouring bin.
    for (int i = 0; i <= 30; ++i) x.push_back(i * 0.1);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0.0, 3.0);
    for (int i = 0; i < 500; ++i) x.push_back(u(rng));
    for (std::int64_t bins : {1, 3, 7, 10, 30, 97}) {
        const Histogram1D h = histogram(x, bins);
        ASSERT_EQ(h.edges.size(), static_cast<std::size_t>(bins) + 1);
        EXPECT_EQ(h.edges.front(), 0.0);
        EXPECT_EQ(h.edges.back(), 3.0);
        // Exact equality holds the counts to the returned edges, even where a computed bin index
        // would round the other way.
        EXPECT_EQ(h.counts, oracle_counts(x, h.edges)) << bins;
        const Histogram1D given = histogram(x, h.edges);
        EXPECT_EQ(given.counts, h.counts) << bins;
    }
}

TEST(Histogram, SpecialRanges) {
    // A range of zero width is widened by 0.5 on each side. The value 4 then sits on the middle
    // edge and goes to the bin on its right.
    const Histogram1D same = histogram(std::vector<double>{4, 4, 4}, 2);
    EXPECT_EQ(same.edges, (std::vector<double>{3.5, 4.0, 4.5}));
    EXPECT_EQ(same.counts, (std::vector<double>{0, 3}));
    // NaN and infinity must be dropped before the range is taken, which leaves 0 to 1.
    const Histogram1D skip = histogram(std::vector<double>{0, NAN, 1, INFINITY}, 2);
    EXPECT_EQ(skip.counts, (std::vector<double>{1, 1}));
    EXPECT_EQ(skip.centres(), (std::vector<double>{0.25, 0.75}));
    // Given edges: outside values are not counted.
    const std::vector<double> edges{0, 1, 2};
    EXPECT_EQ(histogram(std::vector<double>{-1, 0, 1, 2, 3}, edges).counts,
              (std::vector<double>{1, 2}));
    EXPECT_THROW(histogram(std::vector<double>{1, 2}, 0), std::invalid_argument);
    EXPECT_THROW(histogram(std::vector<double>{NAN}, 3), std::invalid_argument);
    EXPECT_THROW(histogram(std::vector<double>{1, 2}, std::int64_t{1} << 40),
                 std::invalid_argument);
}

// From 2^52 on a half-integer is no double and stepping by 1 stands still: integer bins are
// refused there instead of looping, and equal bins still widen a single value.
TEST(Histogram, ValuesBeyondTheIntegerStepOfDoubles) {
    const double big = 9007199254740992.0;  // 2^53
    const std::vector<double> same(4, big);
    EXPECT_THROW(get_bin_count(same), std::invalid_argument);
    EXPECT_THROW(get_bin_count(std::vector<double>{big, big + 2.0}, 1.0, 1, true),
                 std::invalid_argument);
    const Histogram1D h = histogram(same, 5);
    ASSERT_EQ(h.counts.size(), 5u);
    EXPECT_LT(h.edges.front(), big);
    EXPECT_GT(h.edges.back(), big);
    EXPECT_EQ(std::accumulate(h.counts.begin(), h.counts.end(), 0.0), 4.0);
    // A span wider than a double holds is refused, not binned into NaN edges.
    EXPECT_THROW(histogram(std::vector<double>{-1.7e308, 1.7e308}, 3), std::invalid_argument);
}

TEST(Histogram, TwoDimensionsCountPairs) {
    // The last pair is dropped whole because its x is NaN. If its y = 5 still counted towards the
    // range, the y edges would not end at 1.
    const std::vector<double> x{0, 1, 2, 2, NAN};
    const std::vector<double> y{0, 0, 1, 1, 5};
    const Histogram2D h = histogram2d(x, y, 2, 2);
    EXPECT_EQ(h.x_edges, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(h.y_edges, (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(h.at(0, 0), 1);
    EXPECT_EQ(h.at(1, 0), 1);  // x = 1 starts the second bin
    EXPECT_EQ(h.at(1, 1), 2);  // the right edges belong to the last bins
    EXPECT_EQ(h.at(0, 1), 0);
    EXPECT_THROW(histogram2d(x, std::vector<double>{1}, 2, 2), std::invalid_argument);
    // The limit must cover the product of both axes: this grid would have 10^10 cells.
    EXPECT_THROW(histogram2d(x, y, 100000, 100000), std::invalid_argument);
}

}  // namespace
}  // namespace tessaline
