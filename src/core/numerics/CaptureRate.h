#pragma once
// Capture-rate fit: exponential model of inter-event delays, fitted to the histogram of their
// base-10 logarithms.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

// f(u; r, A) = A exp(-r 10^u) 10^u ln 10: the density of log10(t) for t ~ Exp(r), up to A.
double log_exp_pdf(double u, double rate, double amplitude);
std::vector<double> log_exp_pdf(std::span<const double> u, double rate, double amplitude);

struct CaptureRateFit {
    std::vector<double> bin_centres;  // log10 of delay in s
    std::vector<double> counts;
    double rate_hz = 0.0;
    double halfwidth_hz = 0.0;  // 95 % confidence half-width of the rate; inf if bins <= 2
    double amplitude = 0.0;
};

// start_times_s sorted ascending. Delays of 0 (equal start times) are dropped. bins absent uses
// get_bin_count of the log delays; otherwise that many equal bins over their range.
// Fails (clear message) with fewer than two distinct start times, bins < 1, fewer than two
// bins, non-finite or unsorted times, a fit that does not converge, a fitted rate that is not
// positive, and a fitted curve that carries none of the counts (the fit never left its start).
Result<CaptureRateFit> fit_capture_rate(std::span<const double> start_times_s,
                                        std::optional<std::int64_t> bins = std::nullopt);

// Maximum-likelihood capture rate. Detection cannot resolve delays shorter than its dead time
// (the shortest spacing of two events it keeps apart), so the delays are modelled as that dead
// time plus an exponential: d = t0 + Exp(r). Delays shorter than t0 are left out; by the
// exponential's lack of memory, those above it still follow Exp(r) after the shift.
struct CaptureRateMle {
    double rate_hz = 0.0;   // n / sum(d - t0)
    double lower_hz = 0.0;  // exact 95 % interval from 2 r sum(d - t0) ~ chi-square
    double upper_hz = 0.0;
    double dead_time_s = 0.0;
    bool dead_time_estimated = true;  // the likelihood's own estimate: the shortest spacing
    // The dead time counts from the end of the previous event (durations were given): the
    // pore is busy during an event, so each delay's dead time is that event's duration plus
    // dead_time_s.
    bool after_event_end = false;
    std::int64_t delays_used = 0;
    std::int64_t delays_left_out = 0;  // shorter than the dead time, or inside the last event
    // The start-to-start dead times of the delays used, for drawing: dead_time_s alone, or
    // (after_event_end) up to 1000 evenly through the order of duration + dead_time_s.
    std::vector<double> curve_dead_times_s;
};

// start_times_s sorted ascending; zero delays are dropped as in fit_capture_rate. dead_time_s
// absent: estimated as the shortest delay, and the interval has one degree of freedom less
// (2 r sum ~ chi-square with 2(n - 1)); given: delays below it are left out (2n degrees).
// durations_s (empty, or one per start time in the same order), used when the dead time is
// estimated: delays are measured from the previous event's end instead, and the dead time is
// the shortest such gap (events overlapping the previous one are left out).
// Fails (clear message) on non-finite or unsorted times, durations that are not finite, not at
// least 0 or not one per start time, a dead time that is negative or not finite, fewer than
// two delays (estimated) or no delay at or above the dead time (given), and delays that all
// equal the dead time (no spread to measure a rate from).
Result<CaptureRateMle> capture_rate_mle(std::span<const double> start_times_s,
                                        std::optional<double> dead_time_s = std::nullopt,
                                        std::span<const double> durations_s = {});

// Events' (start time, duration) in seconds, in any order, sorted by start time; durations
// stay empty unless every event has a finite one of at least 0.
struct EventTimes {
    std::vector<double> start_s, duration_s;
};
EventTimes sorted_event_times(std::vector<std::pair<double, double>> events);

// Density of log10(d) for d = t0 + Exp(r), times amplitude (0 below the dead time); with
// amplitude = delays used x bin width it is compared with histogram counts of log10 delays.
double shifted_log_exp_pdf(double u, double rate, double dead_time, double amplitude);
// The fit's expected counts per bin of width bin_width (log10 s) of start-to-start delays at
// each u: the mean of shifted_log_exp_pdf over mle.curve_dead_times_s.
std::vector<double> capture_rate_mle_curve(std::span<const double> u, const CaptureRateMle& mle,
                                           double bin_width);

// Legend of the maximum-likelihood curve:
// "{subset} ML: {rate:.3g} Hz (95 %: {lower:.3g}–{upper:.3g}), dead time {t0} ms[ after each
// event][ (estimated)]".
std::string capture_rate_mle_legend(std::string_view subset, const CaptureRateMle& mle);

// Legend of the fitted curve: "{subset} Fit: {rate:.3g} ± {halfwidth:.1g} Hz" in the general
// number format (exponent below 1e-4 or at the precision, trailing zeros removed).
std::string capture_rate_legend(std::string_view subset, double rate_hz, double halfwidth_hz);

}  // namespace tessaline
