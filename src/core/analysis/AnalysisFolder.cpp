#include "core/analysis/AnalysisFolder.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "core/common/Csv.h"
#include "core/common/NumberFormat.h"

namespace tessaline {

namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::filesystem::path event_file(const std::filesystem::path& events_dir, std::int64_t id,
                                 int digits) {
    std::array<char, 48> name{};
    std::snprintf(name.data(), name.size(), "event_%0*lld.csv", digits, static_cast<long long>(id));
    return events_dir / name.data();
}

struct TypeText {
    std::string_view name;
    std::string_view meaning;
};

// The detection library's event types (docs/detection.md, "Event types").
constexpr std::array<TypeText, 8> TYPE_TEXTS{{
    {"Accepted (CUSUM levels)",
     "Accepted: the CUSUM segmentation found at least one level inside the event."},
    {"Accepted (step fit)",
     "Accepted: a short or single-level event, described by one fitted step with exponential "
     "(RC) edges."},
    {"Too short", "Rejected: shorter than the minimum event length; not fitted."},
    {"Too long", "Rejected: no return to the baseline within the maximum event length."},
    {"Baseline out of range",
     "Rejected: the baseline before or after the event lies outside the baseline range."},
    {"No levels found", "Rejected: CUSUM found no inner level and the fallback step fit failed."},
    {"Step fit failed", "Rejected: the step fit did not converge to a valid step."},
    {"Incomplete",
     "Rejected: cut by the start or end of the analysed range (no room for padding or no "
     "end)."},
}};

}  // namespace

Result<std::vector<SummaryEntry>> read_summary_entries(const std::filesystem::path& path) {
    using R = Result<std::vector<SummaryEntry>>;
    std::ifstream in(path);
    if (!in) return R::failure(path.filename().string() + " not found in given directory");
    std::vector<SummaryEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view view(line);
        const auto key = trim(view.substr(0, equals));
        if (key.empty()) continue;
        entries.push_back({std::string(key), std::string(trim(view.substr(equals + 1)))});
    }
    return entries;
}

std::optional<double> summary_number(const std::vector<SummaryEntry>& entries,
                                     std::string_view key) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->key == key) return parse_double(it->value);
    }
    return std::nullopt;
}

Result<EventTrace> read_event_trace(const std::filesystem::path& events_dir, std::int64_t id) {
    using R = Result<EventTrace>;
    std::error_code ec;
    std::filesystem::path path = event_file(events_dir, id, 5);
    if (!std::filesystem::is_regular_file(path, ec)) path = event_file(events_dir, id, 8);
    if (!std::filesystem::is_regular_file(path, ec))
        return R::failure("no trace file for event " + std::to_string(id));
    auto table = read_csv_file(path);
    if (!table) return R::failure(table.error());
    const std::string name = path.filename().string();
    if (table->column_count() < 3) return R::failure(name + ": fewer than three columns");
    if (table->row_count() == 0) return R::failure(name + ": no samples");

    EventTrace trace;
    trace.id = id;
    const std::size_t wanted = table->column_count() >= 4 ? 4 : 3;
    std::array<std::vector<double>*, 4> targets{&trace.time_us, &trace.current_pA, &trace.cusum_pA,
                                                &trace.stepfit_pA};
    for (std::size_t c = 0; c < wanted; ++c) {
        const Column& column = table->column(c);
        if (column.type() == ColumnType::Text)
            return R::failure(name + ": column " + std::to_string(c + 1) + " is not numeric");
        auto& out = *targets[c];
        out.resize(column.size());
        for (std::size_t row = 0; row < column.size(); ++row) out[row] = column.as_double(row);
    }
    return trace;
}

bool is_accepted_event_type(std::int64_t type) {
    return type == 0 || type == 1;
}

std::string_view event_type_name(std::int64_t type) {
    if (type < 0 || type >= static_cast<std::int64_t>(TYPE_TEXTS.size())) return "Unknown type";
    return TYPE_TEXTS[static_cast<std::size_t>(type)].name;
}

std::string_view event_type_meaning(std::int64_t type) {
    if (type < 0 || type >= static_cast<std::int64_t>(TYPE_TEXTS.size()))
        return "A type this program does not know; counted as rejected.";
    return TYPE_TEXTS[static_cast<std::size_t>(type)].meaning;
}

}  // namespace tessaline
