#pragma once
// "summary.txt" of an analysis folder as ordered key=value entries, and the meaning of each event
// type the detection library writes. Event trace files are read by EventTrace.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Result.h"
#include "core/common/SummaryEntries.h"

namespace tessaline {

// The last entry named key, read as a number; absent when missing or not a number.
std::optional<double> summary_number(const std::vector<SummaryEntry>& entries,
                                     std::string_view key);

// Types 0 and 1 are accepted events; every other type is a rejected one.
bool is_accepted_event_type(std::int64_t type);
// Short name and one-sentence meaning of an event type ("Unknown type" for others).
std::string_view event_type_name(std::int64_t type);
std::string_view event_type_meaning(std::int64_t type);

}  // namespace tessaline
