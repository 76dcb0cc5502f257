/*
 * Turns two analysis tables into plain intervals for drawing over a time window. Events are split
 * into accepted and rejected, and each group's starts and ends are paired by position into bands.
 * Baseline rows become adjoining segments with two levels derived from mean and deviation. Nothing
 * is kept between calls, and tables lacking a needed column give an empty result.
 */
#include "core/analysis/TraceOverlay.h"

#include <algorithm>
#include <cmath>

#include "core/common/Table.h"

namespace tessaline {

namespace {

double sign_of(double x) {
    return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
}

// Pairs by position, not by table row. With window [10, 20) and events 9-11, 12-13 and 19-21, the
// starts are 12, 19 and the ends 11, 13; 11 is dropped, 12 pairs with 13, and 19 is left without a
// band.
void pair_up(std::vector<double> starts, std::vector<double> ends, EventBandKind kind,
             std::vector<EventBand>& bands) {
    // An end before the first start closes an event that began before the window.
    if (!starts.empty() && !ends.empty() && starts.front() > ends.front()) ends.erase(ends.begin());
    const std::size_t n = std::min(starts.size(), ends.size());
    for (std::size_t k = 0; k < n; ++k) bands.push_back({starts[k], ends[k], kind});
}

}  // namespace

std::vector<EventBand> event_bands(const Table& rate, double start_s, double end_s) {
    std::vector<EventBand> bands;
    if (!rate.has_column("type") || !rate.has_column("start_time_s") ||
        !rate.has_column("end_time_s"))
        return bands;
    const Column& type = rate.column("type");
    const Column& starts = rate.column("start_time_s");
    const Column& ends = rate.column("end_time_s");
    std::vector<double> accepted_starts, accepted_ends, rejected_starts, rejected_ends;
    const auto inside = [&](double t) { return t >= start_s && t < end_s; };
    for (std::size_t row = 0; row < rate.row_count(); ++row) {
        const double kind = type.as_double(row);
        if (std::isnan(kind)) continue;
        const bool accepted = kind <= 1.0;
        const double s = starts.as_double(row), e = ends.as_double(row);
        // Start and end are tested separately, because an event may cross a window edge and leave
        // only one of them inside. A NaN time fails both comparisons and is left out.
        if (inside(s)) (accepted ? accepted_starts : rejected_starts).push_back(s);
        if (inside(e)) (accepted ? accepted_ends : rejected_ends).push_back(e);
    }
    pair_up(std::move(accepted_starts), std::move(accepted_ends), EventBandKind::Accepted, bands);
    pair_up(std::move(rejected_starts), std::move(rejected_ends), EventBandKind::Rejected, bands);
    return bands;
}

std::vector<BaselineSegment> baseline_segments(const Table& baseline, double start_s, double end_s,
                                               double threshold, double hysteresis) {
    std::vector<BaselineSegment> segments;
    if (!baseline.has_column("time_s") || !baseline.has_column("baseline_pA") ||
        !baseline.has_column("stdev_pA") || baseline.row_count() == 0)
        return segments;
    const Column& times = baseline.column("time_s");
    const Column& means = baseline.column("baseline_pA");
    const Column& stdevs = baseline.column("stdev_pA");

    std::vector<double> sorted;
    sorted.reserve(baseline.row_count());
    for (std::size_t row = 0; row < baseline.row_count(); ++row) {
        const double t = times.as_double(row);
        // NaN has no place in the ordering that std::sort requires, so it must be kept out.
        if (!std::isnan(t)) sorted.push_back(t);
    }
    if (sorted.empty()) return segments;
    std::sort(sorted.begin(), sorted.end());
    // The latest block time not after the window start, else the earliest.
    const auto after = std::upper_bound(sorted.begin(), sorted.end(), start_s);
    // With block times 0, 5, 10 and a window start of 7, upper_bound points at 10 and the block at
    // 5 is chosen, as it still applies at 7.
    const double first_block = after == sorted.begin() ? sorted.front() : *(after - 1);

    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < baseline.row_count(); ++row) {
        const double t = times.as_double(row);
        if (t >= first_block && t < end_s) rows.push_back(row);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        BaselineSegment segment;
        // Continuing with that window, ending at 12, the segments are 7-10 and 10-12.
        segment.start_s = i == 0 ? start_s : times.as_double(rows[i]);
        segment.end_s = i + 1 == rows.size() ? end_s : times.as_double(rows[i + 1]);
        const double mean = means.as_double(rows[i]);
        const double sigma = stdevs.as_double(rows[i]);
        segment.mean_pA = mean;
        // Both levels lie on the zero side of the mean when T > H and T, H and sigma are positive.
        // Mean 100, sigma 2, T 5 and H 1 give 92 here and 90 below; mean -100 gives -92 and -90. A
        // mean of exactly 0 puts both levels on the mean.
        segment.hysteresis_level_pA = mean - sign_of(mean) * (threshold - hysteresis) * sigma;
        segment.threshold_level_pA = mean - sign_of(mean) * threshold * sigma;
        segments.push_back(segment);
    }
    return segments;
}

}  // namespace tessaline
