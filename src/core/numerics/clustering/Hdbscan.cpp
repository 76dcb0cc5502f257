#include "core/numerics/clustering/Hdbscan.h"

#include <algorithm>
#include <cmath>

#include "core/numerics/clustering/CondensedTree.h"
#include "core/numerics/clustering/MutualReachabilityMst.h"

namespace tessaline {

Result<HdbscanResult> run_hdbscan(const PointSet& points, const HdbscanOptions& options,
                                  Feedback* feedback) {
    using R = Result<HdbscanResult>;
    if (options.min_cluster_size < 2) return R::failure("the min cluster size must be at least 2");
    if (options.min_samples < 1) return R::failure("the min samples must be at least 1");
    if (!std::isfinite(options.cluster_selection_epsilon) ||
        options.cluster_selection_epsilon < 0.0) {
        return R::failure("the sensitivity must be a finite number of at least 0");
    }
    if (points.n_dims == 0) return R::failure("there are no features to cluster");
    if (points.n_points > 0xfffffffeU) return R::failure("too many points to cluster");
    if (!std::all_of(points.values.begin(), points.values.end(),
                     [](double v) { return std::isfinite(v); })) {
        return R::failure("the points to cluster contain non-finite values");
    }
    Feedback none;
    Feedback& stages = feedback ? *feedback : none;
    // Counts a finished stage; false once cancelled.
    const auto stage_done = [&stages] {
        stages.advance();
        return !stages.is_cancelled();
    };
    stages.set_progress(0, 4);
    if (stages.is_cancelled()) return R::failure(CLUSTERING_CANCELLED);
    const auto core = core_distances(points, options.min_samples, options.n_threads);
    if (!stage_done()) return R::failure(CLUSTERING_CANCELLED);
    auto edges = mutual_reachability_mst(points, core, options.n_threads);
    if (!stage_done()) return R::failure(CLUSTERING_CANCELLED);
    const auto tree = condense_tree(std::move(edges), points.n_points,
                                    static_cast<std::size_t>(options.min_cluster_size));
    if (!stage_done()) return R::failure(CLUSTERING_CANCELLED);
    auto selection = select_clusters(tree, options.cluster_selection_epsilon);
    stages.advance();
    HdbscanResult result;
    result.labels = std::move(selection.labels);
    result.probabilities = std::move(selection.probabilities);
    result.n_clusters = selection.n_clusters;
    return result;
}

}  // namespace tessaline
