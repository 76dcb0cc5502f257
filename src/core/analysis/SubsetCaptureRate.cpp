#include "core/analysis/SubsetCaptureRate.h"

#include <algorithm>
#include <cmath>
#include <utility>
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
    // With every event's duration known, delays count from the previous event's end.
    const Table table = subset.query_db_via_sql("SELECT * FROM events");
    if (!table.has_column("duration_us")) {
        const auto times = sorted_start_times(subset);
        if (!times) return Result<CaptureRateMle>::failure(times.error());
        return capture_rate_mle(*times, dead_time_s);
    }
    const Column& start = table.column("start_time_s");
    const Column& duration = table.column("duration_us");
    if (start.type() == ColumnType::Text || duration.type() == ColumnType::Text)
        return Result<CaptureRateMle>::failure("\"start_time_s\" or \"duration_us\" of " +
                                               subset.get_name() + " is not numeric");
    std::vector<std::pair<double, double>> events;
    for (std::size_t row = 0; row < start.size(); ++row) {
        const double t = start.as_double(row);
        if (start.is_null(row) || std::isnan(t)) continue;
        events.emplace_back(t, duration.is_null(row) ? NAN : duration.as_double(row) * 1e-6);
    }
    const EventTimes sorted = sorted_event_times(std::move(events));
    return capture_rate_mle(sorted.start_s, dead_time_s, sorted.duration_s);
}

}  // namespace tessaline
