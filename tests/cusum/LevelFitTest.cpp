#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "cusum/LevelFit.h"
#include "cusum/ZeroPhaseBessel.h"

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

// The system's step response: an RC rise, and a 4-pole Bessel of -3 dB at 100 kHz sampled at
// 500 kHz, whose 10-90 % rise is about 0.34 / fc (3.4 us, 1.7 samples).
TEST(LevelFit, StepResponsesRiseAsTheirFilters) {
    EXPECT_NEAR(bessel_3db_ratio(4), 0.66038, 1e-4);
    EXPECT_NEAR(bessel_3db_ratio(1), 1.0, 1e-9);
    const StepResponse rc = rc_step_response(2.0);
    EXPECT_NEAR(rc.at(2.0), 1.0 - std::exp(-1.0), 1e-3);
    EXPECT_EQ(rc.at(-1.0), 0.0);
    EXPECT_NEAR(rc.rise_10_90, 2.0 * std::log(9.0), 0.1);
    EXPECT_EQ(rc.noise_correlation, 1.0);
    const StepResponse bessel = system_step_response(4, 100000.0, {}, 500000.0);
    EXPECT_NEAR(bessel.rise_10_90, 1.7, 0.15);
    EXPECT_LT(bessel.at(0.0), 1e-4);  // causal
    EXPECT_NEAR(bessel.at(40.0), 1.0, 1e-6);
    EXPECT_GT(bessel.noise_correlation, 1.5);
    // Zero phase: symmetric about the step.
    const StepResponse zero = system_step_response(0, 0.0, {{4, 50000.0}}, 500000.0);
    for (const double t : {0.5, 1.5, 3.0}) EXPECT_NEAR(zero.at(t) + zero.at(-t), 1.0, 1e-3) << t;
    // A filter far too slow for a table of its own shape: an RC of its time constant, in a
    // bounded table.
    const StepResponse slow = system_step_response(0, 0.0, {{8, 50.0}}, 4.0e6);
    EXPECT_LE(slow.h.size(), (std::size_t{1} << 20) + 3);
    EXPECT_NEAR(slow.at(4.0e6 / (2.0 * std::numbers::pi * 50.0)), 1.0 - std::exp(-1.0), 1e-3);
    // No filter at all: half a sample of RC rise.
    EXPECT_NEAR(system_step_response(0, 0.0, {}, 500000.0).at(0.5), 1.0 - std::exp(-1.0), 1e-3);
}

// Pulses of 1.5 to 20 samples through the Bessel, without noise, in both directions: the
// fit gives back depth and dwell that the deepest sample does not show.
TEST(LevelFit, ShortEventFitRecoversPulsesThroughTheFilter) {
    const StepResponse response = system_step_response(4, 100000.0, {}, 500000.0);
    for (const int direction : {1, -1}) {
        for (const double dwell : {1.5, 3.0, 6.0, 20.0}) {
            SCOPED_TRACE(::testing::Message() << dwell << " samples, direction " << direction);
            std::vector<double> v(80);
            for (std::size_t i = 0; i < v.size(); ++i) {
                const double t = static_cast<double>(i);
                v[i] = 100.0 -
                       direction * 40.0 * (response.at(t - 30.2) - response.at(t - 30.2 - dwell));
            }
            std::int64_t start = -1, end = -1;
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (direction * (100.0 - v[i]) > 10.0) {
                    if (start < 0) start = static_cast<std::int64_t>(i);
                    end = static_cast<std::int64_t>(i) + 1;
                }
            }
            const ShortEventFit fit =
                fit_short_event(v.data(), 80, start, end, direction, response, 1.0, 1.0);
            ASSERT_TRUE(fit.valid);
            EXPECT_NEAR(std::abs(fit.delta), 40.0, 0.05);
            EXPECT_NEAR(fit.mu1, 30.2, 0.01);
            EXPECT_NEAR(fit.mu2 - fit.mu1, dwell, 0.01);
            EXPECT_GT(fit.depth_sd, 0.0);
            // The shorter the pulse, the less its depth is known.
            if (dwell < 2.0) {
                EXPECT_GT(fit.depth_sd, 1.0);
            }
        }
    }
    // A segment too short or with nothing beyond the baseline gives no fit.
    const std::vector<double> flat(40, 100.0);
    EXPECT_FALSE(fit_short_event(flat.data(), 40, 10, 20, 1, response, 1.0, 1.0).valid);
    EXPECT_FALSE(fit_short_event(flat.data(), 4, 1, 2, 1, response, 1.0, 1.0).valid);
}

// Levels 600, 400, 200, 600 pA with edges at fractional samples, through an RC of tau samples
// and a zero-phase filter; noise of sigma pA. scale stretches the event's times: 16.68 is the
// same analog event sampled at 4.17 MHz instead of 250 kHz.
struct RcEvent {
    std::vector<double> v;
    std::vector<double> levels{600.0, 400.0, 200.0, 600.0};
    std::vector<double> edges{40.3, 95.7, 170.2};
};

RcEvent rc_event(const BesselFilter& filter, double sigma, std::mt19937& rng, double tau = 2.0,
                 double scale = 1.0) {
    RcEvent ev;
    for (double& e : ev.edges) e *= scale;
    const auto n = static_cast<std::int64_t>(230.0 * scale);
    const std::int64_t pad = filter.margin();
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<double> x(static_cast<std::size_t>(n + 2 * pad));
    for (std::int64_t i = -pad; i < n + pad; ++i) {
        double y = ev.levels[0];
        for (std::size_t j = 0; j < ev.edges.size(); ++j) {
            const double t = static_cast<double>(i) - ev.edges[j];
            if (t > 0.0) y += (ev.levels[j + 1] - ev.levels[j]) * (1.0 - std::exp(-t / tau));
        }
        x[static_cast<std::size_t>(i + pad)] = y + noise(rng);
    }
    filter.filter_zero_phase(x.data(), n + 2 * pad);
    ev.v.assign(x.begin() + pad, x.begin() + pad + n);
    return ev;
}

// Where the CUSUM would start: edges on whole samples, means of the kept samples.
Levels start_levels(const RcEvent& ev, std::int64_t settle, double sigma) {
    Levels levels;
    levels.edges = {0};
    for (const double e : ev.edges) levels.edges.push_back(std::llround(std::ceil(e)));
    levels.edges.push_back(static_cast<std::int64_t>(ev.v.size()));
    levels.means = level_means(ev.v.data(), levels.edges, LevelRule{5, settle, sigma});
    return levels;
}

// Every sample counts: without noise the fit gives back levels, edges and rise exactly, through
// the filter too; with noise it measures each level about as well as sigma / sqrt(N) allows,
// clearly better than the averages that leave the rises out.
TEST(LevelFit, RefitUsesEverySampleThroughTheRiseAndTheFilters) {
    struct Case {
        const char* name;
        BesselFilter filter;
        std::int64_t settle;
    };
    const Case cases[] = {{"no filter", BesselFilter(), 0},
                          {"8 poles at 50 kHz", BesselFilter(8, 50000.0, 250000.0), 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EdgeShape shape = zero_phase_edge(c.filter, BesselFilter());
        std::mt19937 rng(17);
        const RcEvent exact = rc_event(c.filter, 0.0, rng);
        const auto n = static_cast<std::int64_t>(exact.v.size());
        const LevelRefit fit =
            refine_levels(exact.v.data(), n, start_levels(exact, c.settle, 0.0), shape, 1.0);
        ASSERT_TRUE(fit.valid);
        EXPECT_LT(fit.ssr, 1e-6 * fit.ssr_levels);
        for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(fit.means[j], exact.levels[j], 0.01) << j;
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(fit.edges[j], exact.edges[j], 0.01) << j;
        EXPECT_NEAR(fit.tau, 2.0, 0.01);

        // 300 noisy events: the inner levels' rms errors against the averages'.
        constexpr double sigma = 10.0;
        double fit2 = 0.0, avg2 = 0.0;
        int valid = 0;
        for (int r = 0; r < 300; ++r) {
            const RcEvent ev = rc_event(c.filter, sigma, rng);
            const Levels levels = start_levels(ev, c.settle, sigma);
            const LevelRefit noisy = refine_levels(ev.v.data(), n, levels, shape, 1.0);
            valid += noisy.valid ? 1 : 0;
            for (std::size_t j = 1; j < 3; ++j) {
                fit2 += std::pow(noisy.means[j] - ev.levels[j], 2);
                avg2 += std::pow(levels.means[j] - ev.levels[j], 2);
            }
        }
        EXPECT_EQ(valid, 300);
        const double fit_rms = std::sqrt(fit2 / 600.0), avg_rms = std::sqrt(avg2 / 600.0);
        // The inner levels last 55 and 75 samples: sigma / sqrt(N) is 1.35 and 1.15 pA.
        // Measured over both: 1.32 pA unfiltered and 1.31 pA filtered for the fit, 1.47 and
        // 1.49 pA for the averages.
        EXPECT_LT(fit_rms, 1.45);
        EXPECT_LT(fit_rms, 0.9 * avg_rms);
    }
}

// At 4.17 MHz the 8 us rise spans 33 samples behind a 50 kHz filter of several hundred taps. A
// rise far shorter than the filter's barely changes the residual, so a fit started there (0.05
// samples) stalls unless it starts from the best of a grid of time constants.
TEST(LevelFit, RefitFindsASlowRiseBehindTheFilter) {
    const BesselFilter filter(8, 50000.0, 4.17e6);
    const EdgeShape shape = zero_phase_edge(filter, BesselFilter());
    std::mt19937 rng(23);
    const RcEvent ev = rc_event(filter, 10.0, rng, 33.36, 16.68);
    const auto n = static_cast<std::int64_t>(ev.v.size());
    // From the averages, and from the true levels (where the averages of a good trim lie).
    Levels start = start_levels(ev, 0, 1.0);
    for (int from_truth = 0; from_truth < 2; ++from_truth) {
        SCOPED_TRACE(from_truth != 0 ? "from the true levels" : "from the averages");
        if (from_truth != 0) start.means = ev.levels;
        const LevelRefit fit = refine_levels(ev.v.data(), n, start, shape, 0.05);
        ASSERT_TRUE(fit.valid);
        // Noise of 10 pA: each level within 4 of its own sd (0.3-0.4 pA), the rise within 10 %.
        EXPECT_NEAR(fit.tau, 33.36, 3.3);
        for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(fit.means[j], ev.levels[j], 1.5) << j;
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(fit.edges[j], ev.edges[j], 3.0) << j;
    }
}

// The averages stay when the levels given do not describe the trace (an edge that the trace
// puts beyond the middle of the next level), when they describe it exactly already (sharp
// steps on whole samples), for more levels than the fit takes, and for too few.
TEST(LevelFit, RefitKeepsTheAveragesWhenItCannotDescribeTheEventBetter) {
    std::vector<double> v(250, 600.0);
    for (std::size_t i = 50; i < 200; ++i) v[i] = 400.0;
    const auto levels_at = [&](std::vector<std::int64_t> edges) {
        Levels levels;
        levels.edges = std::move(edges);
        levels.means = level_means(v.data(), levels.edges, LevelRule{5});
        return levels;
    };
    const EdgeShape none;
    // The current returns at 200, not at 100.
    EXPECT_FALSE(refine_levels(v.data(), 250, levels_at({0, 50, 100, 250}), none, 1.0).valid);
    EXPECT_FALSE(refine_levels(v.data(), 250, levels_at({0, 50, 200, 250}), none, 1.0).valid);
    EXPECT_FALSE(refine_levels(v.data(), 250, levels_at({0, 250}), none, 1.0).valid);
    std::mt19937 rng(3);
    const RcEvent ev = rc_event(BesselFilter(), 1.0, rng);
    const auto n = static_cast<std::int64_t>(ev.v.size());
    const Levels four = start_levels(ev, 0, 1.0);
    EXPECT_TRUE(refine_levels(ev.v.data(), n, four, none, 1.0).valid);
    EXPECT_FALSE(refine_levels(ev.v.data(), n, four, none, 1.0, 3).valid);
}

// The edge shape of the zero-phase filters: their impulse response, symmetric, of unit sum;
// a single tap without them.
TEST(LevelFit, EdgeShapeIsTheFiltersImpulseResponse) {
    const EdgeShape none = zero_phase_edge(BesselFilter(), BesselFilter());
    EXPECT_EQ(none.taps, std::vector<double>{1.0});
    EXPECT_EQ(none.first, 0);
    const EdgeShape both =
        zero_phase_edge(BesselFilter(8, 50000.0, 250000.0), BesselFilter(4, 30000.0, 250000.0));
    ASSERT_GT(both.taps.size(), 5u);
    EXPECT_EQ(both.first, -static_cast<std::int64_t>(both.taps.size() - 1) / 2);
    double sum = 0.0;
    for (std::size_t k = 0; k < both.taps.size(); ++k) {
        sum += both.taps[k];
        EXPECT_NEAR(both.taps[k], both.taps[both.taps.size() - 1 - k], 1e-9) << k;
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
}

}  // namespace
}  // namespace tessaline::cusum
