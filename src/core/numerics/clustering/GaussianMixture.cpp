#include "core/numerics/clustering/GaussianMixture.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>

#include "core/numerics/clustering/ParallelFor.h"

namespace tessaline {

namespace {

using Rng = std::mt19937_64;

// SplitMix64 finaliser: decorrelates the seeds of neighbouring initialisations.
std::uint64_t mix_seed(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Uniform in [0, 1) from 53 random bits; spelled out so every standard library agrees.
double uniform01(Rng& rng) {
    return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

struct Model {
    int k = 0;
    int d = 0;
    std::vector<double> weights;      // k
    std::vector<double> means;        // k*d
    std::vector<double> covariances;  // k*d*d
    std::vector<double> prec_chol;    // k*d*d, upper triangular U with U U^T = inverse covariance
    std::vector<double> log_norm;     // k: log weight + log det U - d/2 log(2 pi)
};

// Sufficient statistics of one EM pass, centred on each component's previous mean ("shift")
// so that the covariance update does not lose digits when clusters sit far from the origin.
struct Stats {
    std::vector<double> nk;      // k
    std::vector<double> sum_x;   // k*d, of (x - shift)
    std::vector<double> sum_xx;  // k*d*d, of (x - shift)(x - shift)^T, upper triangle filled
    void reset(int k, int d) {
        nk.assign(static_cast<std::size_t>(k), 0.0);
        sum_x.assign(static_cast<std::size_t>(k * d), 0.0);
        sum_xx.assign(static_cast<std::size_t>(k * d * d), 0.0);
    }
};

// Parameters from statistics; false when a covariance is not positive definite.
bool m_step(const Stats& stats, const std::vector<double>& shift, std::size_t n_points,
            double reg_covar, Model& model) {
    const int k = model.k;
    const int d = model.d;
    // As the reference implementation: 10 machine epsilons keep empty components finite.
    const double tiny = 10.0 * std::numeric_limits<double>::epsilon();
    model.means.resize(static_cast<std::size_t>(k * d));
    model.covariances.resize(static_cast<std::size_t>(k * d * d));
    model.prec_chol.assign(static_cast<std::size_t>(k * d * d), 0.0);
    model.weights.resize(static_cast<std::size_t>(k));
    model.log_norm.resize(static_cast<std::size_t>(k));
    const double half_log_2pi = 0.5 * std::log(2.0 * std::numbers::pi);
    Eigen::MatrixXd cov(d, d);
    for (int c = 0; c < k; ++c) {
        const double raw_n = stats.nk[c];
        const double nk = raw_n + tiny;
        model.weights[c] = nk / (static_cast<double>(n_points) + k * tiny);
        std::vector<double> delta(static_cast<std::size_t>(d));
        for (int j = 0; j < d; ++j) {
            delta[j] = stats.sum_x[c * d + j] / nk;
            model.means[c * d + j] = shift[c * d + j] + delta[j];
        }
        for (int a = 0; a < d; ++a) {
            for (int b = a; b < d; ++b) {
                const double value =
                    stats.sum_xx[(c * d + a) * d + b] / nk - raw_n / nk * delta[a] * delta[b];
                cov(a, b) = value;
                cov(b, a) = value;
            }
            cov(a, a) += reg_covar;
        }
        Eigen::LLT<Eigen::MatrixXd> llt(cov);
        if (llt.info() != Eigen::Success) return false;
        const Eigen::MatrixXd lower = llt.matrixL();
        const Eigen::MatrixXd lower_inv =
            lower.triangularView<Eigen::Lower>().solve(Eigen::MatrixXd::Identity(d, d));
        double log_det = 0.0;
        for (int a = 0; a < d; ++a) {
            if (!(lower(a, a) > 0.0)) return false;
            log_det -= std::log(lower(a, a));
            for (int b = 0; b < d; ++b) {
                model.covariances[(c * d + a) * d + b] = cov(a, b);
                // U = L^-T, stored row-major: U(a, b) = Linv(b, a), zero below the diagonal.
                if (b >= a) model.prec_chol[(c * d + a) * d + b] = lower_inv(b, a);
            }
        }
        model.log_norm[c] = std::log(model.weights[c]) + log_det - d * half_log_2pi;
    }
    return true;
}

// Points stored column by column (n x d), so passes run over contiguous blocks of a feature.
using Columns = Eigen::Array<double, Eigen::Dynamic, Eigen::Dynamic>;

// Points per block of a pass (its per-component arrays stay in the first-level cache) and
// independent accumulator lanes per sum, one vector register wide (lets the compiler use vector
// adds without reordering any single sum, so results stay exact to the binary).
constexpr std::size_t PASS_BLOCK = 256;
template <class Real>
constexpr std::size_t LANES = 32 / sizeof(Real);

// exp(x) for x in [-708, 0]: Cody-Waite reduction to |r| <= ln2/2 and a degree-12 Taylor
// polynomial (truncation below 2e-16), scaled by 2^n through the exponent bits. Branch-free
// so loops over it vectorise; agrees with the C library to a few ulp.
[[gnu::always_inline]] inline double exp_nonpositive(double x) {
    constexpr double LOG2E = 1.4426950408889634;
    constexpr double LN2_HI = 6.93145751953125e-1;
    constexpr double LN2_LO = 1.42860682030941723212e-6;
    constexpr double ROUND = 0x1.8p52;  // adding it rounds to an integer in the low bits
    const double shifted = x * LOG2E + ROUND;
    const double n = shifted - ROUND;
    const double r = (x - n * LN2_HI) - n * LN2_LO;
    double p = 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    const auto k = std::bit_cast<std::int64_t>(shifted) - std::bit_cast<std::int64_t>(ROUND);
    const double scale = std::bit_cast<double>((k + 1023) << 52);
    return p * scale;
}

// The same for float and x in [-87, 0]: the minimax polynomial of the classic single-precision
// exp (relative error about 1e-7), enough for responsibilities.
[[gnu::always_inline]] inline float exp_nonpositive(float x) {
    constexpr float LOG2E = 1.44269504088896341f;
    constexpr float LN2_HI = 0.693359375f;
    constexpr float LN2_LO = -2.12194440e-4f;
    constexpr float ROUND = 0x1.8p23f;
    const float shifted = x * LOG2E + ROUND;
    const float n = shifted - ROUND;
    const float r = (x - n * LN2_HI) - n * LN2_LO;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    const auto k = std::bit_cast<std::int32_t>(shifted) - std::bit_cast<std::int32_t>(ROUND);
    const float scale = std::bit_cast<float>((k + 127) << 23);
    return p * scale;
}

// Below this a term of the normalising sum is clamped: its exponential is as good as 0 there
// and still a normal number of the type.
template <class Real>
constexpr Real LOWEST_EXPONENT = sizeof(Real) == 4 ? Real(-87) : Real(-708);

template <class Real>
struct PassBuffers {
    std::vector<Real> diff;      // k * d * PASS_BLOCK
    std::vector<Real> log_prob;  // k * PASS_BLOCK, then responsibilities
    std::vector<Real> best;
    std::vector<Real> sum;
    std::vector<Real> prec_chol;  // the model's, in Real
    std::vector<Real> log_norm;
    PassBuffers(const Model& model)
        : diff(static_cast<std::size_t>(model.k * model.d) * PASS_BLOCK),
          log_prob(static_cast<std::size_t>(model.k) * PASS_BLOCK),
          best(PASS_BLOCK),
          sum(PASS_BLOCK),
          prec_chol(model.prec_chol.begin(), model.prec_chol.end()),
          log_norm(model.log_norm.begin(), model.log_norm.end()) {}
};

// One pass over the points: mean log-likelihood under `model`, and (when stats is given) the
// statistics of the responsibilities for the next M-step, centred on the current means. When
// posteriors is given it receives the n*k responsibilities, row-major. D > 0 fixes the
// dimension at compile time so the small loops unroll. Real is the type of the per-point work:
// float doubles the points per vector instruction in the EM iterations; sums over blocks and
// the log-likelihood are carried in double either way.
template <int D, class Real>
[[gnu::always_inline]] inline double em_pass(const Columns& columns, const Model& model,
                                             Stats* stats, std::vector<double>* posteriors) {
    constexpr std::size_t L = LANES<Real>;
    const auto n = static_cast<std::size_t>(columns.rows());
    const std::size_t d = D > 0 ? static_cast<std::size_t>(D) : static_cast<std::size_t>(model.d);
    const auto k = static_cast<std::size_t>(model.k);
    PassBuffers<Real> buf(model);
    std::vector<Real> lane_nk(L);
    std::vector<Real> lane_x(d * L);
    std::vector<Real> lane_xx(d * d * L);
    double total = 0.0;
    for (std::size_t start = 0; start < n; start += PASS_BLOCK) {
        const std::size_t b = std::min(PASS_BLOCK, n - start);
        const std::size_t padded = (b + L - 1) / L * L;
        for (std::size_t c = 0; c < k; ++c) {
            const double* mean = &model.means[c * d];
            const Real* u = &buf.prec_chol[c * d * d];
            Real* dx = &buf.diff[c * d * PASS_BLOCK];
            for (std::size_t j = 0; j < d; ++j) {
                const double* xj = columns.data() + j * n + start;
                Real* dxj = dx + j * PASS_BLOCK;
                // The difference is taken in double: points may sit far from the origin.
                for (std::size_t i = 0; i < b; ++i) dxj[i] = static_cast<Real>(xj[i] - mean[j]);
                for (std::size_t i = b; i < padded; ++i) dxj[i] = Real(0);
            }
            Real* lp = &buf.log_prob[c * PASS_BLOCK];
            for (std::size_t i = 0; i < padded; ++i) lp[i] = Real(0);
            Real* y = buf.best.data();  // scratch until the maxima are taken
            for (std::size_t j = 0; j < d; ++j) {
                for (std::size_t i = 0; i < padded; ++i) y[i] = dx[i] * u[j];
                for (std::size_t a = 1; a <= j; ++a) {
                    const Real* dxa = dx + a * PASS_BLOCK;
                    const Real ua = u[a * d + j];
                    for (std::size_t i = 0; i < padded; ++i) y[i] += dxa[i] * ua;
                }
                for (std::size_t i = 0; i < padded; ++i) lp[i] += y[i] * y[i];
            }
            const Real log_norm = buf.log_norm[c];
            for (std::size_t i = 0; i < padded; ++i) lp[i] = log_norm - Real(0.5) * lp[i];
        }
        Real* best = buf.best.data();
        Real* sum = buf.sum.data();
        for (std::size_t i = 0; i < padded; ++i) {
            best[i] = buf.log_prob[i];
            sum[i] = Real(0);
        }
        for (std::size_t c = 1; c < k; ++c) {
            const Real* lp = &buf.log_prob[c * PASS_BLOCK];
            for (std::size_t i = 0; i < padded; ++i) best[i] = std::max(best[i], lp[i]);
        }
        for (std::size_t c = 0; c < k; ++c) {
            Real* lp = &buf.log_prob[c * PASS_BLOCK];
            for (std::size_t i = 0; i < padded; ++i) {
                const Real x = lp[i] - best[i];
                lp[i] = x > LOWEST_EXPONENT<Real> ? x : LOWEST_EXPONENT<Real>;
            }
            for (std::size_t i = 0; i < padded; ++i) {
                lp[i] = exp_nonpositive(lp[i]);
                sum[i] += lp[i];
            }
        }
        // Each sum lies in [1, k]: products of 32 of them stay finite for any sensible k, so
        // one logarithm serves 32 points.
        for (std::size_t i = 0; i < b; i += 32) {
            double product = 1.0;
            for (std::size_t j = i; j < std::min(b, i + 32); ++j) product *= sum[j];
            total += std::log(product);
        }
        for (std::size_t i = 0; i < b; ++i) total += static_cast<double>(best[i]);
        for (std::size_t i = 0; i < padded; ++i) sum[i] = i < b ? Real(1) / sum[i] : Real(0);
        for (std::size_t c = 0; c < k; ++c) {
            Real* lp = &buf.log_prob[c * PASS_BLOCK];
            for (std::size_t i = 0; i < padded; ++i) lp[i] *= sum[i];
        }
        if (posteriors != nullptr) {
            for (std::size_t i = 0; i < b; ++i) {
                for (std::size_t c = 0; c < k; ++c) {
                    (*posteriors)[(start + i) * k + c] = buf.log_prob[c * PASS_BLOCK + i];
                }
            }
        }
        if (stats == nullptr) continue;
        for (std::size_t c = 0; c < k; ++c) {
            const Real* r = &buf.log_prob[c * PASS_BLOCK];
            const Real* dx = &buf.diff[c * d * PASS_BLOCK];
            std::fill(lane_nk.begin(), lane_nk.end(), Real(0));
            std::fill(lane_x.begin(), lane_x.end(), Real(0));
            std::fill(lane_xx.begin(), lane_xx.end(), Real(0));
            for (std::size_t i = 0; i < padded; i += L) {
                for (std::size_t l = 0; l < L; ++l) lane_nk[l] += r[i + l];
                for (std::size_t a = 0; a < d; ++a) {
                    for (std::size_t l = 0; l < L; ++l) {
                        const Real w = r[i + l] * dx[a * PASS_BLOCK + i + l];
                        lane_x[a * L + l] += w;
                        for (std::size_t j = a; j < d; ++j) {
                            lane_xx[(a * d + j) * L + l] += w * dx[j * PASS_BLOCK + i + l];
                        }
                    }
                }
            }
            for (std::size_t l = 0; l < L; ++l) {
                stats->nk[c] += lane_nk[l];
                for (std::size_t a = 0; a < d; ++a) {
                    stats->sum_x[c * d + a] += lane_x[a * L + l];
                    for (std::size_t j = a; j < d; ++j) {
                        stats->sum_xx[(c * d + a) * d + j] += lane_xx[(a * d + j) * L + l];
                    }
                }
            }
        }
    }
    return total / static_cast<double>(n);
}

// The passes over the points dominate the run time; on x86-64 a second copy is compiled for
// AVX2 with FMA and picked at load time on machines that have them.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TESSALINE_PASS_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define TESSALINE_PASS_CLONES
#endif

// Single precision for the EM iterations (the fit only needs the statistics to about 1e-6),
// double for the final pass whose posteriors and log-likelihood are reported.
TESSALINE_PASS_CLONES
double run_pass(const Columns& columns, const Model& model, Stats* stats,
                std::vector<double>* posteriors) {
    if (posteriors != nullptr) {
        switch (model.d) {
            case 2:
                return em_pass<2, double>(columns, model, stats, posteriors);
            case 3:
                return em_pass<3, double>(columns, model, stats, posteriors);
            default:
                return em_pass<0, double>(columns, model, stats, posteriors);
        }
    }
    switch (model.d) {
        case 1:
            return em_pass<1, float>(columns, model, stats, posteriors);
        case 2:
            return em_pass<2, float>(columns, model, stats, posteriors);
        case 3:
            return em_pass<3, float>(columns, model, stats, posteriors);
        case 4:
            return em_pass<4, float>(columns, model, stats, posteriors);
        case 5:
            return em_pass<5, float>(columns, model, stats, posteriors);
        default:
            return em_pass<0, float>(columns, model, stats, posteriors);
    }
}

// Squared distances of every point to `centre` (d coordinates), into out[0, n).
[[gnu::always_inline]] inline void squared_distances(const Columns& columns, const double* centre,
                                                     double* out) {
    const auto n = static_cast<std::size_t>(columns.rows());
    const auto d = static_cast<std::size_t>(columns.cols());
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0;
    for (std::size_t j = 0; j < d; ++j) {
        const double* xj = columns.data() + j * n;
        const double c = centre[j];
        for (std::size_t i = 0; i < n; ++i) {
            const double t = xj[i] - c;
            out[i] += t * t;
        }
    }
}

// Greedy k-means++ seeding (2 + ln k candidates per centre, the best one kept), then up to
// `steps` Lloyd iterations. Returns the hard assignment.
TESSALINE_PASS_CLONES
std::vector<int> kmeans_labels(const Columns& columns, int k, int steps, Rng& rng) {
    const auto n = static_cast<std::size_t>(columns.rows());
    const auto d = static_cast<std::size_t>(columns.cols());
    std::vector<double> centres(static_cast<std::size_t>(k) * d);
    auto take_centre = [&](std::size_t c, std::size_t point) {
        for (std::size_t j = 0; j < d; ++j)
            centres[c * d + j] =
                columns(static_cast<Eigen::Index>(point), static_cast<Eigen::Index>(j));
    };
    // Kept per thread between starts: fresh buffers of this size cost page faults every time.
    thread_local std::vector<double> closest, cumulative, candidate_dist, best_dist;
    for (auto* v : {&closest, &cumulative, &candidate_dist, &best_dist}) v->resize(n);
    const auto first = static_cast<std::size_t>(uniform01(rng) * static_cast<double>(n));
    take_centre(0, std::min(first, n - 1));
    squared_distances(columns, centres.data(), closest.data());
    const int trials = 2 + static_cast<int>(std::log(static_cast<double>(k)));
    std::vector<double> candidate_centre(d);
    for (int c = 1; c < k; ++c) {
        double potential = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            potential += closest[i];
            cumulative[i] = potential;
        }
        double best_potential = std::numeric_limits<double>::infinity();
        std::size_t best_candidate = 0;
        for (int t = 0; t < trials; ++t) {
            const double target = uniform01(rng) * potential;
            auto it = std::upper_bound(cumulative.begin(), cumulative.end(), target);
            const auto candidate =
                std::min(static_cast<std::size_t>(it - cumulative.begin()), n - 1);
            for (std::size_t j = 0; j < d; ++j) {
                candidate_centre[j] =
                    columns(static_cast<Eigen::Index>(candidate), static_cast<Eigen::Index>(j));
            }
            squared_distances(columns, candidate_centre.data(), candidate_dist.data());
            for (std::size_t i = 0; i < n; ++i)
                candidate_dist[i] = std::min(closest[i], candidate_dist[i]);
            double candidate_potential = 0.0;
            for (std::size_t i = 0; i < n; ++i) candidate_potential += candidate_dist[i];
            if (candidate_potential < best_potential) {
                best_potential = candidate_potential;
                best_candidate = candidate;
                best_dist.swap(candidate_dist);
            }
        }
        take_centre(static_cast<std::size_t>(c), best_candidate);
        closest.swap(best_dist);
    }

    // Lloyd iterations, one pass over the points each: distances, nearest centre and the sums
    // for the next centres, a block of points at a time so the distances stay in registers and
    // the first-level cache. Every point's distance is summed over the coordinates in order and
    // every sum runs over the points in order, as a pass per centre would.
    std::vector<int> labels(n, -1);
    std::vector<double> sums(centres.size());
    std::vector<double> counts(static_cast<std::size_t>(k));
    constexpr std::size_t BLOCK = 256;
    double block_dist[BLOCK];
    double block_nearest[BLOCK];
    double block_label[BLOCK];  // label as a double so the compare-and-pick vectorises
    for (int step = 0; step <= steps; ++step) {
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0.0);
        bool changed = false;
        for (std::size_t i0 = 0; i0 < n; i0 += BLOCK) {
            const std::size_t m = std::min(BLOCK, n - i0);
            for (std::size_t c = 0; c < static_cast<std::size_t>(k); ++c) {
                for (std::size_t i = 0; i < m; ++i) block_dist[i] = 0.0;
                for (std::size_t j = 0; j < d; ++j) {
                    const double* xj = columns.data() + j * n + i0;
                    const double centre = centres[c * d + j];
                    for (std::size_t i = 0; i < m; ++i) {
                        const double t = xj[i] - centre;
                        block_dist[i] += t * t;
                    }
                }
                if (c == 0) {
                    for (std::size_t i = 0; i < m; ++i) {
                        block_nearest[i] = block_dist[i];
                        block_label[i] = 0.0;
                    }
                    continue;
                }
                const auto label = static_cast<double>(c);
                for (std::size_t i = 0; i < m; ++i) {
                    const bool closer = block_dist[i] < block_nearest[i];
                    block_nearest[i] = closer ? block_dist[i] : block_nearest[i];
                    block_label[i] = closer ? label : block_label[i];
                }
            }
            for (std::size_t i = 0; i < m; ++i) {
                const int label = static_cast<int>(block_label[i]);
                changed = changed || labels[i0 + i] != label;
                labels[i0 + i] = label;
                const auto l = static_cast<std::size_t>(label);
                counts[l] += 1.0;
                for (std::size_t j = 0; j < d; ++j)
                    sums[l * d + j] += columns.data()[j * n + i0 + i];
            }
        }
        if (!changed || step == steps) break;
        // An emptied cluster keeps its centre.
        for (std::size_t c = 0; c < static_cast<std::size_t>(k); ++c) {
            if (counts[c] == 0.0) continue;
            for (std::size_t j = 0; j < d; ++j) centres[c * d + j] = sums[c * d + j] / counts[c];
        }
    }
    return labels;
}

struct InitOutcome {
    std::optional<Model> model;
    double lower_bound = -std::numeric_limits<double>::infinity();
    bool converged = false;
    int iterations = 0;
};

// A k-means start: its hard assignment, and a hash of it to find repeats quickly.
struct Start {
    std::vector<int> labels;
    std::uint64_t hash = 0;
};

Start kmeans_start(const Columns& columns, const GaussianMixtureOptions& options,
                   std::uint64_t seed) {
    Rng rng(seed);
    Start start;
    start.labels = kmeans_labels(columns, options.n_components, options.kmeans_iterations, rng);
    // Components are numbered in the order their first point appears: the same partition found
    // from another seed, under other numbers, then starts EM identically and is run once.
    std::vector<int> renumber(static_cast<std::size_t>(options.n_components), -1);
    int next_number = 0;
    for (int& label : start.labels) {
        int& number = renumber[static_cast<std::size_t>(label)];
        if (number < 0) number = next_number++;
        label = number;
    }
    std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (int label : start.labels) h = (h ^ static_cast<std::uint64_t>(label)) * 0x100000001b3ULL;
    start.hash = h;
    return start;
}

// EM from a hard assignment. Deterministic: equal assignments give equal outcomes.
InitOutcome fit_once(const PointSet& points, const Columns& columns,
                     const GaussianMixtureOptions& options, const std::vector<int>& labels,
                     const Feedback& feedback) {
    InitOutcome outcome;
    const int k = options.n_components;
    const int d = static_cast<int>(points.n_dims);

    Model model;
    model.k = k;
    model.d = d;
    Stats stats;
    stats.reset(k, d);
    std::vector<double> shift(static_cast<std::size_t>(k * d), 0.0);
    for (std::size_t i = 0; i < points.n_points; ++i) {
        const int c = labels[i];
        const double* x = points.row(i);
        stats.nk[c] += 1.0;
        for (int a = 0; a < d; ++a) {
            stats.sum_x[c * d + a] += x[a];
            for (int b = a; b < d; ++b) stats.sum_xx[(c * d + a) * d + b] += x[a] * x[b];
        }
    }
    // Hard-assignment sums are not centred; recentre them on the cluster means first.
    for (int c = 0; c < k; ++c) {
        if (stats.nk[c] == 0.0) continue;
        for (int a = 0; a < d; ++a) shift[c * d + a] = stats.sum_x[c * d + a] / stats.nk[c];
        for (int a = 0; a < d; ++a) {
            for (int b = a; b < d; ++b) {
                stats.sum_xx[(c * d + a) * d + b] -=
                    stats.nk[c] * shift[c * d + a] * shift[c * d + b];
            }
        }
        for (int a = 0; a < d; ++a) stats.sum_x[c * d + a] = 0.0;
    }
    if (!m_step(stats, shift, points.n_points, options.reg_covar, model)) return outcome;

    double lower_bound = -std::numeric_limits<double>::infinity();
    for (int iteration = 1; iteration <= options.max_iterations; ++iteration) {
        if (feedback.is_cancelled()) return outcome;  // no model: a cancelled run is never chosen
        const double previous = lower_bound;
        stats.reset(k, d);
        lower_bound = run_pass(columns, model, &stats, nullptr);
        shift = model.means;
        if (!m_step(stats, shift, points.n_points, options.reg_covar, model)) return outcome;
        outcome.iterations = iteration;
        if (!std::isfinite(lower_bound)) return outcome;
        if (std::abs(lower_bound - previous) < options.tolerance) {
            outcome.converged = true;
            break;
        }
    }
    outcome.lower_bound = lower_bound;
    outcome.model = std::move(model);
    return outcome;
}

}  // namespace

Result<GaussianMixtureResult> fit_gaussian_mixture(const PointSet& points,
                                                   const GaussianMixtureOptions& options,
                                                   Feedback* feedback) {
    using R = Result<GaussianMixtureResult>;
    if (options.n_components < 1) return R::failure("the number of clusters must be at least 1");
    if (options.n_init < 1) return R::failure("the stability must be at least 1");
    if (options.n_components > MAX_GMM_COMPONENTS)
        return R::failure("the number of clusters must be at most " +
                          std::to_string(MAX_GMM_COMPONENTS));
    if (options.n_init > MAX_GMM_INITIALISATIONS)
        return R::failure("the stability must be at most " +
                          std::to_string(MAX_GMM_INITIALISATIONS));
    if (options.max_iterations < 1) return R::failure("the iteration limit must be at least 1");
    if (points.n_dims == 0) return R::failure("there are no features to cluster");
    if (points.n_points < static_cast<std::size_t>(options.n_components)) {
        return R::failure("cannot fit " + std::to_string(options.n_components) + " clusters to " +
                          std::to_string(points.n_points) + " points");
    }
    if (!std::all_of(points.values.begin(), points.values.end(),
                     [](double v) { return std::isfinite(v); })) {
        return R::failure("the points to cluster contain non-finite values");
    }

    const Columns columns =
        Eigen::Map<const Eigen::Array<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
            points.values.data(), static_cast<Eigen::Index>(points.n_points),
            static_cast<Eigen::Index>(points.n_dims));
    const auto n_init = static_cast<std::size_t>(options.n_init);
    std::vector<Start> starts(n_init);
    Feedback none;
    Feedback& meter = feedback ? *feedback : none;
    meter.set_progress(0, 2 * n_init);
    parallel_for(n_init, options.n_threads, [&](std::size_t i) {
        if (meter.is_cancelled()) return;
        starts[i] = kmeans_start(columns, options, mix_seed(options.seed ^ mix_seed(i)));
        meter.advance();
    });
    if (meter.is_cancelled()) return R::failure(CLUSTERING_CANCELLED);
    // Initialisations whose k-means ends in an assignment already seen would run the very same
    // EM to the very same bound, and the lowest index wins a tie: only the first of each such
    // group is run, which cannot change the chosen fit.
    // Starts are found by their hash, so this is linear in their number.
    std::vector<std::size_t> to_run;
    std::unordered_multimap<std::uint64_t, std::size_t> run_by_hash;
    run_by_hash.reserve(n_init);
    for (std::size_t i = 0; i < n_init; ++i) {
        bool repeat = false;
        const auto [first, last] = run_by_hash.equal_range(starts[i].hash);
        for (auto it = first; it != last && !repeat; ++it)
            repeat = starts[it->second].labels == starts[i].labels;
        if (!repeat) run_by_hash.emplace(starts[i].hash, i);
        if (repeat) {
            starts[i].labels = {};
        } else {
            to_run.push_back(i);
        }
    }
    meter.advance(n_init - to_run.size());  // the repeats need no EM run
    std::vector<InitOutcome> outcomes(n_init);
    parallel_for(to_run.size(), options.n_threads, [&](std::size_t r) {
        if (meter.is_cancelled()) return;
        const std::size_t i = to_run[r];
        outcomes[i] = fit_once(points, columns, options, starts[i].labels, meter);
        meter.advance();
    });
    if (meter.is_cancelled()) return R::failure(CLUSTERING_CANCELLED);

    // Best lower bound wins; the lowest index breaks ties, so the thread count never matters.
    int best = -1;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i].model) continue;
        if (best < 0 ||
            outcomes[i].lower_bound > outcomes[static_cast<std::size_t>(best)].lower_bound) {
            best = static_cast<int>(i);
        }
    }
    if (best < 0) {
        return R::failure(
            "no initialisation gave a valid mixture: covariances are not positive "
            "definite (too few distinct points for the number of clusters?)");
    }
    auto& chosen = outcomes[static_cast<std::size_t>(best)];
    const Model& model = *chosen.model;
    const auto k = static_cast<std::size_t>(model.k);

    GaussianMixtureResult result;
    result.posteriors.resize(points.n_points * k);
    result.mean_log_likelihood = run_pass(columns, model, nullptr, &result.posteriors);
    result.labels.resize(points.n_points);
    result.confidences.resize(points.n_points);
    for (std::size_t i = 0; i < points.n_points; ++i) {
        const double* row = &result.posteriors[i * k];
        const auto top = std::max_element(row, row + k);
        result.labels[i] = static_cast<int>(top - row);
        result.confidences[i] = *top;
    }
    result.weights = model.weights;
    result.means = model.means;
    result.covariances = model.covariances;
    result.converged = chosen.converged;
    result.iterations = chosen.iterations;
    result.best_init = best;
    result.initialisations_run = static_cast<int>(to_run.size());
    return result;
}

}  // namespace tessaline
