#pragma once
// The one reader of summary.txt's lines: ordered key=value entries. What the entries mean is
// read on top of it (detection/AnalysisSummary for the run's counts, analysis/SummaryFile for the
// report's numbers and the event types, analysis/AnalysisFolder for the settings the window
// takes).
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

struct SummaryEntry {
    std::string key;
    std::string value;
    // False for a line without "=" kept by BareLines::Keep: key is the whole trimmed line.
    bool has_value = true;
};

// Lines without "=": skipped, or kept as entries without a value for a reader that calls a
// known word without its value corrupt.
enum class BareLines { Skip, Keep };

// Every "key=value" line in file order (split at the first "=", blanks trimmed); blank lines and
// lines with nothing before the "=" are skipped, lines without "=" as bare says.
std::vector<SummaryEntry> read_summary_entries(std::istream& in, BareLines bare = BareLines::Skip);
// The same from a file; fails only when the file cannot be read.
Result<std::vector<SummaryEntry>> read_summary_entries(const std::filesystem::path& path,
                                                       BareLines bare = BareLines::Skip);

}  // namespace tessaline
