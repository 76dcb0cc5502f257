#pragma once
// Readers for the smaller files of an analysis folder: "summary.txt" as ordered key=value
// entries, and the per-event trace files "events/event_%05d.csv". Also the meaning of each
// event type the detection library writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

struct SummaryEntry {
    std::string key;
    std::string value;
};

// Every "key=value" line in file order (split at the first "=", blanks trimmed); lines without
// "=" are skipped. Fails only when the file cannot be read.
Result<std::vector<SummaryEntry>> read_summary_entries(const std::filesystem::path& path);
// The last entry named key, read as a number; absent when missing or not a number.
std::optional<double> summary_number(const std::vector<SummaryEntry>& entries,
                                     std::string_view key);

// One event's samples: time (us from the event start; padding before it is negative), current,
// CUSUM level fit and, for step-fitted events, the step fit (empty otherwise). Units pA.
struct EventTrace {
    std::int64_t id = 0;
    std::vector<double> time_us, current_pA, cusum_pA, stepfit_pA;
};

// events_dir/"event_%05d.csv", else the eight-digit name. Columns are taken by position; a file
// with fewer than three columns, a non-numeric cell or no rows is an error naming the file.
Result<EventTrace> read_event_trace(const std::filesystem::path& events_dir, std::int64_t id);

// Types 0 and 1 are accepted events; every other type is a rejected one.
bool is_accepted_event_type(std::int64_t type);
// Short name and one-sentence meaning of an event type ("Unknown type" for others).
std::string_view event_type_name(std::int64_t type);
std::string_view event_type_meaning(std::int64_t type);

}  // namespace tessaline
