#pragma once
// Gaussian mixture with full covariance matrices, fitted by expectation maximisation from
// several independent initialisations; the fit with the best log-likelihood is kept.
#include <cstdint>
#include <vector>

#include "core/common/Feedback.h"
#include "core/common/Result.h"
#include "core/numerics/clustering/PointSet.h"

namespace tessaline {

// Upper bounds of "Number of Clusters" and "Stability" wherever they are entered: each sizes
// work and memory (one k-means start of every point per initialisation, one posterior per point
// and cluster).
inline constexpr int MAX_GMM_COMPONENTS = 1000;
inline constexpr int MAX_GMM_INITIALISATIONS = 1000;

struct GaussianMixtureOptions {
    int n_components = 4;  // "Number of Clusters"
    int n_init = 100;      // "Stability": independent initialisations
    // Initialisation i uses a seed derived from (seed, i), so the result depends on the seed
    // only, never on the thread count. The app draws a fresh seed per run.
    std::uint64_t seed = 0;
    // EM stops when the mean log-likelihood per point changes by less than tolerance, or after
    // max_iterations; reg_covar is added to every covariance diagonal so that a component
    // collapsing onto few points stays positive definite. Values as in the common reference
    // implementation, so its fits and ours agree.
    int max_iterations = 100;
    double tolerance = 1e-3;
    double reg_covar = 1e-6;
    // Lloyd steps after k-means++ seeding, before EM starts from the hard assignment; they stop
    // early once no point changes cluster. Running k-means to convergence, as the common
    // reference implementation does, lets seeds that find the same partition share one EM run.
    int kmeans_iterations = 300;
    unsigned n_threads = 0;  // 0: the machine's cores
};

struct GaussianMixtureResult {
    std::vector<int> labels;           // most probable component, 0..K-1
    std::vector<double> confidences;   // largest posterior of each point
    std::vector<double> posteriors;    // n_points * K, row-major
    std::vector<double> weights;       // K
    std::vector<double> means;         // K * n_dims
    std::vector<double> covariances;   // K * n_dims * n_dims
    double mean_log_likelihood = 0.0;  // per point, of the kept fit
    bool converged = false;
    int iterations = 0;
    int best_init = 0;
    // Initialisations whose k-means start was new and so had EM run from it; the others
    // repeated an earlier start exactly and would have reached the same fit.
    int initialisations_run = 0;
};

// Errors: fewer points than components, K or n_init below 1 or above their bounds, non-finite
// coordinates, or no
// initialisation giving positive definite covariances. feedback counts the k-means starts and
// the EM runs (2 * n_init units); once it is cancelled, the failure CLUSTERING_CANCELLED.
Result<GaussianMixtureResult> fit_gaussian_mixture(const PointSet& points,
                                                   const GaussianMixtureOptions& options,
                                                   Feedback* feedback = nullptr);

}  // namespace tessaline
