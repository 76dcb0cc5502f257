#include "core/numerics/CaptureRate.h"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <variant>

#include "core/numerics/Histogram.h"
#include "core/numerics/LeastSquares.h"

namespace tessaline {

namespace {

// Model evaluations allowed to the fit (its limit is ours to choose).
constexpr int MAX_EVALUATIONS = 1000;
// Far more bins than a plot shows or the fit of two parameters needs; the fit's memory and time
// grow with the bins (1e8 bins took minutes and over 10 GB), so larger counts are refused
// before anything is made.
constexpr std::int64_t MAX_BINS = 1000000;

Result<CaptureRateFit> fail(std::string message) {
    return Result<CaptureRateFit>::failure(std::move(message));
}

}  // namespace

double log_exp_pdf(double u, double rate, double amplitude) {
    const double t = std::pow(10.0, u);
    return amplitude * std::exp(-rate * t) * t * std::numbers::ln10;
}

std::vector<double> log_exp_pdf(std::span<const double> u, double rate, double amplitude) {
    std::vector<double> f(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) f[i] = log_exp_pdf(u[i], rate, amplitude);
    return f;
}

Result<CaptureRateFit> fit_capture_rate(std::span<const double> start_times_s,
                                        std::optional<std::int64_t> bins) {
    for (double t : start_times_s)
        if (!std::isfinite(t)) return fail("Start times must be finite numbers");
    if (!std::is_sorted(start_times_s.begin(), start_times_s.end()))
        return fail("Start times must be sorted in increasing order");

    std::vector<double> u;
    for (std::size_t i = 1; i < start_times_s.size(); ++i) {
        const double delay = start_times_s[i] - start_times_s[i - 1];
        if (delay > 0.0) u.push_back(std::log10(delay));
    }
    if (u.empty()) return fail("The capture-rate fit needs at least two distinct start times");

    Histogram1D h;
    try {
        if (bins) {
            if (*bins < 1)
                return fail("The number of histogram bins must be a positive whole number");
            if (*bins > MAX_BINS)
                return fail("The number of histogram bins must be at most " +
                            std::to_string(MAX_BINS) + ", not " + std::to_string(*bins));
            h = histogram(u, *bins);
        } else {
            const BinSpec binning = get_bin_count(u);
            if (const auto* count = std::get_if<std::int64_t>(&binning)) {
                if (*count < 1 || *count > MAX_BINS)
                    return fail("The automatic bin count of the delays is " +
                                std::to_string(*count) + "; enter a number of histogram bins");
                h = histogram(u, *count);
            } else {
                h = histogram(u, std::get<std::vector<double>>(binning));
            }
        }
    } catch (const std::invalid_argument& e) {
        return fail(e.what());
    }
    CaptureRateFit out;
    out.bin_centres = h.centres();
    out.counts = h.counts;
    const std::size_t m = out.bin_centres.size();
    if (m < 2)
        return fail("The capture-rate fit needs at least 2 histogram bins; the delays give " +
                    std::to_string(m));

    const std::vector<double>& x = out.bin_centres;
    const std::vector<double>& y = out.counts;
    LeastSquaresProblem problem;
    problem.residual_count = m;
    problem.residuals = [&](std::span<const double> p, std::span<double> r) {
        for (std::size_t i = 0; i < m; ++i) r[i] = log_exp_pdf(x[i], p[0], p[1]) - y[i];
    };
    problem.jacobian = [&](std::span<const double> p, std::span<double> j) {
        for (std::size_t i = 0; i < m; ++i) {
            const double t = std::pow(10.0, x[i]);
            const double shape = std::exp(-p[0] * t) * t * std::numbers::ln10;
            j[i] = -t * p[1] * shape;  // d/d rate
            j[m + i] = shape;          // d/d amplitude
        }
    };
    const LeastSquaresFit fit = levenberg_marquardt(problem, {1.0, 1.0}, MAX_EVALUATIONS);
    if (!fit.converged)
        return fail("The capture-rate fit did not converge: " + fit.converged.message());
    out.rate_hz = fit.parameters[0];
    out.amplitude = fit.parameters[1];
    // A rate is a positive number of captures per second; anything else is the model bending
    // to delays that are not exponential (for example spread evenly over decades).
    if (!(out.rate_hz > 0.0) || !std::isfinite(out.rate_hz) || !std::isfinite(out.amplitude))
        return fail("The capture-rate fit failed: it gave a rate of " +
                    std::to_string(out.rate_hz) + " Hz, which is not a positive capture rate");
    // Delays many decades from 1 s leave the model (started at r = 1) flat at zero over every
    // bin: the fit then stops where it began and would pass its starting values off as a
    // result. A fit whose curve carries none of the counts explains nothing.
    double model_peak = 0.0;
    for (double u : x)
        model_peak = std::max(model_peak, log_exp_pdf(u, out.rate_hz, out.amplitude));
    const double count_peak = *std::max_element(y.begin(), y.end());
    if (!(model_peak > 1e-3 * count_peak))
        return fail(
            "The capture-rate fit failed: the fitted curve does not reach the delay "
            "histogram (the delays lie where the model started flat); check the start "
            "times or choose other events");

    // Covariance: (J^T J)^-1 scaled by the residual variance over m - 2 degrees of freedom;
    // undefined (infinite) without a spare degree of freedom or with a singular J^T J.
    out.halfwidth_hz = std::numeric_limits<double>::infinity();
    if (m > 2 && !fit.inverse_normal_matrix.empty()) {
        const double variance = fit.sum_of_squares / static_cast<double>(m - 2);
        const double rate_sd = std::sqrt(fit.inverse_normal_matrix[0] * variance);
        // Degrees of freedom: the number of bins, as the program has always quoted it.
        const boost::math::students_t t_dist(static_cast<double>(m));
        out.halfwidth_hz = boost::math::quantile(t_dist, 0.975) * rate_sd;
    }
    return out;
}

Result<CaptureRateMle> capture_rate_mle(std::span<const double> start_times_s,
                                        std::optional<double> dead_time_s,
                                        std::span<const double> durations_s) {
    using Out = Result<CaptureRateMle>;
    for (double t : start_times_s)
        if (!std::isfinite(t)) return Out::failure("Start times must be finite numbers");
    if (!std::is_sorted(start_times_s.begin(), start_times_s.end()))
        return Out::failure("Start times must be sorted in increasing order");
    if (dead_time_s && !(std::isfinite(*dead_time_s) && *dead_time_s >= 0.0))
        return Out::failure("The dead time must be a number of seconds of at least 0");
    if (!durations_s.empty() && durations_s.size() != start_times_s.size())
        return Out::failure("The capture rate needs one event duration per start time");
    for (double d : durations_s)
        if (!(std::isfinite(d) && d >= 0.0))
            return Out::failure("Event durations must be finite numbers of at least 0");

    CaptureRateMle out;
    out.dead_time_estimated = !dead_time_s;
    out.after_event_end = !dead_time_s && !durations_s.empty();
    // Each delay less the part of it the pore was busy for (the previous event, when known).
    std::vector<double> delays, busy;
    for (std::size_t i = 1; i < start_times_s.size(); ++i) {
        const double delay = start_times_s[i] - start_times_s[i - 1];
        if (!(delay > 0.0)) continue;
        if (!out.after_event_end) {
            delays.push_back(delay);
        } else if (delay - durations_s[i - 1] >= 0.0) {
            delays.push_back(delay - durations_s[i - 1]);
            busy.push_back(durations_s[i - 1]);
        } else {
            ++out.delays_left_out;  // begins inside the previous event
        }
    }
    if (dead_time_s) {
        out.dead_time_s = *dead_time_s;
    } else {
        if (delays.size() < 2)
            return Out::failure(
                "The maximum-likelihood capture rate needs at least two delays between distinct "
                "start times when it estimates the dead time");
        out.dead_time_s = *std::min_element(delays.begin(), delays.end());
    }
    double excess = 0.0;
    std::vector<double> busy_used;
    for (std::size_t k = 0; k < delays.size(); ++k) {
        if (delays[k] < out.dead_time_s) {
            ++out.delays_left_out;
            continue;
        }
        ++out.delays_used;
        excess += delays[k] - out.dead_time_s;
        if (out.after_event_end) busy_used.push_back(busy[k]);
    }
    if (out.after_event_end && !busy_used.empty()) {
        std::sort(busy_used.begin(), busy_used.end());
        const std::size_t m = std::min<std::size_t>(1000, busy_used.size());
        for (std::size_t k = 0; k < m; ++k)
            out.curve_dead_times_s.push_back(busy_used[(2 * k + 1) * busy_used.size() / (2 * m)] +
                                             out.dead_time_s);
    } else {
        out.curve_dead_times_s = {out.dead_time_s};
    }
    if (out.delays_used == 0)
        return Out::failure("No delay between events is at least the dead time of " +
                            std::to_string(out.dead_time_s) + " s");
    if (!(excess > 0.0))
        return Out::failure("Every delay equals the dead time: their spread gives no capture rate");

    const double n = static_cast<double>(out.delays_used);
    // The shortest delay used as the dead time adds nothing to the sum: one exponential less.
    const double dof = 2.0 * (out.dead_time_estimated ? n - 1.0 : n);
    const boost::math::chi_squared chi2(dof);
    out.rate_hz = n / excess;
    out.lower_hz = boost::math::quantile(chi2, 0.025) / (2.0 * excess);
    out.upper_hz = boost::math::quantile(chi2, 0.975) / (2.0 * excess);
    return out;
}

EventTimes sorted_event_times(std::vector<std::pair<double, double>> events) {
    std::sort(events.begin(), events.end());
    EventTimes out;
    bool every_duration = true;
    for (const auto& [t, d] : events) {
        out.start_s.push_back(t);
        out.duration_s.push_back(d);
        every_duration = every_duration && std::isfinite(d) && d >= 0.0;
    }
    if (!every_duration) out.duration_s.clear();
    return out;
}

double shifted_log_exp_pdf(double u, double rate, double dead_time, double amplitude) {
    const double t = std::pow(10.0, u);
    if (t < dead_time) return 0.0;
    return amplitude * rate * std::exp(-rate * (t - dead_time)) * t * std::numbers::ln10;
}

std::vector<double> capture_rate_mle_curve(std::span<const double> u, const CaptureRateMle& mle,
                                           double bin_width) {
    std::vector<double> f(u.size(), 0.0);
    if (mle.curve_dead_times_s.empty()) return f;
    const double amplitude = static_cast<double>(mle.delays_used) * bin_width /
                             static_cast<double>(mle.curve_dead_times_s.size());
    for (std::size_t i = 0; i < u.size(); ++i)
        for (double t0 : mle.curve_dead_times_s)
            f[i] += shifted_log_exp_pdf(u[i], mle.rate_hz, t0, amplitude);
    return f;
}

std::string capture_rate_mle_legend(std::string_view subset, const CaptureRateMle& mle) {
    char numbers[192];
    std::snprintf(numbers, sizeof numbers,
                  " ML: %.3g Hz (95 %%: %.3g\u2013%.3g), dead time %.3g ms", mle.rate_hz,
                  mle.lower_hz, mle.upper_hz, mle.dead_time_s * 1e3);
    return std::string(subset) + numbers + (mle.after_event_end ? " after each event" : "") +
           (mle.dead_time_estimated ? " (estimated)" : "");
}

std::string capture_rate_legend(std::string_view subset, double rate_hz, double halfwidth_hz) {
    char rate[64];
    char half[64];
    std::snprintf(rate, sizeof rate, "%.3g", rate_hz);
    std::snprintf(half, sizeof half, "%.1g", halfwidth_hz);
    return std::string(subset) + " Fit: " + rate + " \u00b1 " + half + " Hz";
}

}  // namespace tessaline
