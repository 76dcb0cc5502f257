#pragma once
// One event's samples as the detection library writes them ("events/event_%05d.csv"), their
// drawing geometry (sign, normalisation, thresholds) and their export.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

class Table;

// Columns by position, whatever the header says: time (us), current (pA), CUSUM fit (pA) and,
// for events of type 1, the step fit (pA).
struct EventTrace {
    std::int64_t type = 0;
    std::vector<double> time_us;
    std::vector<double> current;
    std::vector<double> cusum;
    std::vector<double> stepfit;  // empty unless the file has a fourth column
    bool has_stepfit() const { return !stepfit.empty(); }
    std::size_t size() const { return time_us.size(); }
};

// "event_00012.csv" (five digits) and "event_00000012.csv" (eight digits).
std::filesystem::path event_file_path(const std::filesystem::path& events_folder, std::int64_t id,
                                      int digits);

// Reads the event's entry of the folder's packed store (core/common/TracePack.h) when there is
// one; otherwise the five-digit file and, when that cannot be read, the eight-digit one. A file
// without samples cannot be read (nothing to draw, no sign). Type 1 needs four columns, any other
// type three; a fourth column of a type other than 0 is read as the step fit.
Result<EventTrace> read_event_trace(const std::filesystem::path& events_folder, std::int64_t id,
                                    std::int64_t type);
Result<EventTrace> parse_event_trace(const Table& table, std::int64_t type);

// The event's row of the rate table ("rate.csv").
struct EventRateInfo {
    std::vector<std::pair<double, double>> crossings_us;  // intra-event crossings: start, end
    double local_stdev = 0.0;                             // pA
    double local_baseline = 0.0;                          // pA, a magnitude
};
// Fails when the table has no row for id, lacks a column, or the crossing list does not parse
// (a non-number, or an odd count of times).
Result<EventRateInfo> lookup_event_rate(const Table& rate, std::int64_t id);

// y = sign * (value - offset) / divisor
struct EventNormalisation {
    std::string y_title;
    double divisor = 1.0;
    double offset = 0.0;
    // Set when the chosen view needs the rate table and there is none: drawn without
    // normalisation, and this says why.
    std::string fallback_note;
};

// +1 or -1 by the first current sample; 0 when that sample is exactly 0.
double event_sign(const EventTrace& trace);

// choice: "No Norm", "None", "Gaussian" or "Baseline".
EventNormalisation event_normalisation(const std::string& choice, double sign,
                                       const std::optional<EventRateInfo>& rate);

struct ThresholdLevels {
    double threshold = 0.0;   // drawn yellow
    double hysteresis = 0.0;  // drawn green
};
ThresholdLevels threshold_levels(const EventRateInfo& rate, const EventNormalisation& norm,
                                 double sign, double intra_threshold, double intra_hysteresis);

// The samples without header, comma-separated, each value as "%.18e" (1.000000000000000000e+01),
// as the file holds them (not normalised, not sign-corrected).
std::string event_samples_csv(const EventTrace& trace);
Status write_event_samples(const EventTrace& trace, const std::filesystem::path& path);

// Stepping through a subset's ids in row order.
// The first id after N greater than N (in row order); none when there is none.
std::optional<std::int64_t> next_event_id(const std::vector<std::int64_t>& ids, std::int64_t shown);
// None when N is the first row; else the last id smaller than N.
std::optional<std::int64_t> prev_event_id(const std::vector<std::int64_t>& ids, std::int64_t shown);

}  // namespace tessaline
