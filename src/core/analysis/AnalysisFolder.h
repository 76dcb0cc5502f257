#pragma once
// Reading an analysis folder as the detection library writes it: "events.csv" (required),
// "rate.csv", "summary.txt" and "baseline.csv". The reading and the building of the event
// dataset run off the GUI thread; the front decides what to tell the user, in its own order.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Logging.h"
#include "core/common/Result.h"
#include "core/common/SummaryEntries.h"
#include "core/common/Table.h"

namespace tessaline {

class DBDataManager;
class DBEventDataset;

// Values of "summary.txt". A line is read when it holds one of the words; its value is the text
// after the first "=" up to a further "=" or the end of the line, blanks allowed around it. The
// last matching line wins; "threshold" and "hysteresis" ignore lines that also say "intra".
struct SummaryValues {
    std::optional<double> threshold;
    std::optional<double> hysteresis;
    double intra_threshold = 0.0;
    double intra_hysteresis = 0.0;
    std::optional<double> cutoff;
    std::optional<double> poles;
    // Failed at the first value that is not a number ("could not convert string to float:
    // 'x'"); the lines after it are not read, the values before it stand.
    Status status = Status::success();
};
// entries: read_summary_entries with BareLines::Keep, so a word without "=" is an error.
SummaryValues read_summary(const std::vector<SummaryEntry>& entries);

struct AnalysisFolderContent {
    enum class EventsProblem { None, Missing, Empty, Unreadable };

    std::filesystem::path folder;
    EventsProblem events_problem = EventsProblem::None;
    Status events = Status::success();  // failed: the reader's text; events_problem its kind

    // Failed: "rate.csv not found in given directory" or a CSV error.
    Result<Table> rate = Failure{"rate.csv not read"};
    // Success when "summary.txt" exists and the run did not fail (check_analysis_complete);
    // else "summary.txt not found in given directory" or why the run is not complete.
    Status complete = Status::failure("summary.txt not found in given directory");
    SummaryValues summary;
    // Failed: "baseline.csv not found in given directory" or a CSV error.
    Result<Table> baseline = Failure{"baseline.csv not read"};

    // "eventsdb" with "Full Dataset", built when the events are good and the analysis complete;
    // not registered. Failed: why it was not built.
    Result<std::shared_ptr<DBEventDataset>> dataset = Failure{"the analysis is not complete"};
};

// Reads the folder and builds the dataset without touching the registry. Never throws for bad
// files; their problems are in the result.
AnalysisFolderContent read_analysis_folder(const std::filesystem::path& folder,
                                           DBDataManager& manager, LoggerPtr logger = nullptr);

}  // namespace tessaline
