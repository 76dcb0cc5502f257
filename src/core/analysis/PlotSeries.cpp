/*
 * Prepares the numbers for the statistics plots: it fetches columns from a subset, takes
 * logarithms where asked, and counts values into one- or two-dimensional histograms. Fetched
 * series have equal lengths, and the log step drops whole rows, so one index stays one point on
 * every axis. The histogram functions filter non-finite values themselves and choose a bin count
 * when given 0. Wrong lengths, negative bin counts and missing columns are reported by exceptions.
 */
#include "core/analysis/PlotSeries.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/datastore/DBEventDataSetBase.h"
#include "core/numerics/Histogram.h"

namespace tessaline {

namespace {

std::vector<double> finite_values(std::span<const double> x) {
    std::vector<double> finite;
    finite.reserve(x.size());
    for (double v : x)
        if (std::isfinite(v)) finite.push_back(v);
    return finite;
}

// Non-finite values are left out, as a single NaN would otherwise make the mean NaN. Gives 0 when
// nothing finite remains or the mean is exactly 0.
double sign_of_mean(const std::vector<double>& x) {
    double sum = 0.0;
    std::size_t n = 0;
    for (double v : x)
        if (std::isfinite(v)) {
            sum += v;
            ++n;
        }
    if (n == 0) return 0.0;
    const double mean = sum / static_cast<double>(n);
    return mean > 0.0 ? 1.0 : mean < 0.0 ? -1.0 : 0.0;
}

// 75th minus 25th percentile (linear interpolation between order statistics, as percentile()
// does) of values the function may reorder: two partial partitions instead of two sorted copies,
// which matters for 10^7 level values.
double interquartile_range_in_place(std::vector<double>& v) {
    // v must not be empty, since n - 1 would wrap around, and must hold no NaN, which would break
    // the ordering. For 1, 2, 3, 4 the positions are 0.75 and 2.25, the quantiles 1.75 and 3.25,
    // and the result 1.5.
    const std::size_t n = v.size();
    auto quantile = [&](double fraction, std::size_t from) {
        const double position = fraction * static_cast<double>(n - 1);
        const auto lo = static_cast<std::size_t>(std::floor(position));
        const double t = position - static_cast<double>(lo);
        std::nth_element(v.begin() + static_cast<std::ptrdiff_t>(from),
                         v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
        const double a = v[lo];
        if (t == 0.0 || lo + 1 >= n) return std::pair{a, lo};
        // nth_element leaves the part right of lo unsorted but not smaller than v[lo], so its
        // minimum is the next order statistic.
        const double b =
            *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end());
        return std::pair{a + t * (b - a), lo};
    };
    const auto [q25, lo25] = quantile(0.25, 0);
    // Everything right of lo25 is >= v[lo25], so the 75th percentile lies there.
    const auto [q75, lo75] = quantile(0.75, lo25);
    (void)lo75;
    return q75 - q25;
}

// Zero passes, because it asks for the automatic bin count.
void check_bins(std::int64_t bins) {
    if (bins < 0)
        throw std::invalid_argument("bin count must not be negative: " + std::to_string(bins));
}

}  // namespace

std::vector<std::vector<double>> parse_db_col_set(DBEventDataSetBase& subset,
                                                  const std::vector<std::string>& columns,
                                                  bool ends) {
    ColumnFetch fetched = subset.parse_db_columns_by_event_id(columns, ends, false);
    std::vector<std::vector<double>> series;
    series.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // Also covers a result with fewer columns than were asked for, so the move below always
        // has a value.
        if (i >= fetched.columns.size() || !fetched.columns[i])
            throw std::runtime_error("column not found in subset '" + subset.get_name() +
                                     "': " + columns[i]);
        series.push_back(std::move(*fetched.columns[i]));
    }
    for (const auto& s : series)
        if (s.size() != series.front().size())
            throw ColumnLengthError("columns of subset '" + subset.get_name() +
                                    "' differ in length");
    return series;
}

// One column was asked for, so front() exists; it is moved into the returned value before the
// temporary set is destroyed.
std::vector<double> parse_db_col(DBEventDataSetBase& subset, const std::string& column, bool ends) {
    return std::move(parse_db_col_set(subset, {column}, ends).front());
}

PairedSeries logscale_and_filter_multiple_columns(std::vector<double> x, std::vector<double> y,
                                                  std::optional<std::vector<double>> z, bool logx,
                                                  bool logy, bool logz) {
    if (x.size() != y.size() || (z && z->size() != x.size()))
        throw ColumnLengthError("X and Y must have the same length");
    PairedSeries out{std::move(x), std::move(y), std::move(z)};
    // These pointers refer to the members of out, so they can be taken only after the series have
    // been moved there.
    std::vector<std::vector<double>*> axes{&out.x, &out.y};
    std::vector<bool> flags{logx, logy};
    if (out.z) {
        axes.push_back(&*out.z);
        flags.push_back(logz);
    }
    // Axes are handled in turn, and each sign comes from the rows still left. With x = 10, -1, 100
    // and y = -5, 50, -5, both logged, x drops the second row; y is then -5, -5 with sign -1,
    // though its full mean was positive.
    for (std::size_t axis = 0; axis < axes.size(); ++axis) {
        if (!flags[axis]) continue;
        std::vector<double>& series = *axes[axis];
        const double sign = sign_of_mean(series);
        std::size_t kept = 0;
        for (std::size_t row = 0; row < series.size(); ++row) {
            // Makes mostly negative data usable for a logarithm: -10, -1000, 5 has a negative
            // mean, so it becomes 10, 1000, -5 and yields 1 and 3. A mean of 0 gives sign 0 and
            // drops every row.
            const double rectified = series[row] * sign;
            // Written as a negation so that NaN is dropped as well.
            if (!(rectified > 0.0)) continue;
            // kept never exceeds row, so moving rows forward in place overwrites no row that is
            // still to be read.
            for (std::size_t other = 0; other < axes.size(); ++other)
                (*axes[other])[kept] = other == axis ? std::log10(rectified) : (*axes[other])[row];
            ++kept;
        }
        for (std::vector<double>* other : axes) other->resize(kept);
    }
    return out;
}

std::vector<double> logscale_and_filter(std::vector<double> x) {
    // A dummy second axis of equal length, needed to pass the length check; it is not logged, so
    // it removes no rows.
    std::vector<double> y(x.size(), 0.0);
    return std::move(logscale_and_filter_multiple_columns(std::move(x), std::move(y), std::nullopt,
                                                          true, false, false)
                         .x);
}

namespace {

// The rule on finite values, which it may reorder.
std::int64_t automatic_bin_count_of_finite(std::vector<double>& finite, double binmult, int dims) {
    if (finite.empty()) throw std::invalid_argument("no finite value to bin");
    const double n = static_cast<double>(finite.size());
    const auto [lowest, highest] = std::minmax_element(finite.begin(), finite.end());
    // Must be computed before the next line reorders the values, as the two iterators would then
    // point at other numbers.
    const double range = *highest - *lowest;
    const double iqr = interquartile_range_in_place(finite);
    double bins = std::numeric_limits<double>::infinity();
    // With 1000 values, range 10, interquartile range 3 and binmult 1, this gives 33 bins for dims
    // 1 and 18 for dims 2, where the exponent falls from 1/3 to 1/4.
    if (iqr > 0.0) bins = std::floor(binmult * range * std::pow(n, 1.0 / (dims + 2)) / iqr);
    // Reached when the interquartile range is 0, as when over three quarters of the values are
    // equal: 1000 values with binmult 1 then get 31 bins.
    if (!std::isfinite(bins)) bins = std::floor(binmult * std::sqrt(n));
    // Beyond what the histogram counts accept; it reports that clearly.
    if (bins > 1e12) bins = 1e12;
    // The cap above keeps this conversion within the integer's range, and the lower limit gives
    // one bin when the rule rounds down to 0.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(bins));
}

}  // namespace

// Works on a filtered copy, so the caller's values keep their order. Throws when none of them is
// finite.
std::int64_t automatic_bin_count(std::span<const double> x, double binmult, int dims) {
    std::vector<double> finite = finite_values(x);
    return automatic_bin_count_of_finite(finite, binmult, dims);
}

HistogramSeries histogram_series(std::span<const double> x, std::int64_t bins, double binmult) {
    check_bins(bins);
    HistogramSeries series;
    std::vector<double> finite = finite_values(x);
    // Returns an empty series instead of throwing, unlike histogram2d_image.
    if (finite.empty()) return series;
    // Counting does not care about order, so the rule may reorder the values in place.
    if (bins == 0) bins = automatic_bin_count_of_finite(finite, binmult, 1);
    Histogram1D counted = histogram(finite, bins);
    // Taken while counted still holds its edges, which the next line moves away.
    series.centres = counted.centres();
    series.edges = std::move(counted.edges);
    series.counts = std::move(counted.counts);
    return series;
}

Histogram2DImage histogram2d_image(std::span<const double> x, std::span<const double> y,
                                   std::int64_t x_bins, std::int64_t y_bins, double binmult) {
    check_bins(x_bins);
    check_bins(y_bins);
    if (x.size() != y.size()) throw ColumnLengthError("X and Y must have the same length");
    std::vector<double> fx, fy;
    fx.reserve(x.size());
    fy.reserve(y.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i])) {
            fx.push_back(x[i]);
            fy.push_back(y[i]);
        }
    if (fx.empty()) throw std::invalid_argument("no finite pair of values to bin");
    // Uses the copying version on purpose of the pairing: reordering fx or fy in place would
    // separate the pairs before they are counted.
    if (x_bins == 0) x_bins = automatic_bin_count(fx, binmult, 2);
    if (y_bins == 0) y_bins = automatic_bin_count(fy, binmult, 2);
    Histogram2D counted = histogram2d(fx, fy, x_bins, y_bins);

    Histogram2DImage out;
    out.x_bins = x_bins;
    out.y_bins = y_bins;
    const std::size_t cells = counted.counts.size();
    out.image.resize(cells);
    out.x_centres.reserve(cells);
    out.y_centres.reserve(cells);
    out.counts = counted.counts;
    for (std::int64_t i = 0; i < x_bins; ++i)
        for (std::int64_t j = 0; j < y_bins; ++j) {
            // Cells run through all y bins of one x bin first: with 3 y bins, i = 1 and j = 2 is
            // cell 5. The centres are pushed in the same order, one per cell, so they line up with
            // counts.
            const std::size_t cell = static_cast<std::size_t>(i * y_bins + j);
            const double count = counted.counts[cell];
            // The logarithm of 0 is not finite, so empty cells get -1, below the 0 of a cell with
            // count 1.
            out.image[cell] = count > 0.0 ? std::log10(count) : -1.0;
            out.x_centres.push_back(0.5 * (counted.x_edges[i] + counted.x_edges[i + 1]));
            out.y_centres.push_back(0.5 * (counted.y_edges[j] + counted.y_edges[j + 1]));
        }
    // Moved only now, because the loop above reads the edges.
    out.x_edges = std::move(counted.x_edges);
    out.y_edges = std::move(counted.y_edges);
    return out;
}

}  // namespace tessaline
