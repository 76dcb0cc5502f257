#pragma once
// A rectangular pulse seen through a recording's filters: the model the detection library fits
// to events too short to reach their depth under a low-pass (a pulse of depth and dwell through
// the recording's own causal Bessel, then the active zero-phase filters). Evaluated here so what
// is drawn over an event is the curve its fitted numbers stand for.
#include <span>
#include <utility>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

// Frequency of -3 dB of the order-n Bessel prototype relative to its design frequency
// (0.66038 for 4 poles); order 1..20.
double bessel_3db_ratio(int order);

struct FilterChain {
    double sampling_rate_hz = 0.0;
    // The recording's own Bessel low-pass, named by its -3 dB frequency; 0 Hz: not known.
    int recording_poles = 4;
    double recording_hz = 0.0;
    // The active zero-phase filters (order, design cutoff in Hz), in the order they ran.
    std::vector<std::pair<int, double>> zero_phase;
};

// The chain's response to a unit step at t = 0 (t in samples), tabulated 16 times finer than
// the sampling while the table stays small; 0 before, 1 after. Without a filter: an RC rise of
// half a sample, which stands for the sampling itself.
struct StepResponseTable {
    std::vector<double> h;  // h[k] = H(first + k * step)
    double first = 0.0, step = 1.0;
    double at(double t) const;
    double rise_10_90() const;  // samples
};

// Fails on a sampling rate that is not positive and finite or a filter order outside 1..10; a
// cutoff at or above half the rate leaves its filter out, as the detection library does.
Result<StepResponseTable> filter_step_response(const FilterChain& chain);

// base + delta * (H(t - start) - H(t - end)) at each t (samples).
std::vector<double> filtered_pulse(const StepResponseTable& response, double base, double delta,
                                   double start, double end, std::span<const double> t);

// Where a pulse of this base, delta and width (samples) lies on the samples v at times t: the
// start of least squares, searched on the table's fine grid over every start that overlaps t.
double best_pulse_start(const StepResponseTable& response, double base, double delta, double width,
                        std::span<const double> t, std::span<const double> v);

}  // namespace tessaline
