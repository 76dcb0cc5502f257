/*
 * Supplies the inputs and the score that clustering tests compare against. Points come either from
 * a CSV file, read into rows and then flattened into a PointSet, or from seeded Gaussian blobs
 * whose true labels are recorded alongside. Both routes lay the coordinates of one point next to
 * each other, point after point. The score compares two labelings by which points share a group,
 * so tests need not know how a fit numbers its clusters.
 */
#pragma once
// Helpers shared by the clustering tests: adjusted Rand index, reference CSV reading and
// small synthetic point sets.
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/numerics/clustering/PointSet.h"

namespace tessaline::testing {

inline std::string clustering_data_path(const std::string& name) {
    return std::string(TESSALINE_TEST_DATA_DIR) + "/clustering/" + name;
}

// Rows of numbers separated by commas; a first line that does not parse is a header.
inline std::vector<std::vector<double>> read_number_rows(const std::string& path) {
    // A file that cannot be opened yields no lines and so an empty result, not an error; callers
    // have to assert on the row count.
    std::ifstream in(path);
    std::vector<std::vector<double>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::stringstream cells(line);
        std::string cell;
        bool ok = true;
        while (std::getline(cells, cell, ',')) {
            double v = 0.0;
            const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
            // The whole cell must be consumed, so "1.5x" or a leading space rejects the row. One
            // bad cell drops the complete line.
            ok = ok && ec == std::errc{} && end == cell.data() + cell.size();
            row.push_back(v);
        }
        if (ok && !row.empty()) rows.push_back(std::move(row));
    }
    return rows;
}

inline PointSet points_from_rows(const std::vector<std::vector<double>>& rows) {
    PointSet points;
    points.n_points = rows.size();
    // The width is taken from the first row, so all rows must have that length for the flattened
    // values to line up.
    points.n_dims = rows.empty() ? 0 : rows.front().size();
    for (const auto& row : rows) points.values.insert(points.values.end(), row.begin(), row.end());
    return points;
}

// Adjusted Rand index (Hubert and Arabie 1985); 1.0 for identical partitions up to renaming.
inline double adjusted_rand_index(const std::vector<int>& a, const std::vector<int>& b) {
    std::map<std::pair<int, int>, double> joint;
    std::map<int, double> rows;
    std::map<int, double> cols;
    for (std::size_t i = 0; i < a.size(); ++i) {
        joint[{a[i], b[i]}] += 1;
        rows[a[i]] += 1;
        cols[b[i]] += 1;
    }
    // Number of point pairs inside a group of n. For a = 0 0 1 1 and b = 0 0 1 2, index is 1,
    // sum_rows 2 and sum_cols 1; expected is 2 * 1 / 6 = 1/3, maximum 1.5, and the result 4/7.
    auto pairs = [](double n) { return n * (n - 1) / 2; };
    double index = 0;
    double sum_rows = 0;
    double sum_cols = 0;
    for (const auto& [key, n] : joint) index += pairs(n);
    for (const auto& [key, n] : rows) sum_rows += pairs(n);
    for (const auto& [key, n] : cols) sum_cols += pairs(n);
    const double expected = sum_rows * sum_cols / pairs(static_cast<double>(a.size()));
    const double maximum = (sum_rows + sum_cols) / 2;
    // Both partitions being one single group, or both all singletons, would give 0 / 0 below; they
    // agree, so the score is 1.
    if (maximum == expected) return 1.0;
    return (index - expected) / (maximum - expected);
}

struct Blob {
    std::vector<double> centre;
    double spread;
    int size;
};

// Isotropic Gaussian blobs; truth[i] is the blob of point i.
inline PointSet make_blobs(const std::vector<Blob>& blobs, unsigned seed, std::vector<int>* truth) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    PointSet points;
    // Reads the first blob, so the list must not be empty, and the other centres need the same
    // length.
    points.n_dims = blobs.front().centre.size();
    for (std::size_t b = 0; b < blobs.size(); ++b) {
        for (int i = 0; i < blobs[b].size; ++i) {
            for (double c : blobs[b].centre)
                points.values.push_back(c + blobs[b].spread * normal(rng));
            // Labels are appended in blob order without clearing truth, so point indices of a blob
            // form one contiguous range that tests can address directly.
            if (truth != nullptr) truth->push_back(static_cast<int>(b));
        }
    }
    points.n_points = points.values.size() / points.n_dims;
    return points;
}

}  // namespace tessaline::testing
