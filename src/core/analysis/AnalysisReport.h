#pragma once
// Everything a report of one analysis folder shows, computed without pixels: the run's settings,
// event counts by type, the capture-rate fit, baseline over time, the accepted events' dwell
// times, blockages and level currents with their histograms, example event traces and, when a
// recording is given, an overview of its trace. The GUI side draws it; ReportDocument writes
// the page and summary.json from it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analysis/EventTrace.h"
#include "core/analysis/RecordingOverview.h"
#include "core/analysis/SummaryFile.h"
#include "core/common/Logging.h"
#include "core/common/Result.h"
#include "core/numerics/CaptureRate.h"
#include "core/numerics/Histogram.h"

namespace tessaline {

struct ReportRequest {
    std::filesystem::path analysis_dir;
    LoggerPtr logger;  // the data store's; none: a FakeLog
    std::optional<RecordingRequest> recording;
    std::size_t example_count = 12;
};

struct TypeCount {
    std::int64_t type = 0;
    std::int64_t count = 0;
};

// Order statistics of one column; n = 0 leaves the rest NaN.
struct ColumnSummary {
    std::int64_t n = 0;
    double mean = 0.0, median = 0.0, p10 = 0.0, p90 = 0.0, min = 0.0, max = 0.0;
};

struct CaptureRateSection {
    std::int64_t events = 0;  // start times taken (all events, as the Capture Rate tab fits)
    CaptureRateFit fit;
    std::vector<double> edges;  // bin edges of fit.counts (log10 of delay in s)
    // The maximum-likelihood rate above the estimated dead time; absent when it has none.
    std::optional<CaptureRateMle> mle;
};

struct BaselineSection {
    std::vector<double> time_s, baseline_pA, stdev_pA;  // NaN for dead blocks
    std::int64_t blocks = 0, dead_blocks = 0;
    ColumnSummary baseline, stdev;  // over the live blocks
};

// From rate.csv: per event its start, end, local open-pore current and noise.
struct EventTimingSection {
    std::vector<double> start_s, end_s, local_baseline_pA, local_stdev_pA;
    std::vector<std::int64_t> type;
    // Events per second in equal time bins, accepted and rejected apart.
    std::vector<double> bin_edges_s, accepted_per_s, rejected_per_s;
    ColumnSummary local_baseline, local_stdev;
};

struct ExampleEvent {
    std::int64_t id = 0;
    std::int64_t type = 0;
    std::int64_t n_levels = 0;
    double duration_us = 0.0;
    EventTrace trace;
};

struct AnalysisReport {
    std::filesystem::path analysis_dir;
    std::vector<SummaryEntry> settings;  // summary.txt; empty with a note when missing
    // provenance.json of the run, as JSON text; empty with a note when missing or unreadable.
    std::string provenance;
    std::optional<double> threshold_sigma, hysteresis_sigma, sampling_rate_hz, seconds_processed;

    std::int64_t events_total = 0, events_accepted = 0, events_rejected = 0;
    std::vector<TypeCount> type_counts;  // ascending type, only types that occur

    // Accepted events (types 0 and 1), in id order.
    std::vector<std::int64_t> accepted_id, accepted_type;
    std::vector<double> dwell_us, blockage_pA;
    std::vector<double> level_current_pA;  // inner levels of accepted events
    ColumnSummary dwell, blockage, level_current;
    std::optional<Histogram1D> level_histogram;
    std::optional<Histogram1D> dwell_histogram;  // edges in us, equal in log10

    std::optional<CaptureRateSection> capture_rate;
    std::optional<BaselineSection> baseline;
    std::optional<EventTimingSection> timing;
    std::vector<ExampleEvent> examples;
    std::optional<RecordingOverview> recording;
    // Event spans (s) for shading the recording: rate.csv when present, else events.csv.
    std::vector<double> span_start_s, span_end_s;
    std::vector<std::int64_t> span_type;

    // Why a section is absent, keyed by section: "settings", "provenance", "capture_rate",
    // "capture_rate_mle" (the maximum-likelihood rate within that section), "baseline",
    // "timing", "examples", "recording", "events" (accepted-event plots).
    std::vector<std::pair<std::string, std::string>> notes;
    const std::string* note(std::string_view section) const;
};

// Reads the folder (events.csv through the event data store) and computes the report. A missing
// or empty events.csv, or one the data store refuses, is the one failure; every optional file
// that is missing or unreadable leaves its section out with a note.
Result<AnalysisReport> build_analysis_report(const ReportRequest& request);

ColumnSummary summarise(std::vector<double> values);

}  // namespace tessaline
