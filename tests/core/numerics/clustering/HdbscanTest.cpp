#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ClusteringTestSupport.h"
#include "core/numerics/clustering/Hdbscan.h"
#include "core/numerics/clustering/MutualReachabilityMst.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

using testing::adjusted_rand_index;
using testing::make_blobs;

double distance(const PointSet& p, std::size_t i, std::size_t j) {
    double sum = 0.0;
    for (std::size_t k = 0; k < p.n_dims; ++k) sum += std::pow(p.row(i)[k] - p.row(j)[k], 2);
    return std::sqrt(sum);
}

// Sorts the distances from each point to all points, itself included, so position 0 holds the 0 to
// itself. With min_samples 1 every core distance is therefore 0, and with 5 it is the distance to
// the fourth-nearest other point. min_samples must be at least 1.
std::vector<double> brute_core(const PointSet& p, int min_samples) {
    std::vector<double> core(p.n_points);
    for (std::size_t i = 0; i < p.n_points; ++i) {
        std::vector<double> d;
        for (std::size_t j = 0; j < p.n_points; ++j) d.push_back(distance(p, i, j));
        std::sort(d.begin(), d.end());
        // When fewer points than min_samples exist, the farthest one is used: for a single point
        // and min_samples 5 the index is min(5, 1) - 1 = 0.
        core[i] = d[std::min<std::size_t>(static_cast<std::size_t>(min_samples), d.size()) - 1];
    }
    return core;
}

// Prim's algorithm on the complete mutual-reachability graph with the same strict edge order.
std::vector<MstEdge> brute_mst(const PointSet& p, const std::vector<double>& core) {
    // Quadratic in the number of points, with distances recomputed as needed. If mst_edge_less
    // leaves no two edges tied, the minimum spanning tree is unique, which is what allows a
    // comparison by endpoints and not just by total weight.
    const std::size_t n = p.n_points;
    std::vector<MstEdge> edges;
    if (n < 2) return edges;
    std::vector<char> in_tree(n, 0);
    // link[v] is the smallest edge known from the tree to a point v outside it. Entries of points
    // already in the tree are not read again, so link[0] can stay default-constructed.
    std::vector<MstEdge> link(n);
    // Puts the smaller index first, so an edge is the same whichever end it is found from;
    // otherwise tie-breaking and the later comparison would depend on the direction of discovery.
    // The weight is the largest of both core distances and the plain distance.
    auto edge_to = [&](std::size_t u, std::size_t v) {
        return MstEdge{static_cast<std::uint32_t>(std::min(u, v)),
                       static_cast<std::uint32_t>(std::max(u, v)),
                       std::max({core[u], core[v], distance(p, u, v)})};
    };
    in_tree[0] = 1;
    for (std::size_t v = 1; v < n; ++v) link[v] = edge_to(0, v);
    for (std::size_t step = 1; step < n; ++step) {
        std::size_t next = n;
        for (std::size_t v = 0; v < n; ++v) {
            // next == n means no candidate yet and has to be tested first, since link[n] would be
            // out of range.
            if (!in_tree[v] && (next == n || mst_edge_less(link[v], link[next]))) next = v;
        }
        in_tree[next] = 1;
        edges.push_back(link[next]);
        for (std::size_t v = 0; v < n; ++v) {
            // The newly added point may offer a smaller edge to the points still outside; ties in
            // weight are settled by the same ordering as in the selection above.
            if (!in_tree[v] && mst_edge_less(edge_to(next, v), link[v])) link[v] = edge_to(next, v);
        }
    }
    return edges;
}

// Uniform in [0, 10)^dims, or on the integer grid 0..grid_max when grid_max > 0.
PointSet random_points(std::size_t n, std::size_t dims, unsigned seed, int grid_max) {
    const bool on_grid = grid_max > 0;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 10.0);
    // Raising the bound to at least 1 keeps the range valid for a grid_max of 0 or below, where
    // this distribution is not drawn from.
    std::uniform_int_distribution<int> grid(0, std::max(grid_max, 1));
    PointSet p;
    p.n_points = n;
    p.n_dims = dims;
    for (std::size_t i = 0; i < n * dims; ++i) {
        p.values.push_back(on_grid ? grid(rng) : uniform(rng));
    }
    return p;
}

TEST(Hdbscan, SpanningTreeMatchesBruteForce) {
    // Grid points have many equal distances and duplicates: the strict edge order must still
    // pick the very same tree.
    // (points, dimensions, grid size: 0 for continuous coordinates; a 3 x 3 grid repeats
    // every point dozens of times)
    const std::vector<std::tuple<std::size_t, std::size_t, int>> sets{
        {1, 2, 0},   {2, 2, 0},   {3, 3, 0},  {40, 2, 0}, {257, 3, 0},
        {120, 5, 0}, {150, 2, 6}, {90, 3, 6}, {300, 2, 2}};
    for (const auto& [n, dims, grid_max] : sets) {
        // The seed depends on size and dimension, for example 40 * 31 + 2 = 1242, so every run
        // sees the same points.
        const auto points = random_points(n, dims, static_cast<unsigned>(n * 31 + dims), grid_max);
        // The sets with 1 to 3 points combined with min_samples 5 reach the clamp for too few
        // neighbours.
        for (int min_samples : {1, 2, 5}) {
            const auto core = core_distances(points, min_samples, 2);
            const auto expected_core = brute_core(points, min_samples);
            // Checked before the trees, so that a tree mismatch further down points to the tree
            // construction and not to its input.
            for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(core[i], expected_core[i], 1e-12);
            auto expected = brute_mst(points, expected_core);
            // The two algorithms emit edges in different orders; sorting both lists by the same
            // rule makes them comparable position by position.
            std::sort(expected.begin(), expected.end(), mst_edge_less);
            for (unsigned threads : {1U, 3U}) {
                auto edges = mutual_reachability_mst(points, core, threads);
                std::sort(edges.begin(), edges.end(), mst_edge_less);
                // Guards the indexing below, which runs over the actual edges and reads expected
                // at the same position.
                ASSERT_EQ(edges.size(), expected.size());
                const std::string where = "n=" + std::to_string(n) +
                                          " dims=" + std::to_string(dims) +
                                          " min_samples=" + std::to_string(min_samples);
                for (std::size_t e = 0; e < edges.size(); ++e) {
                    ASSERT_EQ(edges[e].a, expected[e].a) << where;
                    ASSERT_EQ(edges[e].b, expected[e].b) << where;
                    ASSERT_NEAR(edges[e].weight, expected[e].weight, 1e-12) << where;
                }
            }
        }
    }
}

TEST(Hdbscan, MatchesReferenceLabels) {
    for (const std::string name : {"blobs", "elongated"}) {
        const auto points = testing::points_from_rows(testing::read_number_rows(
            testing::clustering_data_path("hdbscan_points_" + name + ".csv")));
        // An unreadable file gives zero points, which would otherwise agree with an equally empty
        // label list.
        ASSERT_GT(points.n_points, 0U);
        for (int min_pts : {5, 15}) {
            const auto rows = testing::read_number_rows(testing::clustering_data_path(
                "hdbscan_labels_" + name + "_" + std::to_string(min_pts) + ".csv"));
            std::vector<int> expected;
            // The reference files number clusters from 1 and use 0 for noise; subtracting 1 maps
            // noise to -1 and the first cluster to 0.
            for (const auto& row : rows) expected.push_back(static_cast<int>(row[0]) - 1);
            ASSERT_EQ(expected.size(), points.n_points);
            HdbscanOptions options;
            options.min_cluster_size = min_pts;
            // The reference's single minPts value sets both the cluster size and the neighbour
            // count.
            options.min_samples = min_pts;
            options.cluster_selection_epsilon = 0.0;
            const auto result = run_hdbscan(points, options);
            ASSERT_TRUE(result.ok()) << result.error();
            // The index treats -1 as just another group and ignores names, so noise swapped with a
            // cluster would still score 1.0. The loop below rules that out.
            EXPECT_DOUBLE_EQ(adjusted_rand_index(result->labels, expected), 1.0)
                << name << " minPts " << min_pts;
            // Noise is noise in both.
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(result->labels[i] == -1, expected[i] == -1) << name << " point " << i;
            }
        }
    }
}

TEST(Hdbscan, LabelsDoNotDependOnPointOrder) {
    // With min samples 4 many mutual-reachability weights are equal (edges inside a core
    // distance weigh that distance), so the order of equal-weight merges must not matter.
    const auto points = testing::points_from_rows(
        testing::read_number_rows(testing::clustering_data_path("hdbscan_points_blobs.csv")));
    std::vector<std::size_t> order(points.n_points);
    std::iota(order.begin(), order.end(), 0U);
    // order[k] is the original index of the point placed at position k. The exact permutation may
    // vary between standard libraries, which does no harm as the test only needs some reordering.
    std::shuffle(order.begin(), order.end(), std::mt19937(17));
    PointSet shuffled;
    shuffled.n_points = points.n_points;
    shuffled.n_dims = points.n_dims;
    for (std::size_t i : order) {
        shuffled.values.insert(shuffled.values.end(), points.row(i), points.row(i) + points.n_dims);
    }
    HdbscanOptions options;
    options.min_cluster_size = 4;
    options.min_samples = 4;
    options.cluster_selection_epsilon = 0.0;
    const auto original = run_hdbscan(points, options);
    const auto reordered = run_hdbscan(shuffled, options);
    ASSERT_TRUE(original.ok() && reordered.ok());
    std::vector<int> back(points.n_points);
    std::vector<double> back_probabilities(points.n_points);
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Undoes the shuffle. With order 2 0 1, the first reordered label belongs to original
        // point 2 and is stored in back[2].
        back[order[k]] = reordered->labels[k];
        back_probabilities[order[k]] = reordered->probabilities[k];
    }
    EXPECT_DOUBLE_EQ(adjusted_rand_index(original->labels, back), 1.0);
    for (std::size_t i = 0; i < points.n_points; ++i) {
        EXPECT_EQ(original->labels[i] == -1, back[i] == -1);
        // Cluster numbers may differ between the runs, but a membership strength belongs to the
        // point and must match directly.
        EXPECT_NEAR(original->probabilities[i], back_probabilities[i], 1e-12);
    }
}

TEST(Hdbscan, IsolatedPointsAreNoise) {
    std::vector<int> truth;
    auto points = make_blobs({{{0, 0}, 0.2, 50}, {{5, 5}, 0.2, 50}}, 4, &truth);
    // Three points far from both blobs and from one another, appended after the blobs so they get
    // indices 100 to 102.
    for (const auto& far : std::vector<std::vector<double>>{{20, -20}, {-15, 30}, {40, 40}}) {
        points.values.insert(points.values.end(), far.begin(), far.end());
        truth.push_back(-1);
    }
    // Writing into values does not update the count, so it is raised by hand.
    points.n_points += 3;
    HdbscanOptions options;
    options.min_cluster_size = 10;
    options.min_samples = 5;
    options.cluster_selection_epsilon = 0.0;
    const auto result = run_hdbscan(points, options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->n_clusters, 2);
    EXPECT_DOUBLE_EQ(adjusted_rand_index(result->labels, truth), 1.0);
    for (std::size_t i = 100; i < 103; ++i) {
        EXPECT_EQ(result->labels[i], -1);
        // Noise carries strength exactly 0, while cluster members have to stay above it.
        EXPECT_EQ(result->probabilities[i], 0.0);
    }
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_GT(result->probabilities[i], 0.0);
        EXPECT_LE(result->probabilities[i], 1.0);
    }
}

TEST(Hdbscan, EpsilonMergesCloseClustersButNeverIntoTheRoot) {
    // Blobs 0 and 1 sit 1.5 apart, blob 2 far away.
    std::vector<int> truth;
    // Indices 0 to 59, 60 to 119 and 120 to 179 belong to the three blobs; the label checks below
    // use the first point of each.
    const auto points =
        make_blobs({{{0, 0}, 0.15, 60}, {{1.5, 0}, 0.15, 60}, {{20, 0}, 0.15, 60}}, 8, &truth);
    HdbscanOptions options;
    options.min_cluster_size = 15;
    options.min_samples = 3;
    // Baseline without merging: all three blobs must be found, or the merge checks below would
    // prove nothing.
    options.cluster_selection_epsilon = 0.0;
    auto result = run_hdbscan(points, options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->n_clusters, 3);
    EXPECT_DOUBLE_EQ(adjusted_rand_index(result->labels, truth), 1.0);

    // 3.0 lies above the gap between the close pair and well below the distance of about 18.5 to
    // the third blob, so exactly one split is undone.
    options.cluster_selection_epsilon = 3.0;
    result = run_hdbscan(points, options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->n_clusters, 2);
    EXPECT_EQ(result->labels[0], result->labels[60]);
    EXPECT_NE(result->labels[0], result->labels[120]);

    // Larger than every split: the two children of the root stay apart.
    options.cluster_selection_epsilon = 100.0;
    result = run_hdbscan(points, options);
    ASSERT_TRUE(result.ok()) << result.error();
    // Merging into the root would leave a single cluster holding all points; two is the floor for
    // this data.
    EXPECT_EQ(result->n_clusters, 2);
}

TEST(Hdbscan, DegenerateInputs) {
    HdbscanOptions options;
    options.min_cluster_size = 5;
    options.min_samples = 3;
    // Fewer points than the minimum cluster size is a valid input that gives only noise, and zero
    // points give an empty label list.
    for (std::size_t n : {0U, 1U, 2U}) {
        const auto result = run_hdbscan(random_points(n, 2, 1, 0), options);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->labels, std::vector<int>(n, -1));
    }
    // Identical points: distances 0, infinite lambdas; no crash, strengths stay in [0, 1].
    PointSet same;
    same.n_dims = 2;
    same.n_points = 40;
    same.values.assign(80, 1.5);
    const auto result = run_hdbscan(same, options);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->labels.size(), 40U);
    // Written as two comparisons that are both false for NaN, so an undefined strength fails here
    // too.
    for (double p : result->probabilities) EXPECT_TRUE(p >= 0.0 && p <= 1.0);
}

TEST(Hdbscan, BadParametersAreErrors) {
    const auto points = random_points(20, 2, 3, 0);
    const struct {
        int size, samples;
        double eps;
        const char* reason;
    } bad[] = {
        {1, 1, 0.0, "the min cluster size must be at least 2"},
        {5, 0, 0.0, "the min samples must be at least 1"},
        {5, 1, -1.0, "the sensitivity must be a finite number of at least 0"},
        {5, 1, std::numeric_limits<double>::quiet_NaN(),
         "the sensitivity must be a finite number of at least 0"},
    };
    for (const auto& c : bad) {
        HdbscanOptions options;
        options.min_cluster_size = c.size;
        options.min_samples = c.samples;
        options.cluster_selection_epsilon = c.eps;
        EXPECT_TRUE(test::fails_with(run_hdbscan(points, options), c.reason));
    }
    auto with_nan = points;
    with_nan.values[3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(test::fails_with(run_hdbscan(with_nan, HdbscanOptions{}),
                                 "the points to cluster contain non-finite values"));
}

}  // namespace
}  // namespace tessaline
