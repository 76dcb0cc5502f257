#include "core/analysis/EventTrace.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/common/Csv.h"
#include "core/common/NumberFormat.h"
#include "core/common/ReplaceFile.h"
#include "core/common/StringUtils.h"
#include "core/common/Table.h"
#include "core/common/TracePack.h"

namespace tessaline {

namespace {

// Refuses a text column as a whole rather than trying its cells. The message counts columns from
// 1, so index 0 is reported as column 1.
Result<std::vector<double>> numeric_column(const Table& table, std::size_t index) {
    const Column& column = table.column(index);
    if (column.type() == ColumnType::Text)
        return Result<std::vector<double>>::failure("column " + std::to_string(index + 1) + " (\"" +
                                                    table.column_names()[index] +
                                                    "\") is not numeric");
    std::vector<double> values(column.size());
    for (std::size_t row = 0; row < column.size(); ++row) values[row] = column.as_double(row);
    return values;
}

std::string trim(std::string_view text) {
    return std::string(trim_whitespace(text));
}

}  // namespace

// The width is a minimum: id 123456 with 5 digits gives event_123456.csv, not a cut number. A
// 64-bit id takes at most 20 characters with its sign, so 64 bytes are enough for widths 5 and 8.
std::filesystem::path event_file_path(const std::filesystem::path& events_folder, std::int64_t id,
                                      int digits) {
    char name[64];
    std::snprintf(name, sizeof name, "event_%0*lld.csv", digits, static_cast<long long>(id));
    return events_folder / name;
}

Result<EventTrace> parse_event_trace(const Table& table, std::int64_t type) {
    using Fail = Result<EventTrace>;
    const std::size_t needed = type == 1 ? 4 : 3;
    if (table.column_count() < needed)
        return Fail::failure("expected " + std::to_string(needed) + " columns, found " +
                             std::to_string(table.column_count()));
    if (table.row_count() == 0) return Fail::failure("no samples");
    EventTrace trace;
    trace.type = type;
    // The targets stand in the file's column order. When only three columns are read, stepfit
    // stays empty and has_stepfit() is false.
    std::vector<double>* targets[] = {&trace.time_us, &trace.current, &trace.cusum, &trace.stepfit};
    // Type 0 has three columns; a fourth of any type but 0 is the step fit.
    const std::size_t used = (type != 0 && table.column_count() >= 4) ? 4 : 3;
    for (std::size_t i = 0; i < used; ++i) {
        auto values = numeric_column(table, i);
        if (!values) return Fail::failure(values.error());
        *targets[i] = values.take();
    }
    return trace;
}

Result<EventTrace> read_event_trace(const std::filesystem::path& events_folder, std::int64_t id,
                                    std::int64_t type) {
    // A packed store holds the runs's traces; the per-event files beside it are older.
    auto packed = read_packed_trace(events_folder, id);
    if (!packed) return Result<EventTrace>::failure(packed.error());
    if (*packed) {
        const std::string name =
            std::string(TRACE_PACK_FILE) + " (event " + std::to_string(id) + ")";
        Result<Table> table = read_csv_text(**packed, {}, name);
        if (!table) return Result<EventTrace>::failure(table.error());
        return parse_event_trace(*table, type);
    }
    std::string errors;
    for (int digits : {5, 8}) {
        const std::filesystem::path path = event_file_path(events_folder, id, digits);
        Result<Table> table = read_csv_file(path);
        if (!table) {
            errors +=
                (errors.empty() ? "" : "; ") + path.filename().string() + ": " + table.error();
            continue;
        }
        Result<EventTrace> trace = parse_event_trace(*table, type);
        if (trace) return trace;
        errors += (errors.empty() ? "" : "; ") + path.filename().string() + ": " + trace.error();
    }
    return Result<EventTrace>::failure(errors);
}

Result<EventRateInfo> lookup_event_rate(const Table& rate, std::int64_t id) {
    using Fail = Result<EventRateInfo>;
    // Checked up front, so the column() calls below ask only for names the table has.
    for (const char* name : {"id", "intra_crossing_times_us", "local_stdev", "local_baseline"})
        if (!rate.has_column(name))
            return Fail::failure(std::string("rate table has no column \"") + name + "\"");
    const Column& ids = rate.column("id");
    if (ids.type() == ColumnType::Text) return Fail::failure("rate table ids are not numbers");
    std::optional<std::size_t> row;
    // The first matching row wins. Null ids are skipped before their value is read, and ids stored
    // as floating point are compared as doubles, so 12.0 matches 12.
    for (std::size_t r = 0; r < ids.size(); ++r) {
        if (ids.is_null(r)) continue;
        const bool match = ids.type() == ColumnType::Int64
                               ? ids.int_at(r) == id
                               : ids.double_at(r) == static_cast<double>(id);
        if (match) {
            row = r;
            break;
        }
    }
    if (!row) return Fail::failure("rate table has no row for event " + std::to_string(id));

    EventRateInfo info;
    // The conditional below picks the field to assign to, as both branches are lvalues of one
    // type. A null or text cell fails here, so a returned info never holds the default 0.0 in
    // place of a missing number.
    for (const char* name : {"local_stdev", "local_baseline"}) {
        const Column& column = rate.column(name);
        if (column.type() == ColumnType::Text || column.is_null(*row))
            return Fail::failure(std::string("no number in \"") + name + "\" for event " +
                                 std::to_string(id));
        (std::string_view(name) == "local_stdev" ? info.local_stdev : info.local_baseline) =
            column.as_double(*row);
    }

    // The list is ";"-joined; one time alone reads as a number, none as null.
    const Column& crossings = rate.column("intra_crossing_times_us");
    std::vector<double> times;
    if (!crossings.is_null(*row)) {
        if (crossings.type() != ColumnType::Text) {
            times.push_back(crossings.as_double(*row));
        } else {
            const std::string_view text = crossings.text_at(*row);
            // A cell of blanks counts as no crossings; without this test it would reach
            // parse_double as an empty piece.
            if (!trim(text).empty()) {
                std::size_t start = 0;
                while (true) {
                    // After the last semicolon find returns npos, which min turns into the end of
                    // the text, and that also ends the loop. "10; 20;35;50" gives 10, 20, 35 and
                    // 50, the blank being trimmed.
                    const std::size_t end = std::min(text.find(';', start), text.size());
                    const std::optional<double> value =
                        parse_double(trim(std::string_view(text).substr(start, end - start)));
                    if (!value)
                        return Fail::failure("crossing list \"" + std::string(text) +
                                             "\" does not parse");
                    times.push_back(*value);
                    if (end == text.size()) break;
                    start = end + 1;
                }
            }
        }
    }
    // Times pair up as start and end: 10, 20, 35, 50 become (10, 20) and (35, 50). A cell holding
    // one number alone is an odd count and fails too.
    if (times.size() % 2 != 0)
        return Fail::failure("crossing list of event " + std::to_string(id) +
                             " has an odd count of times");
    for (std::size_t i = 0; i + 1 < times.size(); i += 2)
        info.crossings_us.emplace_back(times[i], times[i + 1]);
    return info;
}

// A NaN first sample fails both comparisons and gives 0, as an empty trace does.
double event_sign(const EventTrace& trace) {
    if (trace.current.empty()) return 0.0;
    const double first = trace.current.front();
    return first > 0 ? 1.0 : (first < 0 ? -1.0 : 0.0);
}

// A choice other than "Gaussian" or "Baseline" keeps pA, with divisor 1 and offset 0, and sets no
// note.
EventNormalisation event_normalisation(const std::string& choice, double sign,
                                       const std::optional<EventRateInfo>& rate) {
    EventNormalisation norm{"Current (pA)", 1.0, 0.0, {}};
    if (choice != "Gaussian" && choice != "Baseline") return norm;
    if (!rate) {
        norm.fallback_note = choice + " normalisation needs the rate table; drawn in pA";
        return norm;
    }
    if (choice == "Gaussian") {
        norm.y_title = "Current (x Baseline SD)";
        norm.divisor = rate->local_stdev;
        // local_baseline is a magnitude, so the offset needs the trace's sign: at sign -1 and
        // baseline 100 it is -100, and a sample of -100 is drawn at 0.
        norm.offset = sign * rate->local_baseline;
    } else {
        // The offset stays 0 here, so a sample at the baseline is drawn at 1.
        norm.y_title = "Current (/ Baseline)";
        norm.divisor = rate->local_baseline;
    }
    return norm;
}

// open_pore is the baseline with the offset taken off but not yet divided: 0 for Gaussian at sign
// 1 or -1, the full baseline when the offset is 0. With baseline 100, deviation 2, threshold 5 and
// hysteresis 1, the levels are 90 and 92 in pA, -5 and -4 for Gaussian, 0.9 and 0.92 for Baseline.
ThresholdLevels threshold_levels(const EventRateInfo& rate, const EventNormalisation& norm,
                                 double sign, double intra_threshold, double intra_hysteresis) {
    const double open_pore = rate.local_baseline - sign * norm.offset;
    return {(open_pore - intra_threshold * rate.local_stdev) / norm.divisor,
            (open_pore - (intra_threshold - intra_hysteresis) * rate.local_stdev) / norm.divisor};
}

std::string event_samples_csv(const EventTrace& trace) {
    std::string out;
    // 26 characters hold a sign, 19 digits, the point, an exponent such as e+01 and the separator.
    // It is an estimate only; the string still grows if a value needs more.
    out.reserve(trace.size() * (trace.has_stepfit() ? 4 : 3) * 26);
    std::array<char, 64> buffer{};
    auto put = [&](double value) {
        // to_chars ignores the locale, so the decimal point cannot turn into a comma. It writes no
        // terminator; result.ptr marks the end.
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::scientific, 18);
        out.append(buffer.data(), result.ptr);
    };
    // time_us sets the row count, so the other series in use must be at least as long.
    for (std::size_t i = 0; i < trace.size(); ++i) {
        put(trace.time_us[i]);
        out += ',';
        put(trace.current[i]);
        out += ',';
        put(trace.cusum[i]);
        if (trace.has_stepfit()) {
            out += ',';
            put(trace.stepfit[i]);
        }
        out += '\n';
    }
    return out;
}

Status write_event_samples(const EventTrace& trace, const std::filesystem::path& path) {
    const std::string text = event_samples_csv(trace);
    // A short write makes the callback return false, which is how replace_file learns of the
    // failure.
    return replace_file(path, [&](std::FILE* file) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    });
}

// shown need not be among the ids. For rows 7, 3, 9 the id after 3 is 7, because the search starts
// at the first row and not at the shown one.
std::optional<std::int64_t> next_event_id(const std::vector<std::int64_t>& ids,
                                          std::int64_t shown) {
    for (std::int64_t id : ids)
        if (id > shown) return id;
    return std::nullopt;
}

// For rows 7, 3, 9 the id before 9 is 3, found from the back. Before 7 there is none, although 3
// is smaller, because 7 is the first row.
std::optional<std::int64_t> prev_event_id(const std::vector<std::int64_t>& ids,
                                          std::int64_t shown) {
    if (!ids.empty() && ids.front() == shown) return std::nullopt;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        if (*it < shown) return *it;
    return std::nullopt;
}

}  // namespace tessaline
