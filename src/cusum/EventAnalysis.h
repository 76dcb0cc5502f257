#pragma once
// Fits one closed event and computes every output column of it.
#include <cstdint>
#include <string>
#include <vector>

#include "cusum/LevelFit.h"

namespace tessaline::cusum {

// What detection knows about an event: crossings s, e and segment [a, b) in global samples.
struct DetectedEvent {
    std::int64_t a = 0, b = 0, s = 0, e = 0;
    int count = 1;
    int forced_type = -1;          // 3 or 7 decided by detection, -1 when the checks decide
    double mu = 0.0, sigma = 1.0;  // the start block's baseline
};

struct EventSettings {
    double fs = 1.0;
    int direction = 1;  // d: +1 blockage, -1 enhancement
    double threshold = 0.0;
    double intra_threshold = 0.0, intra_hysteresis = 0.0;
    double delta = 0.0, elasticity = 0.0, min_step = 0.0;  // multiples of sigma_c
    std::int64_t min_points = 1;                           // Lm
    std::int64_t settle = 0;  // half-width of the active filters' step response, samples
    double stepfit_samples = 0.0, event_minpoints = 0.0, event_maxpoints = 0.0;
    double noise_gain = 1.0;  // sigma_c / sigma
    double tau0 = 0.5;        // step-fit start rise time in samples
    StepResponse response;    // the system's step response, for short events
    EdgeShape edge;           // how a level edge shows through the active filters
    // Autocorrelation sum of white noise through the active filters (1 with none).
    double noise_correlation = 1.0;
    bool manual_baseline = false;
    double baseline_min = 0.0, baseline_max = 0.0;
};

// What the event's trace file shows: per sample of [a, b) the time from the event start, v,
// the level trace and, for step fits, the model.
struct EventTrace {
    std::vector<double> v;            // filled by the caller, which owns the samples
    std::vector<std::int64_t> edges;  // level k covers [edges[k], edges[k + 1])
    std::vector<double> means;
    bool stepped = false;
    StepFit step;
    double span_lo = 0.0;  // i_s relative to a; times are (i - span_lo) us_per_sample
};

struct EventResult {
    int type = 0;
    double start_time_s = 0.0;
    std::string events_row_tail;  // events.csv columns from baseline_before_pA on
    double duration_us = 0.0;
    double local_baseline = 0.0, local_stdev = 0.0;
    std::string crossings;  // ';'-joined, may be empty
    EventTrace trace;
};

// v holds the fitting signal over [ev.a, ev.b). Fills everything of out but the ids, the
// event delay, which the writer knows, and trace.v.
void analyse_event(const DetectedEvent& ev, const std::vector<double>& v, const EventSettings& cfg,
                   EventResult& out);

}  // namespace tessaline::cusum
