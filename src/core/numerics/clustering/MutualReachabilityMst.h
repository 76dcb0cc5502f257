#pragma once
// Core distances and the exact minimum spanning tree of the mutual-reachability graph
// d_mr(a, b) = max(core(a), core(b), |a - b|), by Borůvka rounds over a k-d tree whose nodes
// know whether all their points already share a component. Edges are ordered by
// (weight, smaller index, larger index), a strict total order, so the tree is unique and the
// same for every thread count. No n^2 memory at any size.
#include <cstdint>
#include <vector>

#include "core/numerics/clustering/PointSet.h"

namespace tessaline {

struct MstEdge {
    std::uint32_t a = 0;  // a < b
    std::uint32_t b = 0;
    double weight = 0.0;
};

// Strict total order used for the tree: weight, then a, then b.
bool mst_edge_less(const MstEdge& x, const MstEdge& y);

// Distance to the min_samples-th nearest neighbour counting the point itself (k-d tree).
std::vector<double> core_distances(const PointSet& points, int min_samples, unsigned n_threads);

// n - 1 edges for n >= 1 points, in no particular order.
std::vector<MstEdge> mutual_reachability_mst(const PointSet& points,
                                             const std::vector<double>& core, unsigned n_threads);

}  // namespace tessaline
