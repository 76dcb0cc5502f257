/*
 * Cuts an event segment into levels and, as a separate route for short events, fits a two-edge
 * exponential step to it. cusum_edges proposes the edges, level_means averages between them, and
 * remove_transitions and merge_levels then edit a Levels object in place. Both editors read the
 * stored means first, so edges and means must already match on entry, and they recompute the means
 * after each edit. kept_range decides in one place which samples count toward a mean.
 */
#include "cusum/LevelFit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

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
    // Integer division, so a level under 4 samples loses nothing. With min_points 10, settle 8 and
    // an inner level of 24 samples, cap is 6, the wanted trim of 8 is cut to 6 and the middle 12
    // samples remain.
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
        // m is taken once, before the loops move lo and hi, so both sides are judged against the
        // same value. The loops leave at least one sample.
        const double far = 3.0 * rule.noise;
        if (inner_start) {
            while (lo < first + cap && lo + 1 < hi && std::abs(v[lo] - m) > far) ++lo;
        }
        if (inner_end) {
            while (hi > last - cap && hi - 1 > lo && std::abs(v[hi - 1] - m) > far) --hi;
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
    // Fewer than four kept samples are too few to compare. With an odd count the middle sample
    // belongs to neither half.
    const std::int64_t half = (hi - lo) / 2;
    if (half < 2) return false;
    const double first = mean_of(v, lo, lo + half), second = mean_of(v, hi - half, hi);
    const double toward_after = after > before ? second - first : first - second;
    // noise * sqrt(2 / half) is the standard error of the difference between two means of half
    // independent samples. With noise 1 and half 50 it is 0.2, so the drift must exceed 1.
    return toward_after > 5.0 * rule.noise * std::sqrt(2.0 / static_cast<double>(half));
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

// From mu1 on the value approaches base + delta exponentially, and from mu2 on a second
// exponential takes the same amount back. The parameters are used without looking at valid.
double StepFit::at(double t) const {
    const auto s = [](double x, double tau) { return x > 0.0 ? 1.0 - std::exp(-x / tau) : 0.0; };
    return base + delta * (s(t - mu1, tau1) - s(t - mu2, tau2));
}

// Levenberg-Marquardt least squares over six parameters, started from a rough reading of the
// samples. Unusable bounds, or no excursion in the given direction, return a default StepFit with
// valid false.
StepFit fit_step(const double* v, std::int64_t n, std::int64_t start, std::int64_t end,
                 int direction, double tau0) {
    using Vec6 = Eigen::Matrix<double, 6, 1>;
    using Mat6 = Eigen::Matrix<double, 6, 6>;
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
    // The rise times are fitted as logarithms, so exp keeps them positive whatever step the solver
    // takes.
    p << base, -direction * depth, static_cast<double>(first), static_cast<double>(last),
        std::log(tau0), std::log(tau0);

    // Gives the model value and, on request, its derivatives in the order of p. The last two are
    // with respect to the logarithm of the rise time, which brings in a factor tau.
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
    const auto ssr_of = [&](const Vec6& q) {
        double s = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            const double r = v[i] - model(q, static_cast<double>(i), nullptr);
            s += r * r;
        }
        return s;
    };

    const double min_log_tau = std::log(0.01);
    const double max_log_tau = std::log(static_cast<double>(n));
    double ssr = ssr_of(p);
    double lambda = 1e-3;
    bool converged = false;
    // SSR five iterations back: a fit whose SSR no longer moves sits at its minimum even when
    // a flat direction (an edge between two samples, a rise time far below one sample) keeps
    // the parameter steps from vanishing.
    std::vector<double> history;
    for (int iter = 0; iter < 200 && !converged; ++iter) {
        history.push_back(ssr);
        if (history.size() > 5 && history[history.size() - 6] - ssr <= 1e-9 * ssr) {
            converged = true;
            break;
        }
        Mat6 jtj = Mat6::Zero();
        Vec6 jtr = Vec6::Zero();
        Vec6 grad;
        for (std::int64_t i = 0; i < n; ++i) {
            const double f = model(p, static_cast<double>(i), &grad);
            jtj.selfadjointView<Eigen::Lower>().rankUpdate(grad);
            jtr += grad * (v[i] - f);
        }
        jtj = jtj.selfadjointView<Eigen::Lower>();
        bool accepted = false;
        for (int tries = 0; tries < 30 && !accepted; ++tries) {
            Mat6 a = jtj;
            // Damping scales with each diagonal entry. The floor keeps a parameter without
            // influence, such as an edge clamped to n, from leaving a zero there.
            for (int k = 0; k < 6; ++k) a(k, k) += lambda * std::max(jtj(k, k), 1e-12);
            const Vec6 step = a.ldlt().solve(jtr);
            if (!step.allFinite()) {
                lambda *= 10.0;
                continue;
            }
            // Projected step: rise times stay within [0.01, n] samples and edges within the
            // segment, so a perfectly sharp event settles at the bound instead of drifting.
            Vec6 q = p + step;
            q[2] = std::clamp(q[2], 0.0, static_cast<double>(n));
            q[3] = std::clamp(q[3], 0.0, static_cast<double>(n));
            q[4] = std::clamp(q[4], min_log_tau, max_log_tau);
            q[5] = std::clamp(q[5], min_log_tau, max_log_tau);
            const Vec6 taken = q - p;
            const double s = ssr_of(q);
            // An accepted step cuts the damping tenfold; a rejected one raises it tenfold and
            // tries a shorter step from the same jtj.
            if (s <= ssr) {
                const double rel_ssr = (ssr - s) / std::max(ssr, 1e-300);
                const double rel_step = taken.norm() / std::max(p.norm(), 1e-300);
                p = q;
                ssr = s;
                lambda = std::max(lambda / 10.0, 1e-12);
                accepted = true;
                converged = rel_ssr < 1e-10 && rel_step < 1e-8;
            } else {
                lambda *= 10.0;
            }
        }
        // No step lowers the residual any more: p is a minimum.
        if (!accepted) converged = true;
    }
    out.base = p[0];
    out.delta = p[1];
    out.mu1 = p[2];
    out.mu2 = p[3];
    out.tau1 = std::exp(p[4]);
    out.tau2 = std::exp(p[5]);
    const double len = static_cast<double>(n);
    // The parameters are filled in even when these checks fail, so valid has to be read first.
    // With direction +1 delta must be negative, and running out of iterations also leaves valid
    // false.
    out.valid = converged && 0.0 <= out.mu1 && out.mu1 < out.mu2 && out.mu2 <= len &&
                out.tau1 >= 0.01 && out.tau1 <= len && out.tau2 >= 0.01 && out.tau2 <= len &&
                direction * out.delta < 0.0;
    return out;
}

}  // namespace tessaline::cusum
