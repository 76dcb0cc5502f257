/*
 * Computes medians and percentiles by partial sorting of a copy, so the caller's data keeps its
 * order. The other two measures build on these: the deviation takes a median twice, the
 * interquartile range a percentile twice.
 */
#include "core/numerics/Statistics.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tessaline {

namespace {

void require_values(std::span<const double> x, const char* what) {
    if (x.empty()) throw std::invalid_argument(std::string(what) + " of an empty series");
}

// Interpolates as the common scientific-Python "linear" method does, which keeps results
// bit-identical to reference numbers: from the lower neighbour below half, from the upper above.
double lerp(double a, double b, double t) {
    const double diff = b - a;
    return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

}  // namespace

double median(std::span<const double> x) {
    require_values(x, "median");
    std::vector<double> v(x.begin(), x.end());
    const std::size_t mid = v.size() / 2;
    // Leaves nothing greater than v[mid] to its left, so for an even size the other middle value
    // is the largest there: 4, 1, 3, 2 gives 3 and 2, hence 2.5.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    const double upper = v[mid];
    if (v.size() % 2 == 1) return upper;
    const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2.0;
}

double median_abs_deviation(std::span<const double> x) {
    // For 1, 2, 3, 4, 100 the median is 3, the deviations are 2, 1, 0, 1, 97 and the result is 1.
    const double m = median(x);
    std::vector<double> deviation(x.size());
    std::transform(x.begin(), x.end(), deviation.begin(),
                   [m](double v) { return std::abs(v - m); });
    return median(deviation);
}

double percentile(std::span<const double> x, double q) {
    require_values(x, "percentile");
    if (!(q >= 0.0 && q <= 100.0))
        throw std::invalid_argument("percentile: q must lie in [0, 100]");
    const double n = static_cast<double>(x.size());
    const double fraction = q / 100.0;
    // For 1, 2, 3, 4 and q = 25 this is 0.75, so the result lies three quarters of the way from 1
    // to 2, at 1.75.
    const double virtual_index = n * fraction + (1.0 - fraction) - 1.0;
    const double below = std::floor(virtual_index);
    const double t = virtual_index - below;
    const auto last = static_cast<std::ptrdiff_t>(x.size()) - 1;
    const auto lo = std::clamp(static_cast<std::ptrdiff_t>(below), std::ptrdiff_t{0}, last);
    // At q = 100 the upper neighbour would lie past the end; clamping makes hi equal lo.
    const auto hi = std::clamp(static_cast<std::ptrdiff_t>(below) + 1, std::ptrdiff_t{0}, last);
    std::vector<double> v(x.begin(), x.end());
    std::nth_element(v.begin(), v.begin() + lo, v.end());
    const double a = v[static_cast<std::size_t>(lo)];
    // Everything right of lo is at least a, so the smallest value there is the next in order,
    // without a second partial sort.
    const double b = hi == lo ? a : *std::min_element(v.begin() + lo + 1, v.end());
    return lerp(a, b, t);
}

double interquartile_range(std::span<const double> x) {
    return percentile(x, 75.0) - percentile(x, 25.0);
}

}  // namespace tessaline
