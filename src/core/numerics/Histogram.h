#pragma once
// 1-D and 2-D histogram counting with equal-width bins over the data range (or given edges),
// and the program's bin-count rule.
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace tessaline {

struct Histogram1D {
    std::vector<double> edges;            // bins + 1 values
    std::vector<double> counts;           // bins values
    std::vector<double> centres() const;  // midpoints of consecutive edges
};

// `bins` equal bins over [min, max] of the finite values (min - 0.5 .. max + 0.5 when they are
// equal, wider where a half is below the spacing of doubles); the last bin includes its right
// edge. Non-finite values are not counted. Throws std::invalid_argument when bins < 1 or above
// 10^8, no finite value is given or max - min overflows.
Histogram1D histogram(std::span<const double> x, std::int64_t bins);
// Counts into the given ascending edges (at least two); values outside are not counted.
Histogram1D histogram(std::span<const double> x, std::span<const double> edges);

struct Histogram2D {
    std::vector<double> x_edges, y_edges;
    std::vector<double> counts;  // row-major: counts[i * (y_edges.size() - 1) + j] for x bin i
    double at(std::size_t i, std::size_t j) const { return counts[i * (y_edges.size() - 1) + j]; }
};

// Pairs (x[k], y[k]) in equal bins over each range; pairs with a non-finite member are skipped.
// Throws std::invalid_argument when lengths differ, a bin count is < 1, the bins number more
// than 10^8 in all, or no pair is finite.
Histogram2D histogram2d(std::span<const double> x, std::span<const double> y, std::int64_t x_bins,
                        std::int64_t y_bins);

// Bin-count rule: bin edges at every half-integer from int(min) - 0.5 to int(max) + 0.5 when the
// interquartile range is 0 or intbins is set (int truncates towards zero); otherwise the count
// floor(fac * (max - min) * n^(1/3) / IQR) for dims 1, with n^(1/4) for dims 2.
// Throws std::invalid_argument on empty input, non-finite values, dims other than 1 and 2, and
// for integer bins over more than 10^7 integers or with values from 2^52 on.
using BinSpec = std::variant<std::int64_t, std::vector<double>>;
BinSpec get_bin_count(std::span<const double> x, double fac = 1.0, int dims = 1,
                      bool intbins = false);

}  // namespace tessaline
