#include "core/numerics/Histogram.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/numerics/Statistics.h"

namespace tessaline {

namespace {

// Starts inverted, so the first finite value replaces both ends, and first > last afterwards means
// that none was seen.
struct Range {
    double first = std::numeric_limits<double>::infinity();
    double last = -std::numeric_limits<double>::infinity();
};

Range finite_range(std::span<const double> x) {
    Range r;
    for (double v : x)
        if (std::isfinite(v)) {
            r.first = std::min(r.first, v);
            r.last = std::max(r.last, v);
        }
    if (r.first > r.last) throw std::invalid_argument("histogram: no finite values to count");
    if (r.first == r.last) {
        // Beyond 2^52 a half is below the spacing of doubles; widen by a few spacings there.
        const double half = std::max(0.5, std::abs(r.first) * 1e-12);
        r.first -= half;
        r.last += half;
    }
    if (!std::isfinite(r.last - r.first))
        throw std::invalid_argument("histogram: the values span more than a double can hold");
    return r;
}

// Equal-width edges, each first + i * step with the last one exactly the range's end.
std::vector<double> equal_edges(Range r, std::int64_t bins) {
    std::vector<double> edges(static_cast<std::size_t>(bins) + 1);
    const double step = (r.last - r.first) / static_cast<double>(bins);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = static_cast<double>(i) * step + r.first;
    edges.back() = r.last;
    return edges;
}

// Bin of v in equal edges: computed from the position, then moved by one where rounding put it
// on the wrong side of an edge; the last bin holds its right edge.
std::size_t equal_bin(double v, const std::vector<double>& edges, double norm) {
    const std::size_t bins = edges.size() - 1;
    // norm is bins per unit of x: with edges 0, 0.5, 1, 1.5, 2 it is 2, so 0.7 gives 1.4 and bin
    // 1, while 2 gives 4 and is clamped to 3. v must be finite and inside the edges, since NaN or
    // a position of -1 or less has no defined unsigned conversion.
    auto index = static_cast<std::size_t>((v - edges.front()) * norm);
    if (index >= bins) index = bins - 1;
    if (v < edges[index] && index > 0)
        --index;
    else if (v >= edges[index + 1] && index + 1 < bins)
        ++index;
    return index;
}

// More bins than this is a typing slip, not a histogram; refuse it before allocating.
constexpr std::int64_t MAX_BINS = 100000000;

// Has to run before the casts to std::size_t, where a negative count would turn into a huge one.
void check_bins(std::int64_t bins) {
    if (bins < 1)
        throw std::invalid_argument("histogram: the number of bins must be positive, got " +
                                    std::to_string(bins));
    if (bins > MAX_BINS)
        throw std::invalid_argument("histogram: too many bins (" + std::to_string(bins) + ")");
}

}  // namespace

std::vector<double> Histogram1D::centres() const {
    std::vector<double> c;
    // Comparing i + 1 with the size keeps empty edges from wrapping below zero; they give no
    // centres.
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) c.push_back((edges[i] + edges[i + 1]) / 2.0);
    return c;
}

Histogram1D histogram(std::span<const double> x, std::int64_t bins) {
    check_bins(bins);
    const Range r = finite_range(x);
    Histogram1D h;
    h.edges = equal_edges(r, bins);
    h.counts.assign(static_cast<std::size_t>(bins), 0.0);
    const double norm = static_cast<double>(bins) / (r.last - r.first);
    for (double v : x)
        if (std::isfinite(v)) h.counts[equal_bin(v, h.edges, norm)] += 1.0;
    return h;
}

Histogram1D histogram(std::span<const double> x, std::span<const double> edges) {
    if (edges.size() < 2) throw std::invalid_argument("histogram: at least two edges are needed");
    // Equal neighbours pass this check. With edges 0, 1, 1, 2 the value 1 goes to bin 2, right of
    // the repeated edge, and the zero-width bin 1 stays empty.
    if (!std::is_sorted(edges.begin(), edges.end()))
        throw std::invalid_argument("histogram: edges must increase");
    Histogram1D h;
    h.edges.assign(edges.begin(), edges.end());
    h.counts.assign(edges.size() - 1, 0.0);
    for (double v : x) {
        // The negated form also drops NaN, which fails both comparisons.
        if (!(v >= edges.front() && v <= edges.back())) continue;
        auto it = std::upper_bound(edges.begin(), edges.end(), v);
        std::size_t bin = static_cast<std::size_t>(it - edges.begin()) - 1;
        if (bin >= h.counts.size()) bin = h.counts.size() - 1;  // v on the last edge
        h.counts[bin] += 1.0;
    }
    return h;
}

Histogram2D histogram2d(std::span<const double> x, std::span<const double> y, std::int64_t x_bins,
                        std::int64_t y_bins) {
    if (x.size() != y.size())
        throw std::invalid_argument("histogram2d: x and y must have the same length");
    check_bins(x_bins);
    check_bins(y_bins);
    // Dividing needs y_bins >= 1, which check_bins has ensured. With 5000 y bins the quotient is
    // 20000, so 20000 x bins pass and 20001 are refused.
    if (x_bins > MAX_BINS / y_bins)
        throw std::invalid_argument("histogram2d: too many bins (" + std::to_string(x_bins) +
                                    " x " + std::to_string(y_bins) + ")");
    std::vector<double> fx;
    std::vector<double> fy;
    // Pairs are filtered before the ranges are taken, so a finite x whose y is NaN does not widen
    // the x range.
    for (std::size_t k = 0; k < x.size(); ++k)
        if (std::isfinite(x[k]) && std::isfinite(y[k])) {
            fx.push_back(x[k]);
            fy.push_back(y[k]);
        }
    Histogram2D h;
    h.x_edges = equal_edges(finite_range(fx), x_bins);
    h.y_edges = equal_edges(finite_range(fy), y_bins);
    h.counts.assign(static_cast<std::size_t>(x_bins * y_bins), 0.0);
    auto bin_of = [](double v, const std::vector<double>& e) {
        // v comes from the data that set the range, so at least the first edge is not above it and
        // b - 1 cannot wrap.
        auto it = std::upper_bound(e.begin(), e.end(), v);
        const auto b = static_cast<std::size_t>(it - e.begin());
        return b >= e.size() ? e.size() - 2 : b - 1;  // the last edge belongs to the last bin
    };
    const auto ny = static_cast<std::size_t>(y_bins);
    for (std::size_t k = 0; k < fx.size(); ++k)
        h.counts[bin_of(fx[k], h.x_edges) * ny + bin_of(fy[k], h.y_edges)] += 1.0;
    return h;
}

BinSpec get_bin_count(std::span<const double> x, double fac, int dims, bool intbins) {
    if (x.empty()) throw std::invalid_argument("get_bin_count: no values");
    for (double v : x)
        if (!std::isfinite(v)) throw std::invalid_argument("get_bin_count: values must be finite");
    if (dims != 1 && dims != 2) throw std::invalid_argument("get_bin_count: dims must be 1 or 2");
    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    const double iqr = interquartile_range(x);
    if (iqr == 0.0 || intbins) {
        const double first = std::trunc(*lo);
        const double last = std::trunc(*hi);
        // One bin per integer: refuse spans no histogram could hold, and values where
        // half-integers are no longer doubles (stepping by 1 there stands still).
        constexpr double MAX_INTEGER_BINS = 1e7;
        constexpr double HALVES_EXACT = 4503599627370496.0;  // 2^52
        if (!(last - first <= MAX_INTEGER_BINS))
            throw std::invalid_argument("get_bin_count: too many integer bins for the range");
        if (std::abs(first) >= HALVES_EXACT || std::abs(last) >= HALVES_EXACT)
            throw std::invalid_argument(
                "get_bin_count: values from 2^52 on are too large for integer bins");
        const auto count = static_cast<std::size_t>(last - first) + 2;
        std::vector<double> edges(count);
        for (std::size_t i = 0; i < count; ++i) edges[i] = first - 0.5 + static_cast<double>(i);
        return edges;
    }
    const double n = static_cast<double>(x.size());
    const double root = dims == 1 ? std::cbrt(n) : std::pow(n, 0.25);
    return static_cast<std::int64_t>(std::floor(fac * (*hi - *lo) * root / iqr));
}

}  // namespace tessaline
