#include "core/numerics/BaselineFit.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/numerics/Histogram.h"
#include "core/numerics/LeastSquares.h"
#include "core/numerics/PeakFinding.h"
#include "core/numerics/Statistics.h"

namespace tessaline {

namespace {

// Makes the median absolute deviation a consistent estimate of a normal sigma.
constexpr double MAD_TO_SIGMA = 1.4826;
// About 20 histogram bins per robust standard deviation.
constexpr double BINS_PER_SIGMA = 20.0;
// A window whose spread needs more bins than this is dominated by outliers; refuse it rather
// than allocate without bound.
constexpr double MAX_BINS = 1e7;

BaselineFitResult failure(BaselineFitError error, std::string message) {
    BaselineFitResult r;
    r.error = error;
    r.message = std::move(message);
    return r;
}

}  // namespace

BaselineFitResult fit_baseline(std::span<const double> samples_pA,
                               const BaselineFitOptions& options) {
    if (samples_pA.empty()) return failure(BaselineFitError::NoSamples, "no samples to fit");
    for (double v : samples_pA)
        if (!std::isfinite(v))
            return failure(BaselineFitError::BadSamples, "the window holds non-finite samples");

    const double d = median_abs_deviation(samples_pA) * MAD_TO_SIGMA;
    const auto [lo, hi] = std::minmax_element(samples_pA.begin(), samples_pA.end());
    if (!(d > 0.0))
        return failure(BaselineFitError::BadSamples,
                       "the median absolute deviation of the window is 0");
    const double bin_count = std::trunc(BINS_PER_SIGMA * (*hi - *lo) / d);
    if (bin_count < 1.0 || bin_count > MAX_BINS)
        return failure(BaselineFitError::BadSamples,
                       "the window's range needs " + std::to_string(bin_count) + " bins");

    const Histogram1D h = histogram(samples_pA, static_cast<std::int64_t>(bin_count));
    std::vector<double> centres;
    std::vector<double> counts;
    const std::vector<double> all_centres = h.centres();
    for (std::size_t i = 0; i < h.counts.size(); ++i)
        if (h.counts[i] != 0.0) {
            centres.push_back(all_centres[i]);
            counts.push_back(h.counts[i]);
        }
    if (counts.size() < 2) return failure(BaselineFitError::NoPeak, "no peak in the histogram");

    const double largest = *std::max_element(counts.begin(), counts.end());
    PeakCriteria criteria;
    criteria.height_min = largest / 5.0;
    criteria.prominence_min =
        options.prominence_rule == BaselineProminenceRule::FractionOfLargestCount ? largest / 5.0
                                                                                  : d;
    criteria.width_min = 1.0;
    const Peaks peaks = find_peaks(counts, criteria);
    if (peaks.size() == 0) return failure(BaselineFitError::NoPeak, "no peak in the histogram");

    // The open-pore level is the one furthest from zero current; the first wins a tie.
    std::size_t best = 0;
    for (std::size_t k = 1; k < peaks.size(); ++k)
        if (std::abs(centres[peaks.indices[k]]) > std::abs(centres[peaks.indices[best]])) best = k;
    const double amplitude0 = counts[peaks.indices[best]];
    const double centre0 = centres[peaks.indices[best]];
    const double width0 = peaks.widths[best] * (centres[1] - centres[0]) / 2.0;

    // Fitting range: 2 starting widths towards zero current, 6 away from it.
    const double sgn = centre0 < 0.0 ? -1.0 : (centre0 > 0.0 ? 1.0 : 0.0);
    std::vector<double> x;
    std::vector<double> y;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const double s = sgn * centres[i];
        if (s > sgn * centre0 - 2.0 * width0 && s < sgn * centre0 + 6.0 * width0) {
            x.push_back(centres[i]);
            y.push_back(counts[i]);
        }
    }

    LeastSquaresProblem problem;
    problem.residual_count = x.size();
    problem.residuals = [&](std::span<const double> p, std::span<double> r) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double z = (x[i] - p[1]) / p[2];
            r[i] = p[0] * std::exp(-z * z / 2.0) - y[i];
        }
    };
    problem.jacobian = [&](std::span<const double> p, std::span<double> j) {
        const std::size_t m = x.size();
        for (std::size_t i = 0; i < m; ++i) {
            const double z = (x[i] - p[1]) / p[2];
            const double e = std::exp(-z * z / 2.0);
            j[i] = e;
            j[m + i] = p[0] * e * z / p[2];
            j[2 * m + i] = p[0] * e * z * z / p[2];
        }
    };
    const LeastSquaresFit fit =
        levenberg_marquardt(problem, {amplitude0, centre0, width0}, options.max_evaluations);
    BaselineFitResult result;
    result.peak_centre_pA = centre0;
    result.start_width_pA = width0;
    if (!fit.converged) {
        result.error = BaselineFitError::NotConverged;
        result.message = "the Gaussian fit did not converge: " + fit.message;
        return result;
    }
    result.mean_pA = fit.parameters[1];
    // The model is even in s; a negative width from the fit is the same Gaussian.
    result.stdev_pA = std::abs(fit.parameters[2]);
    return result;
}

}  // namespace tessaline
