#pragma once
// Levenberg-Marquardt least squares with an analytic Jacobian, for the small curve fits of the
// baseline and capture-rate analyses. Internal to the numerics library. The detection library
// keeps its own allocation-free, bounded LM for its per-event and per-block fits
// (cusum/LevelFit.cpp), which run millions of times where these run once per window.
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

struct LeastSquaresProblem {
    std::size_t residual_count = 0;
    // residuals[i] = model(x_i; p) - y_i
    std::function<void(std::span<const double> p, std::span<double> residuals)> residuals;
    // jacobian[j * residual_count + i] = d residual_i / d p_j (column-major)
    std::function<void(std::span<const double> p, std::span<double> jacobian)> jacobian;
};

struct LeastSquaresFit {
    std::vector<double> parameters;
    // (J^T J)^-1 at the solution, row-major, unscaled; empty when J^T J is singular.
    std::vector<double> inverse_normal_matrix;
    double sum_of_squares = 0.0;
    int evaluations = 0;
    // Success when converged, else why it stopped.
    Status converged = Status::failure("not run");
};

// Converged means one of the relative-reduction, relative-error or orthogonality tests passed.
LeastSquaresFit levenberg_marquardt(const LeastSquaresProblem& problem, std::vector<double> start,
                                    int max_evaluations);

}  // namespace tessaline
