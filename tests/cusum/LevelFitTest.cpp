/*
 * Checks the level fitting functions directly on short synthetic signals, without configuration or
 * files. The level tests follow one order: find edges, take the mean between them, then merge
 * small steps, since merging works on the edges and means together. The step fit tests give a
 * rough start and end and compare the fitted parameters with known ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cusum/LevelFit.h"

namespace tessaline::cusum {
namespace {

// Joins (length, level) parts into one signal; the fixed seed makes each run see the same noise.
std::vector<double> steps(const std::vector<std::pair<int, double>>& parts, double sigma,
                          unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<double> v;
    for (const auto& [len, level] : parts) {
        for (int i = 0; i < len; ++i) v.push_back(level + noise(rng));
    }
    return v;
}

TEST(LevelFit, CusumFindsEdgesAndLevels) {
    const auto v = steps({{100, 100.0}, {200, 60.0}, {150, 80.0}, {100, 100.0}}, 2.0, 3);
    const auto n = static_cast<std::int64_t>(v.size());
    Levels levels;
    levels.edges = cusum_edges(v.data(), n, 8.0, 8.0, 4);
    levels.means = level_means(v.data(), levels.edges, LevelRule{4});
    // The smallest true step is 20 pA, well above the 6 pA limit, so merging must leave all four
    // levels.
    merge_levels(v.data(), levels, 6.0, LevelRule{4});
    ASSERT_EQ(levels.means.size(), 4u);
    // Edges include both ends of the signal, so four levels have five edges.
    const std::int64_t true_edges[] = {0, 100, 300, 450, 550};
    for (std::size_t j = 0; j < 5; ++j) EXPECT_NEAR(levels.edges[j], true_edges[j], 3) << j;
    const double true_levels[] = {100.0, 60.0, 80.0, 100.0};
    for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(levels.means[j], true_levels[j], 1.0) << j;
}

TEST(LevelFit, MergingRemovesStepsBelowTheMinimum) {
    // Two levels 1 pA apart: one level after merging with a 3 pA minimum step.
    const auto v = steps({{100, 100.0}, {300, 60.0}, {300, 61.0}, {100, 100.0}}, 0.2, 5);
    Levels levels;
    const auto n = static_cast<std::int64_t>(v.size());
    levels.edges = cusum_edges(v.data(), n, 0.8, 1.0, 4);
    levels.means = level_means(v.data(), levels.edges, LevelRule{4});
    // The 1 pA step must be found first, or the merge below would have nothing to prove.
    ASSERT_GE(levels.means.size(), 4u);
    merge_levels(v.data(), levels, 3.0, LevelRule{4});
    EXPECT_EQ(levels.means.size(), 3u);
    // Both parts hold 300 samples, so the merged mean lies halfway between 60 and 61.
    EXPECT_NEAR(levels.means[1], 60.5, 0.1);
}

TEST(LevelFit, StepFitRecoversShortEventsOfBothDirections) {
    for (int direction : {1, -1}) {
        // Direction 1 is a drop of 30 pA from the base and -1 a rise.
        const double base = 100.0, delta = -direction * 30.0, tau = 2.0;
        StepFit truth;
        truth.base = base;
        truth.delta = delta;
        truth.mu1 = 20.3;
        truth.mu2 = 32.7;
        truth.tau1 = tau;
        truth.tau2 = tau;
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0.0, 0.5);
        std::vector<double> v(60);
        for (int i = 0; i < 60; ++i) v[static_cast<std::size_t>(i)] = truth.at(i) + noise(rng);
        // The starting guesses 21 and 34 are 0.7 and 1.3 samples off the true edges, outside the
        // 0.5 tolerance, so handing them back unchanged would fail.
        const StepFit fit = fit_step(v.data(), 60, 21, 34, direction, 1.0);
        ASSERT_TRUE(fit.valid) << direction;
        EXPECT_NEAR(fit.base, base, 0.5);
        EXPECT_NEAR(fit.delta, delta, 2.0);
        EXPECT_NEAR(fit.mu1, truth.mu1, 0.5);
        EXPECT_NEAR(fit.mu2, truth.mu2, 0.5);
        EXPECT_NEAR(fit.tau1, tau, 0.5);
    }
}

TEST(LevelFit, StepFitRejectsTheWrongDirection) {
    std::vector<double> v(60, 100.0);
    for (int i = 20; i < 35; ++i) v[static_cast<std::size_t>(i)] = 130.0;  // an enhancement
    EXPECT_FALSE(fit_step(v.data(), 60, 20, 35, 1, 1.0).valid);
}

}  // namespace
}  // namespace tessaline::cusum
