#pragma once
// What a detection run wrote to summary.txt, read back for a short report: events by type,
// baseline blocks and how much of the recording lay in dead blocks.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/common/Result.h"

namespace tessaline {

struct AnalysisSummary {
    std::int64_t events_total = 0;
    std::array<std::int64_t, 8> events_by_type{};
    std::int64_t baseline_blocks = 0, dead_blocks = 0;
    double seconds_processed = 0.0, dead_seconds = 0.0;
};

// Above this share of the recording in dead blocks a run is reported with a warning.
inline constexpr double DEAD_SHARE_WARNING = 0.02;

// Reads folder/summary.txt; fails when it is missing (the run did not succeed) or unreadable.
Result<AnalysisSummary> read_analysis_summary(const std::filesystem::path& folder);

// A few lines for a terminal: events by type, dead blocks, and a warning when more than
// DEAD_SHARE_WARNING of the recording was dead.
std::string describe_analysis(const AnalysisSummary& summary);

}  // namespace tessaline
