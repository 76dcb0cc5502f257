#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/numerics/BaselineFit.h"
#include "core/numerics/BesselFilter.h"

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
        ASSERT_TRUE(r.ok()) << r.status.message();
        EXPECT_NEAR(r.mean_pA, c.mean, 0.05 * c.sigma) << c.mean;
        EXPECT_NEAR(r.stdev_pA, c.sigma, 0.02 * c.sigma) << c.mean;
    }
}

// The limits as first written compare a current (the robust sigma d, in pA) with histogram
// counts. On a window of 20,000 samples the raw flank counts are noisy enough for wiggles of a
// few counts to pass, and the one furthest from zero was then taken for the level. Counting the
// prominence in counts (a fifth of the largest, as the height limit), and searching peaks on
// smoothed counts, keeps only real levels: either rule now finds the level on every seed.
TEST(BaselineFit, ProminenceInCountsIgnoresFlankWiggles) {
    constexpr double MEAN = -95.3;
    constexpr double SIGMA = 7.0;
    BaselineFitOptions as_written;
    as_written.prominence_rule = BaselineProminenceRule::RobustSigmaAsCounts;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const auto x = gaussian_noise(20000, MEAN, SIGMA, seed);
        for (const BaselineFitOptions& options : {BaselineFitOptions{}, as_written}) {
            const BaselineFitResult r = fit_baseline(x, options);
            ASSERT_TRUE(r.ok()) << r.status.message();
            EXPECT_NEAR(r.mean_pA, MEAN, 0.05 * SIGMA) << "seed " << seed;
            EXPECT_NEAR(r.stdev_pA, SIGMA, 0.02 * SIGMA) << "seed " << seed;
        }
    }
}

// A deeper blockade level (closer to zero current) next to the open pore: the open-pore level
// is the one furthest from zero, for either polarity.
TEST(BaselineFit, PicksTheOpenPoreOverABlockadeLevel) {
    for (double sign : {-1.0, 1.0}) {
        auto x = gaussian_noise(700000, sign * 100.0, 5.0, 4);
        const auto blockade = gaussian_noise(300000, sign * 55.0, 5.0, 5);
        x.insert(x.end(), blockade.begin(), blockade.end());
        const BaselineFitResult r = fit_baseline(x);
        ASSERT_TRUE(r.ok()) << r.status.message();
        EXPECT_NEAR(r.mean_pA, sign * 100.0, 0.05 * 5.0);
        EXPECT_NEAR(r.stdev_pA, 5.0, 0.02 * 5.0);
    }
}

// A raw window as the Raw Data tab reads it: open pore at `baseline_pA`, blockades towards zero
// current covering `blocked` of the window, white noise through a 4-pole 100 kHz Bessel
// low-pass at 250 kHz (causal, as an amplifier's), and optionally a 16-bit converter grid.
struct Window {
    std::vector<double> samples;
    double noise_sigma = 0.0;  // of the filtered noise alone: the truth for the fit
};

Window raw_window(std::size_t n, double baseline_pA, double blocked, double code_step_pA,
                  unsigned seed, double filtered_sigma_pA = 4.3) {
    constexpr double RATE_HZ = 250000.0;
    // The filter passes two thirds of the white noise (sigma 6.0 pA in, 4.0 pA out).
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, filtered_sigma_pA * 1.502);
    std::vector<double> noise(n);
    for (double& v : noise) v = normal(rng);
    std::vector<double> level(n, baseline_pA);
    if (blocked > 0.0) {
        // Events of 1 to 4 levels, 100 to 2000 us each, 30 % to 80 % of the open current deep.
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const double mean_event = 0.5 * (25 + 500) * 2.5;  // samples per event, on average
        const double gap = mean_event * (1.0 - blocked) / blocked;
        std::size_t i = static_cast<std::size_t>(gap * unit(rng));
        while (i < n) {
            const int levels = 1 + static_cast<int>(unit(rng) * 4);
            std::size_t length = 0;
            for (int l = 0; l < levels; ++l) {
                const auto dwell = static_cast<std::size_t>(25 + unit(rng) * 475);
                const double depth = 0.3 + 0.5 * unit(rng);
                for (std::size_t j = i + length; j < std::min(n, i + length + dwell); ++j)
                    level[j] = baseline_pA * (1.0 - depth);
                length += dwell;
            }
            i += length + static_cast<std::size_t>(2.0 * gap * unit(rng));
        }
    }
    const BesselDesign design = design_bessel_lowpass(4, 2.0 * 100000.0 / RATE_HZ);
    // Levels are filtered as departures from the open pore, so both signals start at rest.
    for (double& v : level) v -= baseline_pA;
    const auto filter = [&](std::vector<double>& x) {
        for (const SecondOrderSection& q : design.sections) {
            double z1 = 0.0, z2 = 0.0;
            for (double& v : x) {
                const double y = q.b0 * v + z1;
                z1 = q.b1 * v - q.a1 * y + z2;
                z2 = q.b2 * v - q.a2 * y;
                v = y;
            }
        }
    };
    filter(noise);
    filter(level);
    Window w;
    double sum = 0.0, sum2 = 0.0;
    for (double v : noise) {
        sum += v;
        sum2 += v * v;
    }
    const double mean = sum / static_cast<double>(n);
    w.noise_sigma = std::sqrt(sum2 / static_cast<double>(n) - mean * mean);
    w.samples.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = baseline_pA + level[i] + noise[i];
        w.samples[i] = code_step_pA > 0.0 ? std::round(x / code_step_pA) * code_step_pA : x;
    }
    return w;
}

// Quantised and unquantised windows, with and without events, both polarities, 2e4 to 1e6
// samples: the level within 0.1 sigma and sigma within 5 %. Before the fit binned on whole
// codes and searched smoothed counts, the grid of 0.05 pA codes (4 or 5 codes a bin) combed the
// histogram and a tooth on the flank was taken for the level.
TEST(BaselineFit, QuantisedWindowsWithEvents) {
    struct Case {
        std::size_t n;
        double code_step_pA;
        double blocked;
        double sigma_pA;  // 2.5 to 4.3 pA: bins of sigma / 20 hold 2 to 4 codes, or one more
    };
    const Case cases[] = {
        {250000, 0.05, 0.05, 4.3}, {250000, 0.05, 0.0, 4.3}, {250000, 0.05, 0.2, 4.3},
        {250000, 0.05, 0.1, 3.5},  {250000, 0.05, 0.0, 2.5}, {250000, 0.05, 0.2, 2.5},
        {20000, 0.05, 0.0, 3.5},   {20000, 0.05, 0.2, 4.3},  {1000000, 0.05, 0.1, 3.1},
        {250000, 0.0, 0.2, 4.3},   {20000, 0.0, 0.1, 4.3},   {250000, 0.7, 0.1, 4.3},
        {250000, 2.0, 0.05, 4.3},  {1000000, 0.0, 0.0, 4.3},
    };
    unsigned seed = 10;
    for (const Case& c : cases) {
        for (double baseline : {-100.0, 100.0}) {
            const Window w =
                raw_window(c.n, baseline, c.blocked, c.code_step_pA, ++seed, c.sigma_pA);
            const std::string name =
                "n " + std::to_string(c.n) + ", step " + std::to_string(c.code_step_pA) +
                ", blocked " + std::to_string(c.blocked) + ", sigma " + std::to_string(c.sigma_pA) +
                ", baseline " + std::to_string(baseline);
            const BaselineFitResult r = fit_baseline(w.samples);
            ASSERT_TRUE(r.ok()) << name << ": " << r.status.message();
            EXPECT_NEAR(r.mean_pA, baseline, 0.1 * w.noise_sigma) << name;
            EXPECT_NEAR(r.stdev_pA, w.noise_sigma, 0.05 * w.noise_sigma) << name;
        }
    }
}

// Ten million samples (40 s at 250 kHz) on a grid, with events.
TEST(BaselineFit, LongQuantisedWindow) {
    const Window w = raw_window(10000000, -100.0, 0.15, 0.05, 77);
    const BaselineFitResult r = fit_baseline(w.samples);
    ASSERT_TRUE(r.ok()) << r.status.message();
    EXPECT_NEAR(r.mean_pA, -100.0, 0.1 * w.noise_sigma);
    EXPECT_NEAR(r.stdev_pA, w.noise_sigma, 0.05 * w.noise_sigma);
}

TEST(BaselineFit, CodeStepIsFoundOrTaken) {
    const std::vector<double> grid{1.5, 1.75, 3.0, -0.25, 1.5};
    EXPECT_NEAR(find_code_step(grid).value_or(0.0), 0.25, 1e-12);
    // A given step is used when the samples lie on it (here a multiple would also fit).
    EXPECT_NEAR(find_code_step(grid, 0.125).value_or(0.0), 0.125, 1e-12);
    // A step the samples do not lie on is ignored and the grid is found instead.
    EXPECT_NEAR(find_code_step(grid, 0.2).value_or(0.0), 0.25, 1e-12);
    EXPECT_FALSE(find_code_step(std::vector<double>{0.1, 0.35, 0.37}).has_value());
    EXPECT_FALSE(find_code_step(std::vector<double>{2.0, 2.0}).has_value());
    EXPECT_FALSE(find_code_step(std::vector<double>{2.0}).has_value());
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
        EXPECT_FALSE(r.status.message().empty());
    }
}

}  // namespace
}  // namespace tessaline
