#pragma once
// From the mutual-reachability spanning tree to HDBSCAN labels: the single-linkage hierarchy,
// the condensed tree for a minimum cluster size, excess-of-mass selection with a cluster
// selection epsilon, labels and membership strengths.
#include <cstdint>
#include <vector>

#include "core/numerics/clustering/MutualReachabilityMst.h"

namespace tessaline {

// One row of the condensed tree. Points are 0..n-1, clusters n (the root) upwards, numbered
// so that a parent always has a smaller id than its children. lambda = 1 / distance (infinite
// at distance 0) at which the child leaves the parent.
struct CondensedRow {
    std::uint32_t parent = 0;
    std::uint32_t child = 0;
    double lambda = 0.0;
    std::uint32_t child_size = 1;
};

struct CondensedTree {
    std::size_t n_points = 0;
    std::uint32_t cluster_end = 0;  // one past the largest cluster id
    std::vector<CondensedRow> rows;
};

// edges: the n-1 spanning tree edges (any order; they are sorted by mst_edge_less here).
// Merges at equal heights count as one multi-way split (the parts a cluster falls into just
// below that distance), so the tree does not depend on the order of equal-weight edges, and
// the labels do not depend on the order of the points.
CondensedTree condense_tree(std::vector<MstEdge> edges, std::size_t n_points,
                            std::size_t min_cluster_size);

struct ClusterSelection {
    std::vector<int> labels;            // -1 noise, else 0.. in cluster id order
    std::vector<double> probabilities;  // 0 for noise
    int n_clusters = 0;
};

// Excess of mass without the root as a candidate (a single all-point cluster is never
// returned); epsilon > 0 replaces selected clusters born below that distance by their
// nearest ancestor born above it, stopping below the root.
ClusterSelection select_clusters(const CondensedTree& tree, double epsilon);

}  // namespace tessaline
