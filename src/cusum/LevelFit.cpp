#include "cusum/LevelFit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <type_traits>

#include "cusum/ZeroPhaseBessel.h"

namespace tessaline::cusum {

// Follows the running mean of the current level and sums how far new samples deviate from it
// beyond delta / 2, upward and downward. The edge goes where the winning sum had its minimum, not
// where the alarm came. With ten samples at 0, then 10, delta 4 and h 12, c_up bottoms at sample
// 9, g_up is 8 at sample 10 and about 15.1 at sample 11, and the edge lands on 10.
std::vector<std::int64_t> cusum_edges(const double* v, std::int64_t n, double delta, double h,
                                      std::int64_t min_points) {
    std::vector<std::int64_t> edges{0};
    std::int64_t k0 = 0;
    const double half = delta / 2.0;
    while (k0 < n - 1) {
        double sum = v[k0];
        std::int64_t count = 1;
        double c_up = 0.0, c_down = 0.0, min_up = 0.0, min_down = 0.0;
        std::int64_t arg_up = k0, arg_down = k0;
        double g_up = 0.0, g_down = 0.0;
        std::int64_t restart = n;
        for (std::int64_t i = k0 + 1; i < n; ++i) {
            // The mean excludes sample i itself, so a jump shows in full before it starts to pull
            // the mean along.
            const double u = v[i] - sum / static_cast<double>(count);
            sum += v[i];
            ++count;
            c_up += u - half;
            c_down += -u - half;
            if (c_up < min_up) {
                min_up = c_up;
                arg_up = i;
            }
            if (c_down < min_down) {
                min_down = c_down;
                arg_down = i;
            }
            g_up = std::max(0.0, g_up + u - half);
            g_down = std::max(0.0, g_down - u - half);
            if (g_up > h || g_down > h) {
                // The minimum marks the last sample before the sum began to climb, hence the + 1.
                // It also puts j beyond k0, which keeps the outer loop moving.
                const std::int64_t j = (g_up >= g_down ? arg_up : arg_down) + 1;
                if (j - edges.back() >= min_points) {
                    edges.push_back(j);
                    restart = j;  // samples j..i are rescanned against the new level
                } else {
                    // Too short to be a level: no edge is stored, and the reference starts afresh
                    // at i while the open level goes on.
                    restart = i;
                }
                break;
            }
        }
        if (restart >= n) break;
        k0 = restart;
    }
    // The baseline after is a level too: a blip at the very end must not become it.
    while (edges.size() > 1 && n - edges.back() < min_points) edges.pop_back();
    edges.push_back(n);
    return edges;
}

namespace {

double mean_of(const double* v, std::int64_t lo, std::int64_t hi) {
    double s = 0.0;
    for (std::int64_t i = lo; i < hi; ++i) s += v[i];
    return hi > lo ? s / static_cast<double>(hi - lo) : 0.0;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> kept_range(const double* v,
                                                 const std::vector<std::int64_t>& edges,
                                                 std::size_t j, const LevelRule& rule) {
    const std::int64_t first = edges[j], last = edges[j + 1];
    const std::int64_t cap = (last - first) / 4;
    const std::int64_t trim = std::min(std::max(rule.min_points / 2, rule.settle), cap);
    const bool inner_start = j > 0;
    const bool inner_end = j + 2 < edges.size();
    std::int64_t lo = first + (inner_start ? trim : 0);
    std::int64_t hi = last - (inner_end ? trim : 0);
    if (rule.noise > 0.0 && hi > lo) {
        // The rest of a transition shaped outside the filters we know: samples still far from
        // the level. Random samples that far out are rare and lie on both sides alike.
        const double m = mean_of(v, lo, hi);
        const double far = 3.0 * rule.noise;
        if (inner_start) {
            while (lo < first + cap && lo + 1 < hi && std::abs(v[lo] - m) > far) ++lo;
        }
        if (inner_end) {
            while (hi > last - cap && hi - 1 > lo && std::abs(v[hi - 1] - m) > far) --hi;
        }
        // A slow tail within 3 noise still biases the mean: blocks of samples next to the edge
        // whose mean lies more than 2 of its own noise from the middle half of the level go too.
        // A block of noise alone goes 1 time in 22, and costs only its samples.
        constexpr std::int64_t BLOCK = 4;
        if (hi - lo >= 4 * BLOCK) {
            const std::int64_t quarter = (hi - lo) / 4;
            const double middle = mean_of(v, lo + quarter, hi - quarter);
            const double limit =
                2.0 * rule.noise * std::sqrt(rule.correlation / static_cast<double>(BLOCK));
            if (inner_start) {
                while (lo + BLOCK <= first + cap &&
                       std::abs(mean_of(v, lo, lo + BLOCK) - middle) > limit)
                    lo += BLOCK;
            }
            if (inner_end) {
                while (hi - BLOCK >= last - cap &&
                       std::abs(mean_of(v, hi - BLOCK, hi) - middle) > limit)
                    hi -= BLOCK;
            }
        }
    }
    return {lo, hi};
}

std::vector<double> level_means(const double* v, const std::vector<std::int64_t>& edges,
                                const LevelRule& rule) {
    std::vector<double> means;
    for (std::size_t j = 0; j + 1 < edges.size(); ++j) {
        const auto [lo, hi] = kept_range(v, edges, j, rule);
        means.push_back(mean_of(v, lo, hi));
    }
    return means;
}

namespace {

// True when the kept samples of level j move from the level before toward the one after by
// far more than noise: the tail of a rise slower than the filters we know, not a level.
bool drifts(const double* v, const std::vector<std::int64_t>& edges, std::size_t j,
            const LevelRule& rule, double before, double after) {
    if (!(rule.noise > 0.0)) return false;
    const auto [lo, hi] = kept_range(v, edges, j, rule);
    const std::int64_t half = (hi - lo) / 2;
    if (half < 2) return false;
    const double first = mean_of(v, lo, lo + half), second = mean_of(v, hi - half, hi);
    const double toward_after = after > before ? second - first : first - second;
    return toward_after >
           5.0 * rule.noise * std::sqrt(2.0 * rule.correlation / static_cast<double>(half));
}

}  // namespace

// Edits one level per pass and then starts again, because the edit shifts the indices and changes
// the neighbours' means. Each edit removes a level, so the loop ends.
void remove_transitions(const double* v, Levels& levels, const LevelRule& rule) {
    const std::int64_t shortest = 2 * rule.min_points;
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t j = 1; j + 1 < levels.means.size(); ++j) {
            const std::int64_t lo = levels.edges[j], hi = levels.edges[j + 1];
            const double before = levels.means[j - 1], after = levels.means[j + 1];
            // Mean over the whole level, not the trimmed levels.means[j]: the area balance below
            // needs every sample.
            const double m = mean_of(v, lo, hi);
            const bool between = (before < m && m < after) || (after < m && m < before);
            if (!between ||
                (hi - lo >= shortest && !drifts(v, levels.edges, j, rule, before, after))) {
                continue;
            }
            // One sharp step from before to after with the same area over [lo, hi).
            const double x = static_cast<double>(lo) +
                             (m - after) * static_cast<double>(hi - lo) / (before - after);
            // With before 100, after 60 and m 70 over [200, 220), x is 205: 5 samples at 100 and
            // 15 at 60 sum to 1400, as do 20 at 70. The strict comparison in between rules out a
            // division by zero.
            const auto edge = std::clamp<std::int64_t>(std::llround(x), lo, hi);
            levels.edges.erase(levels.edges.begin() + static_cast<std::ptrdiff_t>(j + 1));
            levels.edges[j] = edge;  // both neighbours only grow, so they keep Lm
            levels.means = level_means(v, levels.edges, rule);
            changed = true;
            break;
        }
    }
}

// Joins only the closest pair per round, since the joined mean can move away from the other
// neighbour. Means 0, 3, 5 with min_step 4 first join 3 and 5; if that level averages 4, its
// distance to 0 is not below min_step and the edge stays.
void merge_levels(const double* v, Levels& levels, double min_step, const LevelRule& rule) {
    while (levels.means.size() > 1) {
        std::size_t best = 0;
        double smallest = HUGE_VAL;
        for (std::size_t j = 0; j + 1 < levels.means.size(); ++j) {
            const double diff = std::abs(levels.means[j + 1] - levels.means[j]);
            if (diff < smallest) {
                smallest = diff;
                best = j;
            }
        }
        if (!(smallest < min_step)) break;
        levels.edges.erase(levels.edges.begin() + static_cast<std::ptrdiff_t>(best) + 1);
        levels.means = level_means(v, levels.edges, rule);
    }
}

namespace {

// J^T J (and J^T r when jtr is given) of model over v[0, n); model(p, t, grad) returns f(t).
template <int N, class Model>
Eigen::Matrix<double, N, N> normal_matrix(const double* v, std::int64_t n,
                                          const Eigen::Matrix<double, N, 1>& p, const Model& model,
                                          Eigen::Matrix<double, N, 1>* jtr) {
    Eigen::Matrix<double, N, N> jtj = Eigen::Matrix<double, N, N>::Zero();
    if (jtr != nullptr) jtr->setZero();
    Eigen::Matrix<double, N, 1> grad;
    for (std::int64_t i = 0; i < n; ++i) {
        const double f = model(p, static_cast<double>(i), &grad);
        jtj.template selfadjointView<Eigen::Lower>().rankUpdate(grad);
        if (jtr != nullptr) *jtr += grad * (v[i] - f);
    }
    return jtj.template selfadjointView<Eigen::Lower>();
}

// Levenberg-Marquardt on the normal equations, damping lambda diag(J^T J) from 1e-3 (x10 on a
// rejected step, /10 on an accepted one), at most 200 iterations. ssr_of(q) is the residual sum
// of squares; normal(q, jtj, jtr) fills J^T J and J^T r at q; project(q) keeps a trial point
// inside the parameters' bounds. Returns whether p ended at a minimum.
// Not core's levenberg_marquardt (numerics/LeastSquares, Eigen's MINPACK port): the fits run
// once per event on the event threads, and need bounds the MINPACK port has no place for. The
// block baseline's Gaussian (BlockBaseline.cpp) uses this same scheme.
// It stops once a step changes the SSR by less than stop.ssr of it and p by less than
// stop.step of its norm, or the SSR reaches stop.floor, the rounding of an exact fit.
struct Stop {
    double ssr = 1e-10, step = 1e-8, floor = 0.0;
};

template <class Vec, class Mat, class Ssr, class Normal, class Project>
bool damped_least_squares(Vec& p, const Ssr& ssr_of, const Normal& normal, const Project& project,
                          const Stop& stop = Stop{}) {
    double ssr = ssr_of(p);
    double lambda = 1e-3;
    // SSR five iterations back: a fit whose SSR no longer moves sits at its minimum even when
    // a flat direction (an edge between two samples, a rise time far below one sample) keeps
    // the parameter steps from vanishing.
    std::vector<double> history;
    const auto size = p.size();
    Mat jtj = Mat::Zero(size, size);
    Vec jtr = Vec::Zero(size);
    for (int iter = 0; iter < 200; ++iter) {
        history.push_back(ssr);
        if (ssr <= stop.floor) return true;
        if (history.size() > 5 && history[history.size() - 6] - ssr <= 1e-9 * ssr) return true;
        normal(p, jtj, jtr);
        bool accepted = false;
        for (int tries = 0; tries < 30 && !accepted; ++tries) {
            Mat a = jtj;
            for (Eigen::Index k = 0; k < size; ++k) a(k, k) += lambda * std::max(jtj(k, k), 1e-12);
            const Vec step = a.ldlt().solve(jtr);
            if (!step.allFinite()) {
                lambda *= 10.0;
                continue;
            }
            const Vec q = project(Vec(p + step));
            const double s = ssr_of(q);
            if (s <= ssr) {
                const double rel_ssr = (ssr - s) / std::max(ssr, 1e-300);
                const double rel_step = (q - p).norm() / std::max(p.norm(), 1e-300);
                p = q;
                ssr = s;
                lambda = std::max(lambda / 10.0, 1e-12);
                accepted = true;
                if (rel_ssr < stop.ssr && rel_step < stop.step) return true;
            } else {
                lambda *= 10.0;
            }
        }
        // No step lowers the residual any more: p is a minimum.
        if (!accepted) return true;
    }
    return false;
}

// The scheme above for a model evaluated sample by sample over v[0, n): model(p, t, grad).
template <int N, class Model, class Project>
bool minimise(const double* v, std::int64_t n, Eigen::Matrix<double, N, 1>& p, const Model& model,
              const Project& project) {
    using Vec = Eigen::Matrix<double, N, 1>;
    using Mat = Eigen::Matrix<double, N, N>;
    const auto ssr_of = [&](const Vec& q) {
        double s = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            const double r = v[i] - model(q, static_cast<double>(i), nullptr);
            s += r * r;
        }
        return s;
    };
    const auto normal = [&](const Vec& q, Mat& jtj, Vec& jtr) {
        jtj = normal_matrix<N>(v, n, q, model, &jtr);
    };
    return damped_least_squares<Vec, Mat>(p, ssr_of, normal, project);
}

}  // namespace

double StepFit::at(double t) const {
    if (response != nullptr) return base + delta * (response->at(t - mu1) - response->at(t - mu2));
    const auto s = [](double x, double tau) { return x > 0.0 ? 1.0 - std::exp(-x / tau) : 0.0; };
    return base + delta * (s(t - mu1, tau1) - s(t - mu2, tau2));
}

StepFit fit_step(const double* v, std::int64_t n, std::int64_t start, std::int64_t end,
                 int direction, double tau0) {
    using Vec6 = Eigen::Matrix<double, 6, 1>;
    StepFit out;
    if (n < 8 || start <= 0 || end <= start || end > n) return out;

    double base = 0.0;
    for (std::int64_t i = 0; i < start; ++i) base += v[i];
    base /= static_cast<double>(start);
    double depth = 0.0;
    for (std::int64_t i = start; i < end; ++i) depth = std::max(depth, direction * (base - v[i]));
    std::int64_t first = -1, last = -1;
    for (std::int64_t i = start; i < end; ++i) {
        if (direction * (base - v[i]) >= depth / 2.0) {
            if (first < 0) first = i;
            last = i;
        }
    }
    if (first < 0 || !(depth > 0.0)) return out;
    Vec6 p;
    p << base, -direction * depth, static_cast<double>(first), static_cast<double>(last),
        std::log(tau0), std::log(tau0);

    const auto model = [](const Vec6& q, double t, Vec6* grad) {
        const double t1 = std::exp(q[4]), t2 = std::exp(q[5]);
        const double x1 = t - q[2], x2 = t - q[3];
        const double e1 = x1 > 0.0 ? std::exp(-x1 / t1) : 1.0;
        const double e2 = x2 > 0.0 ? std::exp(-x2 / t2) : 1.0;
        const double s1 = x1 > 0.0 ? 1.0 - e1 : 0.0;
        const double s2 = x2 > 0.0 ? 1.0 - e2 : 0.0;
        if (grad != nullptr) {
            (*grad)[0] = 1.0;
            (*grad)[1] = s1 - s2;
            (*grad)[2] = x1 > 0.0 ? q[1] * (-e1 / t1) : 0.0;
            (*grad)[3] = x2 > 0.0 ? -q[1] * (-e2 / t2) : 0.0;
            (*grad)[4] = x1 > 0.0 ? q[1] * (-(x1 / t1) * e1) : 0.0;
            (*grad)[5] = x2 > 0.0 ? -q[1] * (-(x2 / t2) * e2) : 0.0;
        }
        return q[0] + q[1] * (s1 - s2);
    };
    const double min_log_tau = std::log(0.01);
    const double max_log_tau = std::log(static_cast<double>(n));
    // Projected steps: rise times stay within [0.01, n] samples and edges within the segment,
    // so a perfectly sharp event settles at the bound instead of drifting.
    const bool converged = minimise<6>(v, n, p, model, [&](Vec6 q) {
        q[2] = std::clamp(q[2], 0.0, static_cast<double>(n));
        q[3] = std::clamp(q[3], 0.0, static_cast<double>(n));
        q[4] = std::clamp(q[4], min_log_tau, max_log_tau);
        q[5] = std::clamp(q[5], min_log_tau, max_log_tau);
        return q;
    });
    out.base = p[0];
    out.delta = p[1];
    out.mu1 = p[2];
    out.mu2 = p[3];
    out.tau1 = std::exp(p[4]);
    out.tau2 = std::exp(p[5]);
    const double len = static_cast<double>(n);
    out.valid = converged && 0.0 <= out.mu1 && out.mu1 < out.mu2 && out.mu2 <= len &&
                out.tau1 >= 0.01 && out.tau1 <= len && out.tau2 >= 0.01 && out.tau2 <= len &&
                direction * out.delta < 0.0;
    return out;
}

StepFit ShortEventFit::as_step(const StepResponse& response) const {
    return StepFit{valid, base, delta, mu1, mu2, tau, tau, &response};
}

double StepResponse::at(double t) const {
    const double x = (t - first) / step;
    if (x <= 0.0) return 0.0;
    const auto k = static_cast<std::size_t>(x);
    if (k + 1 >= h.size()) return 1.0;
    const double f = x - static_cast<double>(k);
    return h[k] + f * (h[k + 1] - h[k]);
}

double StepResponse::slope(double t) const {
    const double x = (t - first) / step;
    if (x <= 0.0) return 0.0;
    const auto k = static_cast<std::size_t>(x);
    if (k + 1 >= h.size()) return 0.0;
    return (h[k + 1] - h[k]) / step;
}

namespace {

// Fine steps per sample of the tabulated response.
constexpr int FINE = 16;

void set_rise(StepResponse& r) {
    double t10 = 0.0, t90 = 0.0;
    bool got10 = false;
    for (std::size_t k = 0; k < r.h.size(); ++k) {
        const double t = r.first + static_cast<double>(k) * r.step;
        if (!got10 && r.h[k] >= 0.1) {
            t10 = t;
            got10 = true;
        }
        if (r.h[k] >= 0.9) {
            t90 = t;
            break;
        }
    }
    r.rise_10_90 = t90 - t10;
}

}  // namespace

StepResponse rc_step_response(double tau) {
    StepResponse r;
    r.first = 0.0;
    // Out to 30 tau, where the rise is complete to 1e-13, in at most 2^20 steps.
    const double span = 30.0 * std::max(tau, 1e-3);
    r.step = std::max(1.0 / FINE, span / static_cast<double>(std::int64_t{1} << 20));
    const auto n = static_cast<std::size_t>(std::ceil(span / r.step)) + 2;
    r.h.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        r.h[k] = 1.0 - std::exp(-static_cast<double>(k) * r.step / tau);
    r.h.back() = 1.0;
    set_rise(r);
    return r;
}

StepResponse system_step_response(int record_order, double record_cutoff,
                                  const std::vector<std::pair<int, double>>& zero_phase,
                                  double fs) {
    // An amplifier's filter is named by its -3 dB frequency.
    const double record_design = record_order > 0 && record_cutoff > 0.0
                                     ? record_cutoff / bessel_3db_ratio(record_order)
                                     : 0.0;
    const auto design = [&](double rate, std::vector<BesselFilter>& filters) {
        filters.clear();
        if (record_design > 0.0) filters.emplace_back(record_order, record_design, rate);
        for (const auto& [order, cutoff] : zero_phase) filters.emplace_back(order, cutoff, rate);
        std::int64_t margin = 0;
        for (const BesselFilter& f : filters) margin += f.margin();
        return margin;
    };
    std::vector<BesselFilter> filters;
    const std::int64_t coarse = design(fs, filters);
    if (std::none_of(filters.begin(), filters.end(), [](const BesselFilter& f) { return f.on(); }))
        return rc_step_response(0.5);
    // As fine as 16 steps a sample while the table stays within about 2^21 points; a response
    // too slow even for one step a sample is no shape a short event can show: an RC stands in.
    constexpr std::int64_t POINTS = std::int64_t{1} << 21;
    const int fine = static_cast<int>(std::min<std::int64_t>(FINE, POINTS / (4 * coarse + 64)));
    if (fine < 1) {
        double lowest = HUGE_VAL;
        if (record_design > 0.0) lowest = record_design;
        for (const auto& zp : zero_phase) lowest = std::min(lowest, zp.second);
        return rc_step_response(std::max(0.5, fs / (2.0 * std::numbers::pi * lowest)));
    }
    const std::int64_t margin = design(fs * fine, filters);
    const bool has_record = record_design > 0.0;
    const BesselFilter record = has_record ? filters.front() : BesselFilter();
    if (has_record) filters.erase(filters.begin());
    // A unit step in the middle of a record long enough for every filter to settle.
    const std::int64_t half = 2 * margin + 4 * fine;
    std::vector<double> x(static_cast<std::size_t>(2 * half));
    for (std::int64_t i = half; i < 2 * half; ++i) x[static_cast<std::size_t>(i)] = 1.0;
    for (const Biquad& b : record.sections()) {
        double z1 = 0.0, z2 = 0.0;  // at rest on the zero before the step
        for (double& u : x) {
            const double y = b.b0 * u + z1;
            z1 = b.b1 * u - b.a1 * y + z2;
            z2 = b.b2 * u - b.a2 * y;
            u = y;
        }
    }
    for (const BesselFilter& f : filters) f.filter_zero_phase(x.data(), 2 * half);
    // The table keeps one settled point on each side.
    std::int64_t lo = 1, hi = 2 * half - 2;
    while (lo < hi && std::abs(x[static_cast<std::size_t>(lo)]) < 1e-9) ++lo;
    while (hi > lo && std::abs(x[static_cast<std::size_t>(hi)] - 1.0) < 1e-9) --hi;
    StepResponse r;
    r.step = 1.0 / fine;
    // The fine step rises between samples half - 1 and half: t = 0 lies midway.
    r.first = (static_cast<double>(lo - 1 - half) + 0.5) / fine;
    r.h.assign(x.begin() + (lo - 1), x.begin() + (hi + 2));
    r.h.front() = 0.0;
    r.h.back() = 1.0;
    set_rise(r);
    // Filtered white noise: sum of its autocorrelation = (sum h)^2 / sum h^2 over the impulse
    // response at the sampling grid, whose sum is 1.
    double h2 = 0.0;
    for (double t = std::floor(r.first); t <= r.first + r.step * r.h.size() + 1.0; t += 1.0) {
        const double h = r.at(t + 1.0) - r.at(t);
        h2 += h * h;
    }
    r.noise_correlation = h2 > 0.0 ? std::max(1.0, 1.0 / h2) : 1.0;
    return r;
}

ShortEventFit fit_short_event(const double* v, std::int64_t n, std::int64_t start, std::int64_t end,
                              int direction, const StepResponse& response, double tau,
                              double noise) {
    using Vec4 = Eigen::Matrix<double, 4, 1>;
    using Mat4 = Eigen::Matrix<double, 4, 4>;
    ShortEventFit out;
    out.tau = tau;
    if (n < 6 || start <= 0 || end <= start || end > n || response.h.empty()) return out;

    double base = 0.0;
    for (std::int64_t i = 0; i < start; ++i) base += v[i];
    base /= static_cast<double>(start);
    // Start from the pulse of the event's area at its deepest sample's depth.
    double depth = 0.0, area = 0.0;
    std::int64_t deepest = start;
    for (std::int64_t i = start; i < end; ++i) {
        const double q = direction * (base - v[i]);
        area += q;
        if (q > depth) {
            depth = q;
            deepest = i;
        }
    }
    if (!(depth > 0.0)) return out;
    const double width = std::max(1.0, area / depth);
    // The response's half-way point: where the pulse's edge shows in the trace.
    double half_way = 0.0;
    while (response.at(half_way) < 0.5) half_way += response.step;
    while (half_way > response.first && response.at(half_way - response.step) >= 0.5)
        half_way -= response.step;
    Vec4 p;
    p << base, -direction * depth, static_cast<double>(deepest) - width / 2.0 - half_way,
        static_cast<double>(deepest) + width / 2.0 - half_way;

    const auto model = [&](const Vec4& q, double t, Vec4* grad) {
        const double h1 = response.at(t - q[2]), h2 = response.at(t - q[3]);
        if (grad != nullptr) {
            (*grad)[0] = 1.0;
            (*grad)[1] = h1 - h2;
            (*grad)[2] = -q[1] * response.slope(t - q[2]);
            (*grad)[3] = q[1] * response.slope(t - q[3]);
        }
        return q[0] + q[1] * (h1 - h2);
    };
    // Edges stay inside the segment and in order.
    const bool converged = minimise<4>(v, n, p, model, [n](Vec4 q) {
        q[2] = std::clamp(q[2], 0.0, static_cast<double>(n));
        q[3] = std::clamp(q[3], q[2], static_cast<double>(n));
        return q;
    });
    out.base = p[0];
    out.delta = p[1];
    out.mu1 = p[2];
    out.mu2 = p[3];
    const Mat4 jtj = normal_matrix<4>(v, n, p, model, nullptr);
    const Eigen::FullPivLU<Mat4> lu(jtj);
    bool covariance = lu.isInvertible();
    if (covariance) {
        // Correlated noise carries fewer independent samples than the fit sees.
        const Mat4 cov = lu.inverse() * (noise * noise * response.noise_correlation);
        const double var_dwell = cov(2, 2) + cov(3, 3) - 2.0 * cov(2, 3);
        covariance = cov(1, 1) >= 0.0 && var_dwell >= 0.0 && std::isfinite(var_dwell);
        out.depth_sd = covariance ? std::sqrt(cov(1, 1)) : 0.0;
        out.dwell_sd = covariance ? std::sqrt(var_dwell) : 0.0;
    }
    out.valid = converged && covariance && 0.0 <= out.mu1 && out.mu1 < out.mu2 &&
                out.mu2 <= static_cast<double>(n) && direction * out.delta < 0.0;
    return out;
}

EdgeShape zero_phase_edge(const BesselFilter& data, const BesselFilter& event) {
    EdgeShape shape;
    const std::int64_t margin = data.margin() + event.margin();
    if (margin == 0) return shape;
    std::vector<double> x(static_cast<std::size_t>(2 * margin + 1), 0.0);
    x[static_cast<std::size_t>(margin)] = 1.0;
    data.filter_zero_phase(x.data(), 2 * margin + 1);
    event.filter_zero_phase(x.data(), 2 * margin + 1);
    // Taps below 1e-6 of the largest move a model value by a few 1e-6 of its step: far below
    // the noise, and each tap costs every sample near an edge.
    const double largest = *std::max_element(x.begin(), x.end());
    std::int64_t lo = 0, hi = 2 * margin;
    while (lo < hi && std::abs(x[static_cast<std::size_t>(lo)]) < 1e-6 * largest) ++lo;
    while (hi > lo && std::abs(x[static_cast<std::size_t>(hi)]) < 1e-6 * largest) --hi;
    shape.taps.assign(x.begin() + lo, x.begin() + hi + 1);
    double sum = 0.0;
    for (const double h : shape.taps) sum += h;
    for (double& h : shape.taps) h /= sum;
    shape.first = lo - margin;
    return shape;
}

namespace {

// The edge shape's unit step at x samples after the edge, its slope and its derivative in
// ln tau.
struct EdgeValue {
    double value = 0.0, slope = 0.0, dlog_tau = 0.0;
};

// The edge shape for one time constant: per tap m the sums over taps k <= m of h_k, of
// h_k e^((k - m)/tau) and of h_k (k - m) e^((k - m)/tau), so that a value costs one exponential
// however many taps the filters have.
class EdgeTable {
  public:
    explicit EdgeTable(const EdgeShape& shape) : shape_(shape) {
        const std::size_t taps = shape.taps.size();
        cum_.resize(taps);
        weight_.resize(taps);
        moment_.resize(taps);
        double sum = 0.0;
        for (std::size_t m = 0; m < taps; ++m) {
            sum += shape.taps[m];
            cum_[m] = sum;
        }
    }

    void set_tau(double tau) {
        tau_ = tau;
        const double q = std::exp(-1.0 / tau);
        double w = 0.0, u = 0.0;
        for (std::size_t m = 0; m < shape_.taps.size(); ++m) {
            u = q * (u - w);
            w = q * w + shape_.taps[m];
            weight_[m] = w;
            moment_[m] = u;
        }
    }

    // The values at x0, x0 + 1, ..., count of them. Within the taps x keeps its distance to
    // the last tap it lies beyond, and past them the exponential falls by e^(-1/tau) a sample,
    // so one exponential serves them all. Out: EdgeValue, or double for the values alone (a
    // residual without derivatives).
    template <class Out>
    void fill(double x0, std::size_t count, Out* out) const {
        const double m0 = std::ceil(x0 - static_cast<double>(shape_.first)) - 1.0;
        const std::size_t last = shape_.taps.size() - 1;
        std::size_t t = 0;
        for (; t < count && m0 + static_cast<double>(t) < 0.0; ++t) out[t] = Out{};
        if (t == count) return;
        const double m_first = m0 + static_cast<double>(t);
        const double fraction = x0 + static_cast<double>(t) - static_cast<double>(shape_.first) -
                                std::min(m_first, static_cast<double>(last));
        const double q = std::exp(-1.0 / tau_);
        double e = std::exp(-fraction / tau_);
        auto m = static_cast<std::size_t>(m_first);
        if constexpr (std::is_same_v<Out, double>) {
            for (; t < count && m <= last; ++t, ++m) out[t] = cum_[m] - e * weight_[m];
            for (; t < count; ++t, ++m) {
                if (m > static_cast<std::size_t>(m_first)) e *= q;
                out[t] = cum_[last] - e * weight_[last];
            }
        } else {
            double y = fraction;
            for (; t < count; ++t, ++m) {
                const std::size_t k = std::min(m, last);
                if (m > last && m > static_cast<std::size_t>(m_first)) {
                    e *= q;
                    y += 1.0;
                }
                out[t].value = cum_[k] - e * weight_[k];
                out[t].slope = e * weight_[k] / tau_;
                out[t].dlog_tau = -(e / tau_) * (y * weight_[k] - moment_[k]);
            }
        }
    }

  private:
    const EdgeShape& shape_;
    double tau_ = 1.0;
    std::vector<double> cum_, weight_, moment_;
};

// The level model of refine_levels over v[0, n): parameters L_0..L_{k-1}, the k - 1 edges,
// ln tau. Samples away from every edge's rise are taken in bulk from prefix sums.
class LevelModel {
  public:
    LevelModel(const double* v, std::int64_t n, std::size_t k, const EdgeShape& shape)
        : v_(v),
          n_(n),
          k_(k),
          shape_(shape),
          sum1_(static_cast<std::size_t>(n) + 1),
          sum2_(static_cast<std::size_t>(n) + 1),
          table_(shape),
          zlo_(k - 1),
          zhi_(k - 1),
          offset_(k - 1),
          rise_(k - 1) {
        // Centred sums keep the bulk residuals exact to rounding on a large baseline.
        centre_ = v[0];
        for (std::int64_t i = 0; i < n; ++i) {
            const double u = v[i] - centre_;
            sum1_[static_cast<std::size_t>(i) + 1] = sum1_[static_cast<std::size_t>(i)] + u;
            sum2_[static_cast<std::size_t>(i) + 1] = sum2_[static_cast<std::size_t>(i)] + u * u;
        }
    }

    // The sums of squares the bulk residuals are computed from: rounding leaves them this much.
    double rounding() const { return 1e-12 * sum2_.back(); }

    // The residual sum of squares at p; with jtj and jtr also J^T J and J^T r.
    double evaluate(const Eigen::VectorXd& p, Eigen::MatrixXd* jtj, Eigen::VectorXd* jtr) {
        const std::size_t edges = k_ - 1;
        const auto at = [](std::size_t j) { return static_cast<Eigen::Index>(j); };
        // The fit ends by asking again for the residual of its last point.
        if (jtj == nullptr && p.size() == last_p_.size() && p == last_p_) return last_ssr_;
        const double tau = std::exp(p[at(2 * k_ - 1)]);
        place_rises(p, tau, jtj != nullptr);
        if (jtj != nullptr) {
            jtj->setZero();
            jtr->setZero();
        }
        double ssr = 0.0;
        std::size_t ja = 0, jb = 0;
        std::vector<Eigen::Index>& index = index_;
        std::vector<double>& grad = grad_;
        for (std::int64_t i = 0; i < n_;) {
            while (ja < edges && zhi_[ja] <= i) ++ja;
            while (jb < edges && zlo_[jb] <= i) ++jb;
            const double level = p[at(ja)];
            if (ja == jb) {
                // No rise reaches these samples: level ja alone.
                const std::int64_t next = jb < edges ? zlo_[jb] : n_;
                const auto a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(next);
                const double count = static_cast<double>(next - i);
                const double s1 = sum1_[b] - sum1_[a], s2 = sum2_[b] - sum2_[a];
                const double l = level - centre_;
                ssr += s2 - 2.0 * l * s1 + count * l * l;
                if (jtj != nullptr) {
                    (*jtj)(at(ja), at(ja)) += count;
                    (*jtr)[at(ja)] += s1 - count * l;
                }
                i = next;
                continue;
            }
            // Samples [i, next) see the same rises: their J^T J goes into a small dense block
            // first, scattered once into the full matrix.
            std::int64_t next = zhi_[ja];
            if (jb < edges) next = std::min(next, zlo_[jb]);
            if (jtj == nullptr) {
                for (; i < next; ++i) {
                    double f = level;
                    for (std::size_t j = ja; j < jb; ++j)
                        f += (p[at(j + 1)] - p[at(j)]) *
                             plain_[offset_[j] + static_cast<std::size_t>(i - zlo_[j])];
                    const double r = v_[i] - f;
                    ssr += r * r;
                }
                continue;
            }
            if (jb == ja + 1) {
                single_rise(p, ja, i, next, tau, ssr, *jtj, *jtr);
                i = next;
                continue;
            }
            const std::size_t size = 2 * (jb - ja) + 2;
            if (jtj != nullptr) {
                index.clear();
                for (std::size_t l = ja; l <= jb; ++l) index.push_back(at(l));
                for (std::size_t j = ja; j < jb; ++j) index.push_back(at(k_ + j));
                index.push_back(at(2 * k_ - 1));
                block_.assign(size * size, 0.0);
                block_r_.assign(size, 0.0);
                grad.resize(size);
            }
            for (; i < next; ++i) {
                double f = level;
                for (std::size_t j = ja; j < jb; ++j) {
                    rise_[j] = values_[offset_[j] + static_cast<std::size_t>(i - zlo_[j])];
                    f += (p[at(j + 1)] - p[at(j)]) * rise_[j].value;
                }
                const double r = v_[i] - f;
                ssr += r * r;
                if (jtj == nullptr) continue;
                std::size_t x = 0;
                for (std::size_t l = ja; l <= jb; ++l) {
                    double g = l == ja ? 1.0 : 0.0;
                    if (l > ja) g += rise_[l - 1].value;
                    if (l < jb) g -= rise_[l].value;
                    grad[x++] = g;
                }
                double dtau = 0.0;
                for (std::size_t j = ja; j < jb; ++j) {
                    const double step = p[at(j + 1)] - p[at(j)];
                    grad[x++] = -step * rise_[j].slope;
                    // The rise starts tau before its centre: a slower rise starts earlier.
                    dtau += step * (rise_[j].dlog_tau + tau * rise_[j].slope);
                }
                grad[x] = dtau;
                // Lower triangle only; the upper one is filled once at the end.
                for (std::size_t u = 0; u < size; ++u) {
                    block_r_[u] += grad[u] * r;
                    double* row = block_.data() + u * size;
                    for (std::size_t w = 0; w <= u; ++w) row[w] += grad[u] * grad[w];
                }
            }
            if (jtj != nullptr) {
                for (std::size_t u = 0; u < size; ++u) {
                    (*jtr)[index[u]] += block_r_[u];
                    for (std::size_t w = 0; w <= u; ++w)
                        (*jtj)(index[u], index[w]) += block_[u * size + w];
                }
            }
        }
        if (jtj != nullptr) {
            for (Eigen::Index c = 1; c < jtj->cols(); ++c)
                for (Eigen::Index r = 0; r < c; ++r) (*jtj)(r, c) = (*jtj)(c, r);
        }
        last_p_ = p;
        last_ssr_ = ssr;
        return ssr;
    }

  private:
    // Each edge's rise window [zlo, zhi) and its values at tau; with derivatives the slopes and
    // tau derivatives too, else (a trial point's residual) the values alone.
    void place_rises(const Eigen::VectorXd& p, double tau, bool derivatives) {
        const std::size_t edges = k_ - 1;
        const auto at = [](std::size_t j) { return static_cast<Eigen::Index>(j); };
        table_.set_tau(tau);
        // 16 time constants past the last tap the rise is complete to 1.1e-7 of its step:
        // 4e-5 pA of a 400 pA step, far below any noise.
        const double last_tap = static_cast<double>(shape_.first) +
                                static_cast<double>(shape_.taps.size()) - 1.0 + 16.0 * tau;
        std::size_t total = 0;
        for (std::size_t j = 0; j < edges; ++j) {
            const double mu = p[at(k_ + j)] - tau;
            const double lo = std::floor(mu + static_cast<double>(shape_.first)) + 1.0;
            const double hi = std::ceil(mu + last_tap);
            zlo_[j] = static_cast<std::int64_t>(std::clamp(lo, 0.0, static_cast<double>(n_)));
            zhi_[j] = std::max(
                zlo_[j], static_cast<std::int64_t>(std::clamp(hi, 0.0, static_cast<double>(n_))));
            offset_[j] = total;
            total += static_cast<std::size_t>(zhi_[j] - zlo_[j]);
        }
        if (derivatives) {
            values_.resize(total);
        } else {
            plain_.resize(total);
        }
        for (std::size_t j = 0; j < edges; ++j) {
            const double x0 = static_cast<double>(zlo_[j]) - (p[at(k_ + j)] - tau);
            const auto count = static_cast<std::size_t>(zhi_[j] - zlo_[j]);
            if (derivatives) {
                table_.fill(x0, count, values_.data() + offset_[j]);
            } else {
                table_.fill(x0, count, plain_.data() + offset_[j]);
            }
        }
    }

    // Samples [i, next) inside edge j's rise alone, the common case: levels j and j + 1, the
    // edge and ln tau, their J^T J summed in registers.
    void single_rise(const Eigen::VectorXd& p, std::size_t j, std::int64_t i, std::int64_t next,
                     double tau, double& ssr, Eigen::MatrixXd& jtj, Eigen::VectorXd& jtr) const {
        const auto at = [](std::size_t x) { return static_cast<Eigen::Index>(x); };
        const double level = p[at(j)], step = p[at(j + 1)] - p[at(j)];
        const EdgeValue* rise = values_.data() + offset_[j] + static_cast<std::size_t>(i - zlo_[j]);
        double r0 = 0, r1 = 0, r2 = 0, r3 = 0;
        double b00 = 0, b10 = 0, b11 = 0, b20 = 0, b21 = 0, b22 = 0, b30 = 0, b31 = 0, b32 = 0,
               b33 = 0;
        for (; i < next; ++i, ++rise) {
            const double r = v_[i] - (level + step * rise->value);
            ssr += r * r;
            const double g0 = 1.0 - rise->value, g1 = rise->value, g2 = -step * rise->slope;
            const double g3 = step * (rise->dlog_tau + tau * rise->slope);
            r0 += g0 * r;
            r1 += g1 * r;
            r2 += g2 * r;
            r3 += g3 * r;
            b00 += g0 * g0;
            b10 += g1 * g0;
            b11 += g1 * g1;
            b20 += g2 * g0;
            b21 += g2 * g1;
            b22 += g2 * g2;
            b30 += g3 * g0;
            b31 += g3 * g1;
            b32 += g3 * g2;
            b33 += g3 * g3;
        }
        const Eigen::Index l0 = at(j), l1 = at(j + 1), e = at(k_ + j), t = at(2 * k_ - 1);
        jtr[l0] += r0;
        jtr[l1] += r1;
        jtr[e] += r2;
        jtr[t] += r3;
        // Lower triangle: rows below columns, as the general blocks fill it.
        jtj(l0, l0) += b00;
        jtj(l1, l0) += b10;
        jtj(l1, l1) += b11;
        jtj(e, l0) += b20;
        jtj(e, l1) += b21;
        jtj(e, e) += b22;
        jtj(t, l0) += b30;
        jtj(t, l1) += b31;
        jtj(t, e) += b32;
        jtj(t, t) += b33;
    }

    const double* v_;
    std::int64_t n_;
    std::size_t k_;
    const EdgeShape& shape_;
    double centre_ = 0.0;
    std::vector<double> sum1_, sum2_;
    EdgeTable table_;
    std::vector<std::int64_t> zlo_, zhi_;  // samples [zlo, zhi) lie inside edge j's rise
    std::vector<std::size_t> offset_;      // edge j's values start at values_[offset_[j]]
    std::vector<EdgeValue> values_, rise_;
    std::vector<Eigen::Index> index_;
    std::vector<double> grad_, block_, block_r_;
    std::vector<double> plain_;  // the rises' values alone, for a residual without derivatives
    Eigen::VectorXd last_p_;     // the last point evaluated and its residual
    double last_ssr_ = 0.0;
};

}  // namespace

LevelRefit refine_levels(const double* v, std::int64_t n, const Levels& levels,
                         const EdgeShape& shape, double tau0, std::size_t max_levels) {
    LevelRefit out;
    const std::size_t k = levels.means.size();
    if (k < 2 || k > max_levels || levels.edges.size() != k + 1 || n < 2 || shape.taps.empty())
        return out;
    // The level trace's residual, which the fit has to beat.
    for (std::size_t j = 0; j < k; ++j) {
        for (std::int64_t i = levels.edges[j]; i < levels.edges[j + 1]; ++i) {
            const double r = v[i] - levels.means[j];
            out.ssr_levels += r * r;
        }
    }
    const auto at = [](std::size_t j) { return static_cast<Eigen::Index>(j); };
    Eigen::VectorXd p(at(2 * k));
    std::vector<double> lower(k - 1), upper(k - 1);
    for (std::size_t j = 0; j < k; ++j) p[at(j)] = levels.means[j];
    for (std::size_t j = 0; j + 1 < k; ++j) {
        const auto edge = static_cast<double>(levels.edges[j + 1]);
        lower[j] = (static_cast<double>(levels.edges[j]) + edge) / 2.0;
        upper[j] = (edge + static_cast<double>(levels.edges[j + 2])) / 2.0;
        // Start where a sharp step would leave the samples between the levels' middles their
        // area: the centre of the rise, whatever its time constant.
        const auto lo = static_cast<std::int64_t>(std::ceil(lower[j]));
        const auto hi = static_cast<std::int64_t>(std::floor(upper[j]));
        const double before = levels.means[j], after = levels.means[j + 1];
        double x = edge;
        if (hi > lo && before != after) {
            x = static_cast<double>(lo) +
                (mean_of(v, lo, hi) - after) * static_cast<double>(hi - lo) / (before - after);
        }
        p[at(k + j)] = std::clamp(x, lower[j], upper[j]);
    }
    p[at(2 * k - 1)] = std::log(tau0);
    const double min_log_tau = std::log(0.01), max_log_tau = std::log(static_cast<double>(n));

    LevelModel model(v, n, k, shape);
    const auto ssr_of = [&](const Eigen::VectorXd& q) {
        return model.evaluate(q, nullptr, nullptr);
    };
    // A rise far shorter than the filters' barely changes the residual, so a start far below
    // the true time constant can stall there: the best of tau0 and a doubling grid up to an
    // eighth of the shortest level starts the fit.
    std::int64_t shortest = n;
    for (std::size_t j = 0; j < k; ++j)
        shortest = std::min(shortest, levels.edges[j + 1] - levels.edges[j]);
    double best = ssr_of(p);
    for (double tau = 0.5; tau <= static_cast<double>(shortest) / 8.0; tau *= 2.0) {
        Eigen::VectorXd q = p;
        q[at(2 * k - 1)] = std::log(tau);
        const double ssr = ssr_of(q);
        if (ssr < best) {
            best = ssr;
            p = q;
        }
    }
    const auto normal = [&](const Eigen::VectorXd& q, Eigen::MatrixXd& jtj, Eigen::VectorXd& jtr) {
        model.evaluate(q, &jtj, &jtr);
    };
    const bool converged = damped_least_squares<Eigen::VectorXd, Eigen::MatrixXd>(
        p, ssr_of, normal,
        [&](Eigen::VectorXd q) {
            for (std::size_t j = 0; j + 1 < k; ++j)
                q[at(k + j)] = std::clamp(q[at(k + j)], lower[j], upper[j]);
            q[at(2 * k - 1)] = std::clamp(q[at(2 * k - 1)], min_log_tau, max_log_tau);
            return q;
        },
        // Steps of 1e-5 of the parameters' norm: levels and edges to a few hundredths of a pA or a
        // sample, far inside their noise; stricter stops took twice the iterations for nothing.
        Stop{1e-6, 1e-5, model.rounding()});
    out.ssr = model.evaluate(p, nullptr, nullptr);
    out.means.assign(p.data(), p.data() + k);
    out.tau = std::exp(p[at(2 * k - 1)]);
    // An edge held at its bound, or a rise as slow as the event, is a fit the levels do not
    // describe: the level averages stay.
    bool inside = p.allFinite() && p[at(2 * k - 1)] < max_log_tau;
    for (std::size_t j = 0; j + 1 < k; ++j) {
        const double centre = p[at(k + j)];
        inside = inside && centre > lower[j] && centre < upper[j];
        out.edges.push_back(centre - out.tau);
    }
    out.valid = converged && inside && out.ssr < out.ssr_levels;
    return out;
}

}  // namespace tessaline::cusum
