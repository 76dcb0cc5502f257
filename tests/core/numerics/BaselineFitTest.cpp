#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/numerics/BaselineFit.h"

namespace tessaline {
namespace {

std::vector<double> gaussian_noise(std::size_t n, double mean, double sigma, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(mean, sigma);
    std::vector<double> x(n);
    for (double& v : x) v = normal(rng);
    return x;
}

// Plain noise of known level: the fit must return it within 0.05 sigma and sigma within 2 %.
TEST(BaselineFit, RecoversTheLevelOfPlainNoise) {
    struct Case {
        double mean;
        double sigma;
        unsigned seed;
    };
    for (const Case& c : {Case{-95.3, 7.0, 1}, {120.0, 12.5, 2}, {-30.0, 2.0, 3}}) {
        const auto x = gaussian_noise(1000000, c.mean, c.sigma, c.seed);
        const BaselineFitResult r = fit_baseline(x);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_NEAR(r.mean_pA, c.mean, 0.05 * c.sigma) << c.mean;
        EXPECT_NEAR(r.stdev_pA, c.sigma, 0.02 * c.sigma) << c.mean;
    }
}

// The limits as first written compare a current (the robust sigma d, in pA) with histogram
// counts. On a window of 20,000 samples the flank counts are noisy enough for wiggles of a few
// counts to pass, and the one furthest from zero is then taken for the level: the fit lands
// far off. Counting the prominence in counts (a fifth of the largest, as the height limit)
// keeps only real levels.
TEST(BaselineFit, ProminenceInCountsIgnoresFlankWiggles) {
    constexpr double MEAN = -95.3;
    constexpr double SIGMA = 7.0;
    BaselineFitOptions as_written;
    as_written.prominence_rule = BaselineProminenceRule::RobustSigmaAsCounts;
    int wrong_as_written = 0;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const auto x = gaussian_noise(20000, MEAN, SIGMA, seed);
        const BaselineFitResult old_rule = fit_baseline(x, as_written);
        if (!old_rule.ok() || std::abs(old_rule.mean_pA - MEAN) > 0.5 * SIGMA ||
            std::abs(old_rule.stdev_pA - SIGMA) > 0.3 * SIGMA)
            ++wrong_as_written;
        const BaselineFitResult r = fit_baseline(x);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_NEAR(r.mean_pA, MEAN, 0.05 * SIGMA) << "seed " << seed;
        EXPECT_NEAR(r.stdev_pA, SIGMA, 0.02 * SIGMA) << "seed " << seed;
    }
    EXPECT_GE(wrong_as_written, 3);
}

// A deeper blockade level (closer to zero current) next to the open pore: the open-pore level
// is the one furthest from zero, for either polarity.
TEST(BaselineFit, PicksTheOpenPoreOverABlockadeLevel) {
    for (double sign : {-1.0, 1.0}) {
        auto x = gaussian_noise(700000, sign * 100.0, 5.0, 4);
        const auto blockade = gaussian_noise(300000, sign * 55.0, 5.0, 5);
        x.insert(x.end(), blockade.begin(), blockade.end());
        const BaselineFitResult r = fit_baseline(x);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_NEAR(r.mean_pA, sign * 100.0, 0.05 * 5.0);
        EXPECT_NEAR(r.stdev_pA, 5.0, 0.02 * 5.0);
    }
}

TEST(BaselineFit, BadWindowsFailWithAReason) {
    struct Case {
        std::vector<double> x;
        BaselineFitError error;
    };
    std::vector<double> mostly_flat(1000, 3.0);
    mostly_flat[10] = 4.0;
    std::vector<double> with_nan(100, 1.0);
    with_nan[5] = NAN;
    const Case cases[] = {
        {{}, BaselineFitError::NoSamples},
        {mostly_flat, BaselineFitError::BadSamples},  // MAD 0: no bin width
        {with_nan, BaselineFitError::BadSamples},
        {{1.0, 2.0, 3.0}, BaselineFitError::NoPeak},
    };
    for (const Case& c : cases) {
        const BaselineFitResult r = fit_baseline(c.x);
        EXPECT_EQ(r.error, c.error) << c.x.size();
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(r.message.empty());
    }
}

}  // namespace
}  // namespace tessaline
