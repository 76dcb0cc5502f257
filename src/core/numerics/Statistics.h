#pragma once
// Order statistics of float series. Empty input throws std::invalid_argument; NaN values are the
// caller's to remove (they have no defined order).
#include <span>

namespace tessaline {

double median(std::span<const double> x);
// Median absolute deviation from the median, unscaled (multiply by 1.4826 for a sigma).
double median_abs_deviation(std::span<const double> x);
// q in [0, 100]; linear interpolation between order statistics (position q/100 * (n - 1)).
double percentile(std::span<const double> x, double q);
// 75th minus 25th percentile.
double interquartile_range(std::span<const double> x);

}  // namespace tessaline
