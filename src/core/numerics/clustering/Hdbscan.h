#pragma once
// HDBSCAN (Campello, Moulavi and Sander 2013; McInnes and Healy 2017) with Euclidean
// distance: core distances, the minimum spanning tree of the mutual-reachability graph, the
// single-linkage hierarchy, the condensed tree and excess-of-mass cluster selection with a
// cluster selection epsilon. Memory is linear in the number of points.
#include <cstdint>
#include <vector>

#include "core/common/Feedback.h"
#include "core/common/Result.h"
#include "core/numerics/clustering/PointSet.h"

namespace tessaline {

struct HdbscanOptions {
    int min_cluster_size = 30;  // "Min Cluster Size", at least 2
    // "Min Samples": the core distance of a point is the distance to its min_samples-th
    // nearest neighbour counting the point itself, so 1 gives core distance 0 (plain single
    // linkage) and min_samples = m matches a minPts of m. Values above the point count are
    // clamped to it.
    int min_samples = 1;
    // "Sensitivity": clusters born below this distance are merged up into their ancestor
    // born above it (never into the root). 0 turns it off.
    double cluster_selection_epsilon = 1.0;
    unsigned n_threads = 0;  // 0: the machine's cores
};

struct HdbscanResult {
    std::vector<int> labels;            // 0.. per cluster, -1 for noise
    std::vector<double> probabilities;  // membership strength in [0, 1]; 0 for noise
    int n_clusters = 0;
};

// Errors: min cluster size below 2, min samples below 1, a negative or non-finite epsilon,
// non-finite coordinates. feedback counts the four stages (core distances, spanning tree,
// condensed tree, selection); once it is cancelled, the failure CLUSTERING_CANCELLED.
Result<HdbscanResult> run_hdbscan(const PointSet& points, const HdbscanOptions& options,
                                  Feedback* feedback = nullptr);

}  // namespace tessaline
