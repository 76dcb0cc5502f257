// Progress and cancellation of the two clustering methods: the count runs up to its total, and
// a cancel ends the run with the cancel failure and no result.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ClusteringTestSupport.h"
#include "core/numerics/clustering/GaussianMixture.h"
#include "core/numerics/clustering/Hdbscan.h"

namespace tessaline {
namespace {

using testing::make_blobs;

struct Method {
    const char* name;
    std::size_t expected_total;
    // Runs the method on points with progress; returns the error text, empty on success.
    std::function<std::string(const PointSet&, Feedback*)> run;
};

const PointSet& blobs() {
    // Built on first use and then shared by the tests. The fixed seed keeps the 500 points the
    // same for each run.
    static const PointSet points =
        make_blobs({{{0, 0}, 0.3, 200}, {{4, 1}, 0.4, 150}, {{1, 5}, 0.3, 150}}, 7, nullptr);
    return points;
}

std::vector<Method> methods() {
    return {
        {"gaussian mixture", 2 * 20,
         [](const PointSet& points, Feedback* feedback) {
             GaussianMixtureOptions options;
             options.n_components = 3;
             options.n_init = 20;
             options.seed = 4;
             options.n_threads = 2;
             const auto fit = fit_gaussian_mixture(points, options, feedback);
             return fit.ok() ? std::string() : fit.error();
         }},
        {"hdbscan", 4,
         [](const PointSet& points, Feedback* feedback) {
             HdbscanOptions options;
             options.min_cluster_size = 20;
             options.min_samples = 5;
             const auto result = run_hdbscan(points, options, feedback);
             return result.ok() ? std::string() : result.error();
         }},
    };
}

TEST(ClusteringProgress, CountsUpToTheTotal) {
    for (const Method& method : methods()) {
        std::vector<std::size_t> done;
        std::size_t total = 0;
        Feedback feedback;
        feedback.set_progress_listener([&](std::uint64_t d, std::uint64_t t) {
            done.push_back(d);
            total = t;
        });
        const std::string error = method.run(blobs(), &feedback);
        ASSERT_EQ(error, "") << method.name;
        ASSERT_FALSE(done.empty()) << method.name;
        EXPECT_EQ(total, method.expected_total) << method.name;
        EXPECT_EQ(done.back(), total) << method.name;
        for (std::size_t i = 1; i < done.size(); ++i)
            EXPECT_GE(done[i], done[i - 1]) << method.name;
    }
}

TEST(ClusteringProgress, StopEndsTheRunWithTheCancelFailure) {
    // Stop at once, and half-way through.
    for (const Method& method : methods()) {
        for (std::size_t stop_after : {std::size_t{0}, method.expected_total / 2}) {
            Feedback feedback;
            feedback.set_progress_listener([&](std::uint64_t d, std::uint64_t) {
                if (d >= stop_after) feedback.cancel();
            });
            const std::string error = method.run(blobs(), &feedback);
            EXPECT_EQ(error, CLUSTERING_CANCELLED) << method.name << " after " << stop_after;
        }
    }
}

TEST(ClusteringProgress, NoFeedbackNeverCancels) {
    for (const Method& method : methods())
        EXPECT_EQ(method.run(blobs(), nullptr), "") << method.name;
}

}  // namespace
}  // namespace tessaline
