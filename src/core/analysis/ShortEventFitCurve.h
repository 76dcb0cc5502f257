#pragma once
// The short-event fit of one event as the Event Viewer draws it: the five columns the detection
// library writes for an event it fitted with a filtered rectangular pulse, the filters of the run
// (summary.txt, and the recording's own low-pass from provenance.json), and the curve over the
// event's trace with its legend line.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Result.h"
#include "core/numerics/PulseResponse.h"

namespace tessaline {

class Table;
struct EventTrace;

// Columns of events.csv, in the order the library writes them.
inline constexpr const char* SHORT_FIT_COLUMNS[] = {"short_fit_depth_pA", "short_fit_depth_sd_pA",
                                                    "short_fit_dwell_us", "short_fit_dwell_sd_us",
                                                    "short_fit_rise_us"};

struct ShortFitValues {
    double depth_pA = 0.0, depth_sd_pA = 0.0;
    double dwell_us = 0.0, dwell_sd_us = 0.0;
    double rise_us = 0.0;
};

// The first row's fit; absent when a column is missing or the event has none (the library
// writes 0, an older table leaves the cells empty or NaN).
std::optional<ShortFitValues> short_fit_of(const Table& row);

// The filters the run's detection used: data and event filters and the sampling rate from
// summary.txt, the recording's low-pass from the settings provenance.json keeps. Missing
// entries leave their filter out; a missing summary leaves the rate 0.
FilterChain analysis_filter_chain(const std::filesystem::path& analysis_folder);

// "Short-event fit: 94.6 ± 10.6 pA, 5.5 ± 0.4 us"
std::string short_fit_legend(const ShortFitValues& fit);

struct ShortFitCurve {
    std::vector<double> time_us;
    std::vector<double> current;  // pA, as the trace's file holds the current
};

// The pulse of the fit's depth and dwell through the chain, with the event's baseline (the
// first level of its CUSUM fit), in the event's direction and placed where it fits the trace
// best, at the trace's times and at 8 points a sample in between. A chain without a sampling
// rate takes the trace's. Fails on a trace of fewer than two samples or a chain no filter can be.
Result<ShortFitCurve> short_fit_curve(const EventTrace& trace, const ShortFitValues& fit,
                                      FilterChain chain);

}  // namespace tessaline
