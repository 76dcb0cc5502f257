#pragma once
// Level segmentation of one event segment v[0, n): CUSUM edges, trimmed level means, merging
// of levels closer than the minimum step, and the two-state step fit for short events.
// Indices are relative to the segment start.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/numerics/PulseResponse.h"

namespace tessaline::cusum {

struct Levels {
    std::vector<std::int64_t> edges;  // k + 1 entries, edges.front() = 0, edges.back() = n
    std::vector<double> means;        // k entries
};

// How levels are measured next to their edges. A level starts and ends inside the system's
// own step response: the active filters' (settle samples to within 1 % of the step, known from
// their design) and whatever shaped the recording (unknown; samples still more than 3 noise
// from the level are taken as transition).
struct LevelRule {
    std::int64_t min_points = 1;  // the shortest level, baselines included
    std::int64_t settle = 0;      // half-width of the active filters' step response
    double noise = 0.0;           // sigma of v; 0 turns the adaptive trim off
    // Autocorrelation sum of the noise (1: white): a mean of N filtered samples varies as one
    // of N / correlation independent ones.
    double correlation = 1.0;
};

// Two-sided CUSUM with an adaptive reference (delta, h in pA); every level, the first and the
// last included, is at least min_points long.
std::vector<std::int64_t> cusum_edges(const double* v, std::int64_t n, double delta, double h,
                                      std::int64_t min_points);
// Means of the kept samples of each level (see kept_range).
std::vector<double> level_means(const double* v, const std::vector<std::int64_t>& edges,
                                const LevelRule& rule);
// Removes transitions: inner levels whose mean lies strictly between their neighbours' and
// that are shorter than 2 Lm or whose samples drift from the level before toward the next. Each
// becomes one edge where a sharp step would leave the same area.
void remove_transitions(const double* v, Levels& levels, const LevelRule& rule);
// Removes, smallest first, edges between levels closer than min_step pA.
void merge_levels(const double* v, Levels& levels, double min_step, const LevelRule& rule);
// Samples of level j that level_means averages, [first, second): beside each inner edge
// max(floor(Lm/2), settle) samples are dropped, then any further samples that still lie more
// than 3 noise from the level; at most a quarter of the level goes on each side.
std::pair<std::int64_t, std::int64_t> kept_range(const double* v,
                                                 const std::vector<std::int64_t>& edges,
                                                 std::size_t j, const LevelRule& rule);

class BesselFilter;

// How a level edge shows in v: a one-pole RC rise (its time constant fitted per event: the
// recording's own shaping is unknown) seen through the active zero-phase filters, whose impulse
// response on the sampling grid is taps, taps[0] lying first samples from the edge.
struct EdgeShape {
    std::vector<double> taps{1.0};
    std::int64_t first = 0;
};
// The edge shape of the active data and event filters ({1} when both are off).
EdgeShape zero_phase_edge(const BesselFilter& data, const BesselFilter& event);

// Every sample of the event, transitions included, measured against one model: the levels'
// piecewise-constant current through the edge shape, edges at sub-sample times.
struct LevelRefit {
    bool valid = false;         // converged, edges inside their levels, residual below the levels'
    std::vector<double> means;  // k fitted levels
    std::vector<double> edges;  // k - 1 fitted inner edges, samples from the segment start
    double tau = 0.0;           // fitted RC time constant, samples
    double ssr = 0.0, ssr_levels = 0.0;  // residual sums of squares: the fit, the level trace
};
// Least squares in the k levels, the k - 1 inner edges and the RC time constant, started from
// levels (whose count stays) and tau0 samples. Each edge is fitted by the centre of its rise
// (edge + tau, where a sharp step would leave the same area), which stays between the middles
// of its two levels: so a wrong tau0 does not move the edges. Events of more than max_levels
// levels are not refitted.
LevelRefit refine_levels(const double* v, std::int64_t n, const Levels& levels,
                         const EdgeShape& shape, double tau0, std::size_t max_levels = 64);

struct StepResponse;

struct StepFit {
    bool valid = false;
    double base = 0.0, delta = 0.0, mu1 = 0.0, mu2 = 0.0, tau1 = 1.0, tau2 = 1.0;  // samples
    // A short-event pulse: the edges rise as this response (which outlives the fit) instead
    // of the two RC rises.
    const StepResponse* response = nullptr;
    double at(double t) const;
};

// direction = d * sgn (+1: events lower the current). start/end: threshold crossings
// relative to the segment; tau0: start value of both rise times in samples.
StepFit fit_step(const double* v, std::int64_t n, std::int64_t start, std::int64_t end,
                 int direction, double tau0);

// The system's response to a unit step at t = 0 (t in samples), tabulated finely: the
// recording's own low-pass (causal) followed by the active zero-phase filters.
struct StepResponse {
    std::vector<double> h;  // h[k] = H(first + k * step); 0 before, 1 after
    double first = 0.0, step = 1.0;
    double rise_10_90 = 0.0;  // samples
    // Samples of noise that act as one independent sample after this filtering: the sum of the
    // autocorrelation of white noise through it (1 without a filter).
    double noise_correlation = 1.0;
    double at(double t) const;
    double slope(double t) const;  // dH/dt
};
// An RC rise of time constant tau samples.
StepResponse rc_step_response(double tau);
// Frequency of -3 dB of the Bessel prototype of this order, relative to its design frequency:
// core's, which the viewer's drawn pulse uses too.
using tessaline::bessel_3db_ratio;
// record_order/record_cutoff: the recording's own Bessel low-pass with its -3 dB frequency in Hz
// (order 0: none); zero_phase:
// the (order, cutoff) of each active zero-phase Bessel filter; fs in Hz. Without any filter,
// an RC rise of half a sample stands for the sampling itself.
StepResponse system_step_response(int record_order, double record_cutoff,
                                  const std::vector<std::pair<int, double>>& zero_phase, double fs);

// A short event under a low-pass: a rectangular pulse of depth delta from mu1 to mu2 seen
// through the system's step response, so that an event of a few samples, which never reaches
// its depth, is measured by its shape and not by its deepest sample.
struct ShortEventFit {
    bool valid = false;
    double base = 0.0, delta = 0.0, mu1 = 0.0, mu2 = 0.0, tau = 1.0;  // samples; tau: for as_step
    // Standard errors of |delta| (pA) and of mu2 - mu1 (samples), from noise^2 (J^T J)^-1.
    double depth_sd = 0.0, dwell_sd = 0.0;
    StepFit as_step(const StepResponse& response) const;
};

// Least squares in base, delta, mu1 and mu2; noise is the sigma of v. tau (samples) is the
// rise the step-fit form of the result carries.
ShortEventFit fit_short_event(const double* v, std::int64_t n, std::int64_t start, std::int64_t end,
                              int direction, const StepResponse& response, double tau,
                              double noise);

}  // namespace tessaline::cusum
