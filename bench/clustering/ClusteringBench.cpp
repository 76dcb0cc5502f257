// Clustering timings on 100,000 points in 3 dimensions (four Gaussian blobs and a uniform
// background): Gaussian mixture with 4 components and 100 initialisations, HDBSCAN with min
// cluster size 30 and min samples 1 and 5. Prints wall and CPU seconds; aims: the mixture 10x
// faster than the common reference implementation by CPU and by wall time (about 3.8 s CPU and
// 5.8 s wall on the shared 2-core machine), HDBSCAN <= 2 s.
// Usage: bench_clustering [n_points] [n_threads] [gmm|hdbscan] (both when not given)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "core/numerics/clustering/GaussianMixture.h"
#include "core/numerics/clustering/Hdbscan.h"

namespace {

tessaline::PointSet make_points(std::size_t n) {
    std::mt19937_64 rng(2026);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(-4.0, 8.0);
    const double centres[4][3] = {{0, 0, 0}, {3, 1, 0}, {0, 4, 2}, {2.5, 3.5, -2}};
    tessaline::PointSet points;
    points.n_points = n;
    points.n_dims = 3;
    points.values.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t blob = i % 5;
        for (int j = 0; j < 3; ++j) {
            points.values.push_back(blob == 4 ? uniform(rng)
                                              : centres[blob][j] + 0.5 * normal(rng));
        }
    }
    return points;
}

struct Timing {
    double wall_s;
    double cpu_s;  // all threads; tells a busy machine from a slow run
};

template <class F>
Timing seconds(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    run();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const unsigned threads =
        argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
    const std::string only = argc > 3 ? argv[3] : "";
    const auto points = make_points(n);

    bool ok = true;
    if (only != "hdbscan") {
        tessaline::GaussianMixtureOptions gmm;
        gmm.n_components = 4;
        gmm.n_init = 100;
        gmm.seed = 1;
        gmm.n_threads = threads;
        double log_likelihood = 0.0;
        int runs = 0;
        const Timing gmm_s = seconds([&] {
            const auto fit = tessaline::fit_gaussian_mixture(points, gmm);
            ok = fit.ok();
            if (ok) {
                log_likelihood = fit->mean_log_likelihood;
                runs = fit->initialisations_run;
            }
        });
        std::printf(
            "gmm n=%zu d=3 k=4 inits=100: %.3f s (cpu %.3f s, mean log-likelihood %.6f, EM "
            "from %d distinct starts)%s\n",
            n, gmm_s.wall_s, gmm_s.cpu_s, log_likelihood, runs, ok ? "" : " FAILED");
    }
    if (only == "gmm") return ok ? 0 : 1;
    for (int min_samples : {1, 5}) {
        tessaline::HdbscanOptions options;
        options.min_cluster_size = 30;
        options.min_samples = min_samples;
        options.cluster_selection_epsilon = 0.0;
        options.n_threads = threads;
        int clusters = -1;
        const Timing s = seconds([&] {
            const auto result = tessaline::run_hdbscan(points, options);
            if (result.ok()) clusters = result->n_clusters;
        });
        std::printf(
            "hdbscan n=%zu d=3 min_cluster_size=30 min_samples=%d: %.3f s (cpu %.3f s, %d "
            "clusters)\n",
            n, min_samples, s.wall_s, s.cpu_s, clusters);
    }
    return ok ? 0 : 1;
}
