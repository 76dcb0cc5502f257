#pragma once
// What the Raw Data trace draws over a window of samples once an analysis is loaded: the events
// of rate.csv as bands, and the baseline blocks of baseline.csv with their threshold levels.
// Pure selection and pairing; the tab only draws the result.
#include <vector>

namespace tessaline {

class Table;

enum class EventBandKind {
    Accepted,  // "type" 0 or 1: green
    Rejected,  // "type" above 1: red
};

struct EventBand {
    double start_s = 0.0;
    double end_s = 0.0;
    EventBandKind kind = EventBandKind::Accepted;
};

// Events of the window [start_s, end_s): per kind, the start times and the end times that lie in
// the window, each in table order; when the first start comes after the first end, that end
// belongs to an event begun before the window and is dropped; then the k-th start pairs with the
// k-th end and the surplus of the longer list is dropped. A table without "type",
// "start_time_s" or "end_time_s" gives no bands.
std::vector<EventBand> event_bands(const Table& rate, double start_s, double end_s);

struct BaselineSegment {
    double start_s = 0.0, end_s = 0.0;
    double mean_pA = 0.0;
    double hysteresis_level_pA = 0.0;  // mean - sign(mean) (T - H) sigma
    double threshold_level_pA = 0.0;   // mean - sign(mean) T sigma
};

// The baseline blocks over the window: from the latest block time not after the window start
// (the earliest block when none is) to the window end, each drawn from its own time (the window
// start for the first) to the next block's time (the window end for the last). threshold and
// hysteresis are T and H of summary.txt, in baseline standard deviations. A table without
// "time_s", "baseline_pA" or "stdev_pA" gives none.
std::vector<BaselineSegment> baseline_segments(const Table& baseline, double start_s, double end_s,
                                               double threshold, double hysteresis);

}  // namespace tessaline
