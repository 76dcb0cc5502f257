#include "core/analysis/AnalysisFolder.h"

#include <string_view>
#include <system_error>

#include "core/common/Csv.h"
#include "core/common/NumberFormat.h"
#include "core/common/OutputFolder.h"
#include "core/common/StringUtils.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBDataManager.h"

namespace tessaline {

namespace {

bool contains(std::string_view line, std::string_view word) {
    return line.find(word) != std::string_view::npos;
}

// The entry's value up to a further "=", as a number; a line without "=" has none.
std::optional<double> entry_value(const SummaryEntry& entry, Status& status) {
    const std::string_view value = entry.has_value ? std::string_view(entry.value) : "";
    const std::string_view trimmed = trim_whitespace(value.substr(0, value.find('=')));
    if (auto number = parse_double(trimmed)) return number;
    status = Status::failure("could not convert string to float: '" + std::string(trimmed) + "'");
    return std::nullopt;
}

Result<Table> read_optional_table(const std::filesystem::path& path, const std::string& file_name) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return Failure{file_name + " not found in given directory"};
    return read_csv_file(path);
}

}  // namespace

SummaryValues read_summary(const std::vector<SummaryEntry>& entries) {
    SummaryValues values;
    for (const SummaryEntry& entry : entries) {
        // The line as written, but for the blanks around "=", which no word spans.
        const std::string line = entry.has_value ? entry.key + "=" + entry.value : entry.key;
        struct Word {
            std::string_view word;
            bool skip_intra;
            std::optional<double>* optional_target;
            double* target;
        };
        const Word words[] = {
            {"intra_threshold", false, nullptr, &values.intra_threshold},
            {"intra_hysteresis", false, nullptr, &values.intra_hysteresis},
            {"threshold", true, &values.threshold, nullptr},
            {"hysteresis", true, &values.hysteresis, nullptr},
            {"cutoff", false, &values.cutoff, nullptr},
            {"poles", false, &values.poles, nullptr},
        };
        for (const Word& word : words) {
            if (!contains(line, word.word) || (word.skip_intra && contains(line, "intra")))
                continue;
            const std::optional<double> value = entry_value(entry, values.status);
            if (!value) return values;
            if (word.target)
                *word.target = *value;
            else
                *word.optional_target = value;
        }
    }
    return values;
}

AnalysisFolderContent read_analysis_folder(const std::filesystem::path& folder,
                                           DBDataManager& manager, LoggerPtr logger) {
    AnalysisFolderContent content;
    content.folder = folder;
    auto events = read_events_table(folder);
    if (!events) {
        content.events = Status::failure(events.error());
        content.events_problem = events.error() == EVENTS_MISSING_TEXT
                                     ? AnalysisFolderContent::EventsProblem::Missing
                                 : events.error() == EVENTS_EMPTY_TEXT
                                     ? AnalysisFolderContent::EventsProblem::Empty
                                     : AnalysisFolderContent::EventsProblem::Unreadable;
        return content;
    }
    content.rate = read_optional_table(folder / "rate.csv", "rate.csv");

    const auto summary = read_summary_entries(folder / "summary.txt", BareLines::Keep);
    // The same check as every command line data command: a run that failed is refused even
    // where a summary stands beside its log.
    if (summary) content.complete = check_analysis_complete(folder);
    if (content.complete) {
        content.summary = read_summary(*summary);
        content.dataset = build_analysis_dataset(manager, events.take(), std::move(logger));
    }
    content.baseline = read_optional_table(folder / "baseline.csv", "baseline.csv");
    return content;
}

}  // namespace tessaline
