#pragma once
// Open-pore baseline fit of a raw current window: histogram, peak search, Gaussian fit of the
// peak furthest from zero current. Samples that sit on a grid of converter codes are binned on
// whole codes, so no bin holds more codes than its neighbour.
#include <optional>
#include <span>
#include <string>

#include "core/common/Result.h"

namespace tessaline {

enum class BaselineFitError {
    None,
    NoPeak,        // no histogram peak met the limits: the "Fit Failed" case
    NoSamples,     // nothing to fit (no window held)
    BadSamples,    // NaN/inf samples, zero spread, or too many bins for the window
    NotConverged,  // Levenberg-Marquardt stopped without converging
};

// How the prominence limit is compared with histogram counts.
enum class BaselineProminenceRule {
    // Prominence of at least a fifth of the largest count (the default: counts against counts).
    FractionOfLargestCount,
    // Prominence of at least d = 1.4826 MAD, a current compared with counts. Kept to show why
    // it was replaced: on plain noise it passes count wiggles in the tails.
    RobustSigmaAsCounts,
};

struct BaselineFitOptions {
    BaselineProminenceRule prominence_rule = BaselineProminenceRule::FractionOfLargestCount;
    int max_evaluations = 800;  // model evaluations allowed to the least-squares fit
    // Current step between adjacent converter codes (pA), when the caller knows it (a raw
    // window's scale). Used when the samples lie on that grid; otherwise, and when absent, the
    // grid is found from the samples themselves (filtered windows have none).
    std::optional<double> code_step_pA;
};

struct BaselineFitResult {
    double mean_pA = 0.0;
    double stdev_pA = 0.0;  // always >= 0 (the model is even in the width)
    BaselineFitError error = BaselineFitError::None;  // the kind of a failure
    Status status = Status::success();                // why it failed, for logs

    bool ok() const { return error == BaselineFitError::None; }
    // What the peak search picked, for diagnostics.
    double peak_centre_pA = 0.0;
    double start_width_pA = 0.0;
    double code_step_pA = 0.0;  // the code grid binned on; 0 when the samples had none
    double bin_width_pA = 0.0;
};

// The step of the code grid the samples lie on (every sample an integer number of steps from
// the first), or absent when they lie on none. `hint` is tried first.
std::optional<double> find_code_step(std::span<const double> samples_pA,
                                     std::optional<double> hint = std::nullopt);

BaselineFitResult fit_baseline(std::span<const double> samples_pA,
                               const BaselineFitOptions& options = {});

}  // namespace tessaline
