#include "core/analysis/SubsetCaptureRate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/datastore/DBEventSubset.h"

namespace tessaline {

namespace {

Result<std::vector<double>> sorted_start_times(DBEventSubset& subset) {
    const Table table = subset.query_db_via_sql("SELECT start_time_s FROM events");
    const Column& column = table.column("start_time_s");
    if (column.type() == ColumnType::Text)
        return Result<std::vector<double>>::failure("\"start_time_s\" of " + subset.get_name() +
                                                    " is not numeric");
    std::vector<double> start_times;
    start_times.reserve(column.size());
    for (std::size_t row = 0; row < column.size(); ++row) {
        const double t = column.as_double(row);
        if (!column.is_null(row) && !std::isnan(t)) start_times.push_back(t);
    }
    std::sort(start_times.begin(), start_times.end());
    return start_times;
}

}  // namespace

Result<CaptureRateFit> subset_capture_rate(DBEventSubset& subset,
                                           std::optional<std::int64_t> bins) {
    const auto times = sorted_start_times(subset);
    if (!times) return Result<CaptureRateFit>::failure(times.error());
    return fit_capture_rate(*times, bins);
}

Result<CaptureRateMle> subset_capture_rate_mle(DBEventSubset& subset,
                                               std::optional<double> dead_time_s) {
    const auto times = sorted_start_times(subset);
    if (!times) return Result<CaptureRateMle>::failure(times.error());
    return capture_rate_mle(*times, dead_time_s);
}

}  // namespace tessaline
