#pragma once
// The one reader of summary.txt's lines: ordered key=value entries. What the entries mean is
// read on top of it (detection/AnalysisSummary for the run's counts, analysis/SummaryFile for the
// report's numbers and the event types).
#include <filesystem>
#include <string>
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

}  // namespace tessaline
