#include "core/analysis/AnalysisReport.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <system_error>
#include <variant>

#include "core/analysis/SubsetCaptureRate.h"
#include "core/common/Csv.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBDataManager.h"
#include "core/datastore/DBEventDataset.h"
#include "core/datastore/DBEventSubset.h"
#include "core/numerics/Statistics.h"

namespace fs = std::filesystem;

namespace tessaline {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Histograms of a report stay readable on a page; the bin rule alone can ask for thousands.
constexpr std::int64_t MAX_BINS = 120;
// Also the count used when the bin rule throws.
constexpr std::int64_t MIN_BINS = 5;
// Events-over-time bins across the recorded span: about ten events per bin, so the rate per bin
// is not dominated by counting noise, within readable limits.
constexpr std::int64_t EVENTS_PER_TIME_BIN = 10;
constexpr std::int64_t MIN_TIME_BINS = 5;
constexpr std::int64_t MAX_TIME_BINS = 100;
// Envelope resolution of the recording overview: about one column per screen pixel of a figure.
constexpr std::size_t OVERVIEW_COLUMNS = 2400;

// A missing column gives an empty vector, not an error. Callers that index several columns
// together must therefore make sure the columns exist, by a check or by naming them in the query.
std::vector<double> column_values(const Table& table, std::string_view name) {
    std::vector<double> out;
    if (!table.has_column(name)) return out;
    const Column& column = table.column(name);
    out.resize(column.size());
    for (std::size_t row = 0; row < column.size(); ++row) out[row] = column.as_double(row);
    return out;
}

// A value that is a whole number an int64 holds exactly; anything else (NaN, 1e300, 2.5) has
// no integer reading.
std::optional<std::int64_t> exact_int64(double v) {
    // 2^63 itself is out of range; every double below it in magnitude converts exactly.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(v) || std::trunc(v) != v || v >= limit || v < -limit) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

std::vector<double> finite_only(const std::vector<double>& values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (double v : values)
        if (std::isfinite(v)) out.push_back(v);
    return out;
}

// Equal bins over the finite values, their count by the program's bin rule within page limits.
std::optional<Histogram1D> page_histogram(const std::vector<double>& values) {
    const auto finite = finite_only(values);
    if (finite.empty()) return std::nullopt;
    std::int64_t bins = MIN_BINS;
    try {
        const BinSpec binning = get_bin_count(finite);
        if (const auto* count = std::get_if<std::int64_t>(&binning)) {
            bins = *count;
        } else {
            bins = static_cast<std::int64_t>(std::get<std::vector<double>>(binning).size()) - 1;
        }
    } catch (const std::exception&) {
        bins = MIN_BINS;
    }
    bins = std::clamp(bins, MIN_BINS, MAX_BINS);
    return histogram(finite, bins);
}

void add_note(AnalysisReport& report, std::string section, std::string text) {
    report.notes.emplace_back(std::move(section), std::move(text));
}

// Treats a missing file, an unreadable one and one without rows alike: one note under the section
// and an empty result. Callers can then simply return without adding a note. The text in what is
// set into the middle of a sentence.
std::optional<Table> read_optional_csv(AnalysisReport& report, const fs::path& path,
                                       const std::string& section, const std::string& what,
                                       const CsvReadOptions& options = {}) {
    std::error_code ec;
    const std::string name = path.filename().string();
    if (!fs::is_regular_file(path, ec)) {
        add_note(report, section,
                 name + " is missing from the analysis folder, so " + what + " cannot be shown.");
        return std::nullopt;
    }
    auto table = read_csv_file(path, options);
    if (!table) {
        add_note(
            report, section,
            name + " could not be read (" + table.error() + "), so " + what + " cannot be shown.");
        return std::nullopt;
    }
    if (table->row_count() == 0) {
        add_note(report, section, name + " holds no rows, so " + what + " cannot be shown.");
        return std::nullopt;
    }
    return table.take();
}

void read_provenance(AnalysisReport& report) {
    const auto path = report.analysis_dir / "provenance.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        add_note(report, "provenance",
                 "provenance.json is missing from the analysis folder (a run made before runs "
                 "recorded how they were made), so its inputs and settings cannot be listed.");
        return;
    }
    const auto parsed = nlohmann::ordered_json::parse(in, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        add_note(report, "provenance", "provenance.json is not a JSON object, so it is not shown.");
        return;
    }
    report.provenance = parsed.dump();
}

// Must run before read_timing, which takes the run length from seconds_processed. Without
// summary.txt the numbers stay unset, and the report goes on with just a note.
void read_settings(AnalysisReport& report) {
    auto entries = read_summary_entries(report.analysis_dir / "summary.txt");
    if (!entries) {
        add_note(report, "settings",
                 "summary.txt is missing from the analysis folder, so the run's settings cannot "
                 "be listed.");
        return;
    }
    report.settings = entries.take();
    report.threshold_sigma = summary_number(report.settings, "threshold");
    report.hysteresis_sigma = summary_number(report.settings, "hysteresis");
    report.sampling_rate_hz = summary_number(report.settings, "sampling_rate_hz");
    report.seconds_processed = summary_number(report.settings, "seconds_processed");
}

void read_events(AnalysisReport& report, DBEventDataset& dataset) {
    const Table counts = dataset.query_db_via_sql(
        "SELECT type, COUNT(*) AS n FROM events GROUP BY type ORDER BY type");
    const auto types = column_values(counts, "type");
    const auto ns = column_values(counts, "n");
    for (std::size_t i = 0; i < types.size(); ++i) {
        // An event without a type is counted as rejected under type -1.
        const auto type = exact_int64(types[i]).value_or(-1);
        const auto n = exact_int64(ns[i]).value_or(0);
        report.type_counts.push_back({type, n});
        report.events_total += n;
        (is_accepted_event_type(type) ? report.events_accepted : report.events_rejected) += n;
    }

    const Table accepted = dataset.query_db_via_sql(
        "SELECT id, type, duration_us, average_blockage_pA FROM events "
        "WHERE type IN (0, 1) ORDER BY id");
    const auto ids = column_values(accepted, "id");
    const auto accepted_types = column_values(accepted, "type");
    const auto dwell = column_values(accepted, "duration_us");
    const auto blockage = column_values(accepted, "average_blockage_pA");
    // An event whose id is not an integer has no trace file name; it is left out of the
    // accepted lists (its type still counts above).
    std::size_t unnamed = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto id = exact_int64(ids[i]);
        const auto type = exact_int64(accepted_types[i]);
        if (!id || !type) {
            ++unnamed;
            continue;
        }
        report.accepted_id.push_back(*id);
        report.accepted_type.push_back(*type);
        report.dwell_us.push_back(dwell[i]);
        report.blockage_pA.push_back(blockage[i]);
    }
    if (unnamed > 0) {
        add_note(report, "events",
                 std::to_string(unnamed) +
                     " accepted event(s) have an id that is not an integer and are left out of "
                     "the dwell time, blockage and example figures.");
    }
    // Inner levels only: the first and last level of each event are its baselines.
    const Table levels = dataset.query_db_via_sql(
        "SELECT level_current_pA FROM ("
        " SELECT s.level_current_pA,"
        " ROW_NUMBER() OVER (PARTITION BY s.id ORDER BY s.idx) AS k,"
        " COUNT(*) OVER (PARTITION BY s.id) AS n"
        " FROM sublevels AS s JOIN events AS e ON e.id = s.id WHERE e.type IN (0, 1))"
        " WHERE k > 1 AND k < n");
    report.level_current_pA = finite_only(column_values(levels, "level_current_pA"));

    report.dwell = summarise(report.dwell_us);
    report.blockage = summarise(report.blockage_pA);
    report.level_current = summarise(report.level_current_pA);
    report.level_histogram = page_histogram(report.level_current_pA);

    std::vector<double> log_dwell;
    for (double d : report.dwell_us)
        if (d > 0.0 && std::isfinite(d)) log_dwell.push_back(std::log10(d));
    if (auto h = page_histogram(log_dwell)) {
        for (double& edge : h->edges) edge = std::pow(10.0, edge);
        report.dwell_histogram = std::move(h);
    }
    if (report.events_accepted == 0) {
        add_note(report, "events",
                 "The analysis holds no accepted event (type 0 or 1), so there is no dwell time, "
                 "blockage or level current to plot.");
    }

    const Table spans =
        dataset.query_db_via_sql("SELECT start_time_s, duration_us, type FROM events ORDER BY id");
    const auto starts = column_values(spans, "start_time_s");
    const auto durations = column_values(spans, "duration_us");
    const auto span_types = column_values(spans, "type");
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (!std::isfinite(starts[i])) continue;
        report.span_start_s.push_back(starts[i]);
        report.span_end_s.push_back(starts[i] +
                                    (std::isfinite(durations[i]) ? durations[i] * 1e-6 : 0.0));
        report.span_type.push_back(exact_int64(span_types[i]).value_or(-1));
    }
}

void fit_rate(AnalysisReport& report, DBEventDataset& dataset) {
    // As the Capture Rate tab fits it by default: every event of "Full Dataset".
    const auto full = dataset.get_subset(FULL_DATASET_NAME);
    if (!full) {
        add_note(report, "capture_rate", "The capture rate could not be fitted: no Full Dataset.");
        return;
    }
    auto fit = subset_capture_rate(*full, std::nullopt);
    if (!fit) {
        add_note(report, "capture_rate", "The capture rate could not be fitted: " + fit.error());
        return;
    }
    const Table counted = full->query_db_via_sql(
        "SELECT COUNT(start_time_s) AS n FROM events WHERE start_time_s IS NOT NULL");
    const auto n = column_values(counted, "n");
    CaptureRateSection section;
    section.events = n.empty() ? 0 : exact_int64(n.front()).value_or(0);
    section.fit = fit.take();
    auto mle = subset_capture_rate_mle(*full, std::nullopt);
    if (mle)
        section.mle = mle.take();
    else
        add_note(report, "capture_rate_mle",
                 "The maximum-likelihood capture rate could not be estimated: " + mle.error());
    // The fit's bins are equal; rebuild their edges from the centres.
    const auto& centres = section.fit.bin_centres;
    if (centres.size() >= 2) {
        const double width =
            (centres.back() - centres.front()) / static_cast<double>(centres.size() - 1);
        for (double c : centres) section.edges.push_back(c - width / 2.0);
        section.edges.push_back(centres.back() + width / 2.0);
    } else if (centres.size() == 1) {
        section.edges = {centres[0] - 0.5, centres[0] + 0.5};
    }
    report.capture_rate = std::move(section);
}

void read_baseline(AnalysisReport& report) {
    auto table = read_optional_csv(report, report.analysis_dir / "baseline.csv", "baseline",
                                   "the baseline and its noise over time");
    if (!table) return;
    if (!table->has_column("time_s") || !table->has_column("baseline_pA") ||
        !table->has_column("stdev_pA")) {
        add_note(report, "baseline",
                 "baseline.csv lacks one of the columns time_s, baseline_pA, stdev_pA, so the "
                 "baseline over time cannot be shown.");
        return;
    }
    BaselineSection section;
    section.time_s = column_values(*table, "time_s");
    section.baseline_pA = column_values(*table, "baseline_pA");
    section.stdev_pA = column_values(*table, "stdev_pA");
    section.blocks = static_cast<std::int64_t>(section.time_s.size());
    std::vector<double> live_baseline, live_stdev;
    // A block counts as dead when its baseline or its deviation is not finite. Such rows stay in
    // the three series and in blocks, and are left out of the summaries only: 100 rows with 3 dead
    // ones give summaries over 97.
    for (std::size_t i = 0; i < section.time_s.size(); ++i) {
        if (!std::isfinite(section.baseline_pA[i]) || !std::isfinite(section.stdev_pA[i])) {
            ++section.dead_blocks;
            continue;
        }
        live_baseline.push_back(section.baseline_pA[i]);
        live_stdev.push_back(section.stdev_pA[i]);
    }
    section.baseline = summarise(live_baseline);
    section.stdev = summarise(live_stdev);
    report.baseline = std::move(section);
}

void read_timing(AnalysisReport& report) {
    CsvReadOptions options;
    options.text_columns = {"intra_crossing_times_us"};
    auto table =
        read_optional_csv(report, report.analysis_dir / "rate.csv", "timing",
                          "the events over time and the local baseline at each event", options);
    if (!table) return;
    for (const char* name :
         {"type", "start_time_s", "end_time_s", "local_baseline", "local_stdev"}) {
        if (!table->has_column(name)) {
            add_note(report, "timing",
                     std::string("rate.csv has no column ") + name +
                         ", so the events over time cannot be shown.");
            return;
        }
    }
    EventTimingSection section;
    const auto types = column_values(*table, "type");
    const auto starts = column_values(*table, "start_time_s");
    const auto ends = column_values(*table, "end_time_s");
    const auto baselines = column_values(*table, "local_baseline");
    const auto stdevs = column_values(*table, "local_stdev");
    double last_time = 0.0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (!std::isfinite(starts[i])) continue;
        section.start_s.push_back(starts[i]);
        section.end_s.push_back(std::isfinite(ends[i]) ? ends[i] : starts[i]);
        section.type.push_back(exact_int64(types[i]).value_or(-1));
        section.local_baseline_pA.push_back(baselines[i]);
        section.local_stdev_pA.push_back(stdevs[i]);
        last_time = std::max(last_time, section.end_s.back());
    }
    if (section.start_s.empty()) {
        add_note(report, "timing", "rate.csv holds no event with a start time.");
        return;
    }
    double span = report.seconds_processed.value_or(0.0);
    if (!(span > 0.0) || span < last_time) span = last_time;
    if (span > 0.0) {
        const std::int64_t bins = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(section.start_s.size()) / EVENTS_PER_TIME_BIN, MIN_TIME_BINS,
            MAX_TIME_BINS);
        const double width = span / static_cast<double>(bins);
        section.bin_edges_s.resize(static_cast<std::size_t>(bins) + 1);
        for (std::int64_t b = 0; b <= bins; ++b)
            section.bin_edges_s[static_cast<std::size_t>(b)] = static_cast<double>(b) * width;
        section.accepted_per_s.assign(static_cast<std::size_t>(bins), 0.0);
        section.rejected_per_s.assign(static_cast<std::size_t>(bins), 0.0);
        for (std::size_t i = 0; i < section.start_s.size(); ++i) {
            const auto bin = std::clamp<std::int64_t>(
                static_cast<std::int64_t>(section.start_s[i] / width), 0, bins - 1);
            auto& target = is_accepted_event_type(section.type[i]) ? section.accepted_per_s
                                                                   : section.rejected_per_s;
            target[static_cast<std::size_t>(bin)] += 1.0 / width;
        }
    }
    std::vector<double> accepted_baseline, accepted_stdev;
    for (std::size_t i = 0; i < section.type.size(); ++i) {
        if (!is_accepted_event_type(section.type[i])) continue;
        accepted_baseline.push_back(section.local_baseline_pA[i]);
        accepted_stdev.push_back(section.local_stdev_pA[i]);
    }
    section.local_baseline = summarise(accepted_baseline);
    section.local_stdev = summarise(accepted_stdev);

    // rate.csv holds the exact event ends; prefer them for shading the recording.
    report.span_start_s = section.start_s;
    report.span_end_s = section.end_s;
    report.span_type = section.type;
    report.timing = std::move(section);
}

// Evenly spread over the accepted events, with step-fitted ones shown when there are any.
std::vector<std::size_t> pick_examples(const AnalysisReport& report, std::size_t wanted) {
    std::vector<std::size_t> cusum, step;
    for (std::size_t i = 0; i < report.accepted_type.size(); ++i)
        (report.accepted_type[i] == 1 ? step : cusum).push_back(i);
    // Cuts the list into n equal stretches and takes the middle of each. Three picks out of ten
    // give positions 10/6, 30/6 and 50/6, that is 1, 5 and 8. Because n is capped at the list's
    // size, no entry is picked twice.
    auto spread = [](const std::vector<std::size_t>& from, std::size_t n) {
        std::vector<std::size_t> out;
        if (n == 0 || from.empty()) return out;
        n = std::min(n, from.size());
        for (std::size_t k = 0; k < n; ++k)
            out.push_back(from[(2 * k + 1) * from.size() / (2 * n)]);
        return out;
    };
    // When both kinds exist, the step-fitted ones get at most a third of the places: 2 of 6. The
    // share never exceeds wanted, so the unsigned subtraction below cannot wrap around.
    const std::size_t step_share = std::min(step.size(), cusum.empty() ? wanted : wanted / 3);
    auto picked = spread(step, step_share);
    const auto rest = spread(cusum, wanted - picked.size());
    picked.insert(picked.end(), rest.begin(), rest.end());
    // Sorting the positions puts the two kinds back into one sequence by event id.
    std::sort(picked.begin(), picked.end());
    return picked;
}

void read_examples(AnalysisReport& report, DBEventDataset& dataset, std::size_t wanted) {
    const fs::path events_dir = report.analysis_dir / "events";
    std::error_code ec;
    if (!fs::is_directory(events_dir, ec)) {
        add_note(report, "examples",
                 "The folder events/ is missing from the analysis folder, so no example event "
                 "can be shown.");
        return;
    }
    if (report.accepted_id.empty()) {
        add_note(report, "examples", "There is no accepted event to show.");
        return;
    }
    const Table levels = dataset.query_db_via_sql(
        "SELECT id, n_levels FROM events WHERE type IN (0, 1) ORDER BY id");
    const auto level_ids = column_values(levels, "id");
    const auto level_values = column_values(levels, "n_levels");
    std::map<std::int64_t, std::int64_t> level_counts;
    for (std::size_t i = 0; i < level_ids.size(); ++i) {
        if (const auto id = exact_int64(level_ids[i]))
            level_counts[*id] = exact_int64(level_values[i]).value_or(0);
    }
    std::size_t unreadable = 0;
    for (std::size_t index : pick_examples(report, wanted)) {
        auto trace =
            read_event_trace(events_dir, report.accepted_id[index], report.accepted_type[index]);
        if (!trace) {
            ++unreadable;
            continue;
        }
        ExampleEvent example;
        example.id = report.accepted_id[index];
        example.type = report.accepted_type[index];
        const auto levels_of = level_counts.find(example.id);
        example.n_levels = levels_of == level_counts.end() ? 0 : levels_of->second;
        example.duration_us = report.dwell_us[index];
        example.trace = trace.take();
        report.examples.push_back(std::move(example));
    }
    if (report.examples.empty()) {
        add_note(report, "examples",
                 "None of the chosen events has a readable trace file in events/.");
    } else if (unreadable > 0) {
        add_note(report, "examples",
                 std::to_string(unreadable) + " chosen event(s) had no readable trace file.");
    }
}

void read_recording(AnalysisReport& report, const RecordingRequest& recording) {
    // A detail window that holds a few events: about four mean delays, starting just before an
    // accepted event a tenth of the way in.
    double detail_start = 0.0, detail_length = 0.0;
    // Without an accepted event or a known span, start and length both stay 0 and are passed to
    // the overview like that.
    if (!report.accepted_id.empty() && !report.span_start_s.empty()) {
        const double first = report.span_start_s.front();
        const double last = report.span_start_s.back();
        // The average distance between neighbouring starts: 101 starts from 0 to 50 s give 50 /
        // 100 = 0.5 s. A single start has no neighbour, so 0.01 s is assumed.
        const double mean_delay =
            report.span_start_s.size() > 1
                ? (last - first) / static_cast<double>(report.span_start_s.size() - 1)
                : 0.01;
        const double dwell_s =
            (std::isfinite(report.dwell.median) ? report.dwell.median : 100.0) * 1e-6;
        detail_length = std::clamp(4.0 * mean_delay, 20.0 * dwell_s, 1.0);
        detail_length = std::max(detail_length, 1e-3);
        // With 200 spans the search begins at index 20 and moves forward to the next accepted
        // event. If it reaches the end without finding one, the first span is taken.
        std::size_t pick = report.span_start_s.size() / 10;
        while (pick < report.span_type.size() && !is_accepted_event_type(report.span_type[pick]))
            ++pick;
        if (pick >= report.span_start_s.size()) pick = 0;
        // The event is placed 15 percent into the window, so some trace before it is visible: a
        // 0.04 s window starts 0.006 s early. The start is held at 0 or later.
        detail_start = std::max(0.0, report.span_start_s[pick] - detail_length * 0.15);
    }
    auto overview =
        read_recording_overview(recording, OVERVIEW_COLUMNS, detail_start, detail_length);
    if (!overview) {
        add_note(report, "recording", "The recording could not be read: " + overview.error());
        return;
    }
    report.recording = overview.take();
}

}  // namespace

// Returns the first note of the section, or null when it has none. The pointer refers to the
// report's own storage, so it is valid only while the report lives and its notes are not changed.
const std::string* AnalysisReport::note(std::string_view section) const {
    for (const auto& [key, text] : notes)
        if (key == section) return &text;
    return nullptr;
}

// Works on its own copy and drops non-finite values first, so n is the number of values used, not
// the number passed in. With nothing left, n is 0 and every statistic is NaN; read_recording tests
// the median for exactly that case.
ColumnSummary summarise(std::vector<double> values) {
    ColumnSummary s;
    values = finite_only(values);
    s.n = static_cast<std::int64_t>(values.size());
    if (values.empty()) {
        s.mean = s.median = s.p10 = s.p90 = s.min = s.max = NaN;
        return s;
    }
    s.mean =
        std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    s.median = median(values);
    s.p10 = percentile(values, 10.0);
    s.p90 = percentile(values, 90.0);
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    s.min = *lo;
    s.max = *hi;
    return s;
}

Result<AnalysisReport> build_analysis_report(const ReportRequest& request) {
    using R = Result<AnalysisReport>;
    AnalysisReport report;
    report.analysis_dir = request.analysis_dir;

    if (Status complete = check_analysis_complete(request.analysis_dir); !complete)
        return R::failure(complete.message());
    DBDataManager manager(request.logger);
    auto loaded = load_analysis_dataset(request.analysis_dir, manager, request.logger);
    if (!loaded) return R::failure(loaded.error());
    std::shared_ptr<DBEventDataset> dataset = loaded.take();
    // Columns left empty or cells that are not numbers change what every section shows.
    for (const std::string& warning : dataset->load_warnings()) add_note(report, "events", warning);
    try {
        read_settings(report);
        read_provenance(report);
        read_events(report, *dataset);
        fit_rate(report, *dataset);
        read_baseline(report);
        read_timing(report);
        read_examples(report, *dataset, request.example_count);
    } catch (const std::exception& e) {
        dataset->release_db();
        return R::failure(std::string("the event table could not be queried: ") + e.what());
    }
    dataset->release_db();
    if (request.recording) read_recording(report, *request.recording);
    return report;
}

}  // namespace tessaline
