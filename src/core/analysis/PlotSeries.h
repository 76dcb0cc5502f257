#pragma once
// The numbers behind the statistics plots of a subset: its columns paired row by row, log
// scaling with filtering, automatic bin counts and the histograms. No drawing here.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaline {

class DBEventDataSetBase;

// Fetched columns whose lengths differ (the plots report "X and Y must have the same length").
class ColumnLengthError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One float series per requested column (database names), joined by event id: one row per event
// for single-entry columns; one row per entry when a multi-entry column is among them (the
// single-entry values repeat), the first and last entry of each event dropped unless ends.
// Throws std::runtime_error naming a column the subset does not have, ColumnLengthError when the
// series differ in length.
std::vector<std::vector<double>> parse_db_col_set(DBEventDataSetBase& subset,
                                                  const std::vector<std::string>& columns,
                                                  bool ends = false);
std::vector<double> parse_db_col(DBEventDataSetBase& subset, const std::string& column,
                                 bool ends = false);

struct PairedSeries {
    std::vector<double> x, y;
    std::optional<std::vector<double>> z;
};
// For each axis in the order X, Y, Z whose flag is set: multiply the series by the sign of its
// mean (finite values only), keep the rows where the result is > 0 in every series, and take
// log10. Throws ColumnLengthError when the series differ in length.
PairedSeries logscale_and_filter_multiple_columns(std::vector<double> x, std::vector<double> y,
                                                  std::optional<std::vector<double>> z, bool logx,
                                                  bool logy, bool logz);
// The single-series form (the 1-D histogram's X).
std::vector<double> logscale_and_filter(std::vector<double> x);

// Automatic bin count over the finite values: floor(binmult * range * n^(1/(dims + 2)) / IQR),
// i.e. n^(1/3) for 1-D and n^(1/4) for 2-D; floor(binmult * sqrt(n)) when the IQR is 0 or the
// first rule is not finite; at least 1. Throws std::invalid_argument without a finite value.
std::int64_t automatic_bin_count(std::span<const double> x, double binmult, int dims);

struct HistogramSeries {
    std::vector<double> edges;
    std::vector<double> centres;
    std::vector<double> counts;
};
// bins 0: automatic (binmult, 1-D rule). Non-finite values are not counted; no finite value
// gives an empty series. Throws std::invalid_argument for a negative bin count.
HistogramSeries histogram_series(std::span<const double> x, std::int64_t bins,
                                 double binmult = 1.0);

struct Histogram2DImage {
    std::vector<double> x_edges, y_edges;
    std::int64_t x_bins = 0, y_bins = 0;
    // log10 of each count, -1 for an empty bin; row-major by X bin: image[i * y_bins + j].
    std::vector<double> image;
    // Every bin, X bins in increasing order and Y bins within each: centres and raw counts.
    std::vector<double> x_centres, y_centres, counts;
};
// x_bins / y_bins 0: automatic (binmult, 2-D rule, each axis on its own). Throws
// std::invalid_argument without a finite pair or for a negative bin count.
Histogram2DImage histogram2d_image(std::span<const double> x, std::span<const double> y,
                                   std::int64_t x_bins, std::int64_t y_bins, double binmult = 5.0);

}  // namespace tessaline
