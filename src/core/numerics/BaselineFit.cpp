#include "core/numerics/BaselineFit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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
// Samples looked at to propose a code step: where the step is fine enough for the binning to
// matter (several codes a bin), this many samples hold neighbouring codes many times over.
constexpr std::size_t STEP_PROBE = 65536;
// A sample is on the grid when it lies within this fraction of a step of a grid point; values
// made as code * scale + offset in double precision are far closer than that.
constexpr double GRID_TOLERANCE = 1e-3;
// Counts are smoothed for the peak search by a Gaussian of this many robust sigmas: it levels
// count noise and any comb, while levels a few sigma apart stay separate peaks.
constexpr double SMOOTHING_SIGMAS = 0.25;
// Half the width at half maximum of a Gaussian, in sigmas: sqrt(2 ln 2).
constexpr double HALF_WIDTH_PER_SIGMA = 1.1774100225154747;

BaselineFitResult failure(BaselineFitError error, std::string message) {
    BaselineFitResult r;
    r.error = error;
    r.status = Status::failure(std::move(message));
    return r;
}

bool on_grid(std::span<const double> samples, double origin, double step) {
    const double inverse = 1.0 / step;
    for (double v : samples) {
        const double r = (v - origin) * inverse;
        if (std::abs(r - std::nearbyint(r)) > GRID_TOLERANCE) return false;
    }
    return true;
}

struct Bins {
    std::vector<double> centres;
    std::vector<double> counts;
    double width = 0.0;
};

// Bins of `codes_per_bin` whole codes, the first starting at the lowest code present.
Bins code_bins(std::span<const double> samples, double origin, double step,
               std::int64_t codes_per_bin, std::int64_t lowest, std::int64_t highest) {
    Bins bins;
    const std::int64_t n_bins = (highest - lowest) / codes_per_bin + 1;
    bins.width = static_cast<double>(codes_per_bin) * step;
    bins.counts.assign(static_cast<std::size_t>(n_bins), 0.0);
    bins.centres.resize(bins.counts.size());
    const double middle = static_cast<double>(codes_per_bin - 1) / 2.0;
    for (std::int64_t j = 0; j < n_bins; ++j)
        bins.centres[static_cast<std::size_t>(j)] =
            origin + (static_cast<double>(lowest + j * codes_per_bin) + middle) * step;
    const double inverse = 1.0 / step;
    for (double v : samples) {
        const auto code = static_cast<std::int64_t>(std::nearbyint((v - origin) * inverse));
        bins.counts[static_cast<std::size_t>((code - lowest) / codes_per_bin)] += 1.0;
    }
    return bins;
}

// Gaussian smoothing with a kernel of `sigma_bins`, cut at 4 sigma; counts beyond the ends are 0.
std::vector<double> smooth(const std::vector<double>& counts, double sigma_bins) {
    if (!(sigma_bins >= 0.5)) return counts;
    const auto half = static_cast<std::ptrdiff_t>(std::ceil(4.0 * sigma_bins));
    std::vector<double> kernel(static_cast<std::size_t>(2 * half + 1));
    double total = 0.0;
    for (std::ptrdiff_t i = -half; i <= half; ++i) {
        const double z = static_cast<double>(i) / sigma_bins;
        kernel[static_cast<std::size_t>(i + half)] = std::exp(-z * z / 2.0);
        total += kernel[static_cast<std::size_t>(i + half)];
    }
    for (double& k : kernel) k /= total;
    const auto n = static_cast<std::ptrdiff_t>(counts.size());
    std::vector<double> out(counts.size(), 0.0);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (counts[static_cast<std::size_t>(i)] == 0.0) continue;
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, i - half);
        const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(n - 1, i + half);
        for (std::ptrdiff_t j = lo; j <= hi; ++j)
            out[static_cast<std::size_t>(j)] += counts[static_cast<std::size_t>(i)] *
                                                kernel[static_cast<std::size_t>(j - i + half)];
    }
    return out;
}

// A * exp(-(x - m)^2 / (2 s^2)) fitted to the bins whose centre lies within 2 `reach` towards
// zero current and 6 `reach` away from it, around `centre`.
LeastSquaresFit fit_gaussian(const Bins& bins, double amplitude, double centre, double width,
                             double reach, int max_evaluations) {
    const double sgn = centre < 0.0 ? -1.0 : (centre > 0.0 ? 1.0 : 0.0);
    std::vector<double> x;
    std::vector<double> y;
    for (std::size_t i = 0; i < bins.centres.size(); ++i) {
        const double s = sgn * bins.centres[i];
        if (s > sgn * centre - 2.0 * reach && s < sgn * centre + 6.0 * reach) {
            x.push_back(bins.centres[i]);
            y.push_back(bins.counts[i]);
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
    if (x.size() < 3) {
        LeastSquaresFit none;
        none.converged = Status::failure("fewer than 3 histogram bins around the peak");
        return none;
    }
    return levenberg_marquardt(problem, {amplitude, centre, width}, max_evaluations);
}

}  // namespace

std::optional<double> find_code_step(std::span<const double> samples_pA,
                                     std::optional<double> hint) {
    if (samples_pA.size() < 2) return std::nullopt;
    const double origin = samples_pA.front();
    if (hint && *hint > 0.0 && std::isfinite(*hint) && on_grid(samples_pA, origin, *hint))
        return *hint;
    std::vector<double> probe(
        samples_pA.begin(),
        samples_pA.begin() + static_cast<std::ptrdiff_t>(std::min(samples_pA.size(), STEP_PROBE)));
    std::sort(probe.begin(), probe.end());
    probe.erase(std::unique(probe.begin(), probe.end()), probe.end());
    if (probe.size() < 2) return std::nullopt;
    double step = std::numeric_limits<double>::infinity();
    for (std::size_t i = 1; i < probe.size(); ++i) step = std::min(step, probe[i] - probe[i - 1]);
    // A step at the rounding level of the values is no converter grid.
    const double magnitude = std::max(std::abs(probe.front()), std::abs(probe.back()));
    if (!(step > 1e-9 * magnitude) || !std::isfinite(step)) return std::nullopt;
    if (!on_grid(samples_pA, origin, step)) return std::nullopt;
    return step;
}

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

    // Equal-width bins over a grid of codes hold 4 codes, then 5, then 4...: the counts comb
    // and a tooth on the flank can pass for a peak. Bins of whole codes hold equal shares.
    Bins bins;
    const std::optional<double> step = find_code_step(samples_pA, options.code_step_pA);
    if (step) {
        const double origin = samples_pA.front();
        const double lowest = std::nearbyint((*lo - origin) / *step);
        const double highest = std::nearbyint((*hi - origin) / *step);
        const double codes_per_bin = std::max(1.0, std::round(d / BINS_PER_SIGMA / *step));
        const double bin_count = std::floor((highest - lowest) / codes_per_bin) + 1.0;
        // Code numbers beyond 2^53 (a hinted step far below the values' spacing) neither
        // convert to int64 nor count one by one.
        if (!(std::max(std::abs(lowest), std::abs(highest)) < 9007199254740992.0))
            return failure(BaselineFitError::BadSamples,
                           "the code step is too fine for the window's range");
        if (bin_count > MAX_BINS)
            return failure(BaselineFitError::BadSamples,
                           "the window's range needs " + std::to_string(bin_count) + " bins");
        bins = code_bins(samples_pA, origin, *step, static_cast<std::int64_t>(codes_per_bin),
                         static_cast<std::int64_t>(lowest), static_cast<std::int64_t>(highest));
    } else {
        const double bin_count = std::trunc(BINS_PER_SIGMA * (*hi - *lo) / d);
        if (bin_count < 1.0 || bin_count > MAX_BINS)
            return failure(BaselineFitError::BadSamples,
                           "the window's range needs " + std::to_string(bin_count) + " bins");
        const Histogram1D h = histogram(samples_pA, static_cast<std::int64_t>(bin_count));
        bins.centres = h.centres();
        bins.counts = h.counts;
        bins.width = h.edges[1] - h.edges[0];
    }
    if (std::count_if(bins.counts.begin(), bins.counts.end(), [](double c) { return c > 0.0; }) < 2)
        return failure(BaselineFitError::NoPeak, "no peak in the histogram");

    // Peaks are searched on smoothed counts: count noise and comb teeth on a level's flank then
    // form no maxima of their own, so "furthest from zero" picks between levels only.
    const double smoothing_bins = SMOOTHING_SIGMAS * d / bins.width;
    const std::vector<double> smoothed = smooth(bins.counts, smoothing_bins);
    const double largest = *std::max_element(smoothed.begin(), smoothed.end());
    PeakCriteria criteria;
    criteria.height_min = largest / 5.0;
    criteria.prominence_min =
        options.prominence_rule == BaselineProminenceRule::FractionOfLargestCount ? largest / 5.0
                                                                                  : d;
    criteria.width_min = 1.0;
    const Peaks peaks = find_peaks(smoothed, criteria);
    if (peaks.size() == 0) return failure(BaselineFitError::NoPeak, "no peak in the histogram");

    // The open-pore level is the one furthest from zero current; the first wins a tie.
    std::size_t best = 0;
    for (std::size_t k = 1; k < peaks.size(); ++k)
        if (std::abs(bins.centres[peaks.indices[k]]) > std::abs(bins.centres[peaks.indices[best]]))
            best = k;
    const double amplitude0 = smoothed[peaks.indices[best]];
    const double centre0 = bins.centres[peaks.indices[best]];
    // Half the width at half prominence, less what the smoothing added.
    const double smoothed_half = peaks.widths[best] * bins.width / 2.0;
    const double smoothing_pA = smoothing_bins >= 0.5 ? smoothing_bins * bins.width : 0.0;
    const double added = HALF_WIDTH_PER_SIGMA * smoothing_pA;
    const double width0 = std::sqrt(std::max(smoothed_half * smoothed_half - added * added,
                                             0.25 * smoothed_half * smoothed_half));

    BaselineFitResult result;
    result.peak_centre_pA = centre0;
    result.start_width_pA = width0;
    result.code_step_pA = step.value_or(0.0);
    result.bin_width_pA = bins.width;
    // Fitting range: 2 starting widths towards zero current, 6 away from it; then once more
    // around the fitted level with the fitted width, so the range does not rest on the search.
    LeastSquaresFit fit =
        fit_gaussian(bins, amplitude0, centre0, width0, width0, options.max_evaluations);
    if (fit.converged) {
        const double refined_reach = HALF_WIDTH_PER_SIGMA * std::abs(fit.parameters[2]);
        fit = fit_gaussian(bins, fit.parameters[0], fit.parameters[1], fit.parameters[2],
                           refined_reach, options.max_evaluations);
    }
    if (!fit.converged) {
        result.error = BaselineFitError::NotConverged;
        result.status =
            Status::failure("the Gaussian fit did not converge: " + fit.converged.message());
        return result;
    }
    result.mean_pA = fit.parameters[1];
    // The model is even in s; a negative width from the fit is the same Gaussian.
    result.stdev_pA = std::abs(fit.parameters[2]);
    return result;
}

}  // namespace tessaline
