#pragma once
// Capture-rate fit: exponential model of inter-event delays, fitted to the histogram of their
// base-10 logarithms.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// Legend of the fitted curve: "{subset} Fit: {rate:.3g} ± {halfwidth:.1g} Hz" in the general
// number format (exponent below 1e-4 or at the precision, trailing zeros removed).
std::string capture_rate_legend(std::string_view subset, double rate_hz, double halfwidth_hz);

}  // namespace tessaline
