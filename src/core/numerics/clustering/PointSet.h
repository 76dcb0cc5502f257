#pragma once
// Points to cluster: one row per event or per inner sublevel, one coordinate per feature.
#include <cstddef>
#include <vector>

namespace tessaline {

struct PointSet {
    std::size_t n_points = 0;
    std::size_t n_dims = 0;
    std::vector<double> values;  // row-major, n_points * n_dims

    const double* row(std::size_t i) const { return values.data() + i * n_dims; }
    double* row(std::size_t i) { return values.data() + i * n_dims; }
};

// The failure of either method when its feedback was cancelled; no result comes with it.
inline constexpr const char* CLUSTERING_CANCELLED = "the clustering was cancelled";

}  // namespace tessaline
