#include "core/numerics/PulseResponse.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

#include "core/numerics/BesselFilter.h"
#include "core/numerics/FilterSettling.h"
#include "core/numerics/ZeroPhaseFilter.h"

namespace tessaline {

namespace {

// Fine steps per sample, and the most points a table may take.
constexpr int FINE = 16;
constexpr double MAX_POINTS = 1 << 21;
constexpr int MAX_ORDER = 10;

StepResponseTable rc_rise(double tau) {
    StepResponseTable r;
    // Out to 30 tau, where the rise is complete to 1e-13, in at most 2^20 steps.
    const double span = 30.0 * tau;
    r.step = std::max(1.0 / FINE, span / static_cast<double>(1 << 20));
    const auto n = static_cast<std::size_t>(std::ceil(span / r.step)) + 2;
    r.h.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        r.h[k] = 1.0 - std::exp(-static_cast<double>(k) * r.step / tau);
    r.h.back() = 1.0;
    return r;
}

void run_causal(const BesselDesign& design, std::vector<double>& x) {
    for (const SecondOrderSection& s : design.sections) {
        double z1 = 0.0, z2 = 0.0;  // at rest on the zero before the step
        for (double& u : x) {
            const double y = s.b0 * u + z1;
            z1 = s.b1 * u - s.a1 * y + z2;
            z2 = s.b2 * u - s.a2 * y;
            u = y;
        }
    }
}

struct Stage {
    int order;
    double wn;  // at the sampling rate
    bool causal;
};

}  // namespace

double bessel_3db_ratio(int order) {
    // |H(jw)|^2 = prod |p|^2 / |jw - p|^2 over the prototype's poles, falling through 1/2.
    const auto poles = bessel_prototype_poles(order);
    const auto gain2 = [&](double w) {
        double g = 1.0;
        for (const auto& p : poles) g *= std::norm(p) / std::norm(std::complex<double>(0.0, w) - p);
        return g;
    };
    double lo = 1e-3, hi = 10.0;
    for (int k = 0; k < 100; ++k) {
        const double mid = (lo + hi) / 2.0;
        (gain2(mid) > 0.5 ? lo : hi) = mid;
    }
    return lo;
}

double StepResponseTable::at(double t) const {
    const double x = (t - first) / step;
    if (x <= 0.0 || h.empty()) return 0.0;
    const auto k = static_cast<std::size_t>(x);
    if (k + 1 >= h.size()) return 1.0;
    const double f = x - static_cast<double>(k);
    return h[k] + f * (h[k + 1] - h[k]);
}

double StepResponseTable::rise_10_90() const {
    const auto t_of = [&](double level) {
        const auto it = std::find_if(h.begin(), h.end(), [&](double v) { return v >= level; });
        return first + static_cast<double>(it - h.begin()) * step;
    };
    return t_of(0.9) - t_of(0.1);
}

Result<StepResponseTable> filter_step_response(const FilterChain& chain) {
    const double fs = chain.sampling_rate_hz;
    if (!(fs > 0.0) || !std::isfinite(fs))
        return Result<StepResponseTable>::failure("the sampling rate must be a positive number");
    std::vector<Stage> stages;
    const auto add = [&](int order, double design_hz, bool causal) -> bool {
        if (order < 1 || order > MAX_ORDER) return false;
        const double wn = 2.0 * design_hz / fs;
        if (wn > 0.0 && wn < 1.0) stages.push_back({order, wn, causal});
        return true;
    };
    if (chain.recording_hz > 0.0) {
        const int order = chain.recording_poles;
        if (order < 1 || order > MAX_ORDER ||
            !add(order, chain.recording_hz / bessel_3db_ratio(order), true))
            return Result<StepResponseTable>::failure(
                "the recording filter's order must be 1 to 10");
    }
    for (const auto& [order, cutoff] : chain.zero_phase)
        if (!add(order, cutoff, false))
            return Result<StepResponseTable>::failure("a filter order must be 1 to 10");
    if (stages.empty()) return rc_rise(0.5);

    double settle = 0.0;  // samples, at the sampling rate
    for (const Stage& s : stages) settle += bessel_settling_samples(s.order, s.wn);
    const int fine =
        static_cast<int>(std::min<double>(FINE, std::floor(MAX_POINTS / (4.0 * settle + 64.0))));
    if (fine < 1) {
        // Too slow for a table: an RC of the lowest cutoff stands in.
        double lowest = 1.0;
        for (const Stage& s : stages) lowest = std::min(lowest, s.wn);
        return rc_rise(std::max(0.5, 1.0 / (std::numbers::pi * lowest)));
    }
    // A unit step in the middle of a record long enough for every filter to settle; the fine
    // step rises between points half - 1 and half, so t = 0 lies midway.
    const auto half = static_cast<std::int64_t>(std::ceil(2.0 * settle * fine)) + 4 * fine;
    std::vector<double> x(static_cast<std::size_t>(2 * half), 0.0);
    std::fill(x.begin() + half, x.end(), 1.0);
    for (const Stage& s : stages)
        if (s.causal) run_causal(design_bessel_lowpass(s.order, s.wn / fine), x);
    for (const Stage& s : stages)
        if (!s.causal) filtfilt_sos(design_bessel_lowpass(s.order, s.wn / fine).sections, x);
    std::int64_t lo = 1, hi = 2 * half - 2;
    while (lo < hi && std::abs(x[static_cast<std::size_t>(lo)]) < 1e-9) ++lo;
    while (hi > lo && std::abs(x[static_cast<std::size_t>(hi)] - 1.0) < 1e-9) --hi;
    StepResponseTable r;
    r.step = 1.0 / fine;
    r.first = (static_cast<double>(lo - 1 - half) + 0.5) / fine;
    r.h.assign(x.begin() + (lo - 1), x.begin() + (hi + 2));
    r.h.front() = 0.0;
    r.h.back() = 1.0;
    return r;
}

std::vector<double> filtered_pulse(const StepResponseTable& response, double base, double delta,
                                   double start, double end, std::span<const double> t) {
    std::vector<double> out(t.size());
    for (std::size_t i = 0; i < t.size(); ++i)
        out[i] = base + delta * (response.at(t[i] - start) - response.at(t[i] - end));
    return out;
}

double best_pulse_start(const StepResponseTable& response, double base, double delta, double width,
                        std::span<const double> t, std::span<const double> v) {
    if (t.empty() || v.size() != t.size()) return 0.0;
    const double extent = response.first + response.step * static_cast<double>(response.h.size());
    const double from = t.front() - width - std::max(0.0, extent);
    const double to = t.back() - std::min(0.0, response.first);
    // The fine grid, coarser only where the trace is long enough to make it costly.
    const double budget = 5e7 / static_cast<double>(t.size());
    const double step = std::max(response.step, (to - from) / budget);
    double best = t.front(), best_cost = HUGE_VAL;
    for (double start = from; start <= to; start += step) {
        double cost = 0.0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const double model =
                base + delta * (response.at(t[i] - start) - response.at(t[i] - start - width));
            cost += (v[i] - model) * (v[i] - model);
        }
        if (cost < best_cost) {
            best_cost = cost;
            best = start;
        }
    }
    return best;
}

}  // namespace tessaline
