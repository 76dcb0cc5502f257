// A rectangular pulse through a recording's filters: the step response's shape, the depth a long
// pulse reaches, the attenuation of a short one, and placing a pulse on a trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/numerics/PulseResponse.h"

namespace tessaline {
namespace {

// 500 kHz through the amplifier's 4-pole Bessel of -3 dB at 100 kHz, as the short-event fit
// is measured.
FilterChain amplifier_chain() {
    FilterChain chain;
    chain.sampling_rate_hz = 500000.0;
    chain.recording_poles = 4;
    chain.recording_hz = 100000.0;
    return chain;
}

std::vector<double> sample_times(int n) {
    std::vector<double> t(static_cast<std::size_t>(n));
    std::iota(t.begin(), t.end(), 0.0);
    return t;
}

TEST(PulseResponse, BesselThreeDecibelPoint) {
    EXPECT_NEAR(bessel_3db_ratio(4), 0.66038, 1e-4);
    // One pole: the prototype's cutoff is its -3 dB point.
    EXPECT_NEAR(bessel_3db_ratio(1), 1.0, 1e-9);
}

TEST(PulseResponse, StepResponsesRiseFromZeroToOne) {
    FilterChain zero_phase;
    zero_phase.sampling_rate_hz = 250000.0;
    zero_phase.zero_phase = {{8, 50000.0}};
    FilterChain both = amplifier_chain();
    both.zero_phase = {{4, 100000.0}};
    const struct {
        const char* name;
        FilterChain chain;
        double half_way;  // samples: where the response crosses 1/2
    } cases[] = {
        {"no filter (an RC of half a sample)", FilterChain{250000.0, 4, 0.0, {}}, 0.35},
        // A zero-phase filter is symmetric about the edge.
        {"zero phase", zero_phase, 0.0},
        {"recording filter, causal", amplifier_chain(), -1.0},
        {"both", both, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<StepResponseTable> r = filter_step_response(c.chain);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->at(r->first - 1.0), 0.0);
        EXPECT_EQ(r->at(r->first + r->step * static_cast<double>(r->h.size()) + 1.0), 1.0);
        const double overshoot = *std::max_element(r->h.begin(), r->h.end());
        EXPECT_LT(overshoot, 1.02);  // a Bessel barely rings
        EXPECT_GT(r->rise_10_90(), 0.0);
        double half = r->first;
        while (r->at(half) < 0.5) half += r->step / 4.0;
        if (c.half_way >= 0.0) {
            EXPECT_NEAR(half, c.half_way, 0.1);
        } else {
            EXPECT_GT(half, 0.5);  // the causal filter delays the edge
        }
    }
    // The amplifier's 10-90 % rise: 0.34 / f(-3 dB) for a 4-pole Bessel, 1.7 samples here.
    const Result<StepResponseTable> amplifier = filter_step_response(amplifier_chain());
    ASSERT_TRUE(amplifier.ok());
    EXPECT_NEAR(amplifier->rise_10_90(), 1.7, 0.15);
}

TEST(PulseResponse, LongPulseReachesItsDepthAndShortOneDoesNot) {
    const Result<StepResponseTable> r = filter_step_response(amplifier_chain());
    ASSERT_TRUE(r.ok()) << r.error();
    const std::vector<double> t = sample_times(200);
    const double base = 136.0, delta = -88.0;
    const struct {
        double width;        // samples
        double min_reached;  // of the depth, at the deepest sample
        double max_reached;
    } cases[] = {{50.0, 0.999, 1.01}, {2.0, 0.7, 0.9}, {1.0, 0.4, 0.65}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const std::vector<double> v = filtered_pulse(*r, base, delta, 40.0, 40.0 + c.width, t);
        EXPECT_NEAR(v.front(), base, 1e-9);
        EXPECT_NEAR(v.back(), base, 1e-9);
        const double reached = (base - *std::min_element(v.begin(), v.end())) / -delta;
        EXPECT_GE(reached, c.min_reached);
        EXPECT_LE(reached, c.max_reached);
        // The filters pass DC whole: the pulse keeps its area however short it is.
        double area = 0.0;
        for (const double x : v) area += x - base;
        EXPECT_NEAR(area, delta * c.width, 1e-3 * -delta);
    }
    const std::vector<double> plateau = filtered_pulse(*r, base, delta, 40.0, 140.0, t);
    EXPECT_NEAR(plateau[90], base + delta, 1e-6);
}

TEST(PulseResponse, PulseIsPlacedWhereItLies) {
    const Result<StepResponseTable> r = filter_step_response(amplifier_chain());
    ASSERT_TRUE(r.ok());
    const std::vector<double> t = sample_times(40);
    for (const double start : {10.3125, 17.0, 0.5}) {
        for (const double width : {2.0, 6.5}) {
            SCOPED_TRACE(testing::Message() << start << " " << width);
            const std::vector<double> v = filtered_pulse(*r, 120.0, -60.0, start, start + width, t);
            EXPECT_NEAR(best_pulse_start(*r, 120.0, -60.0, width, t, v), start, r->step);
        }
    }
    EXPECT_EQ(best_pulse_start(*r, 120.0, -60.0, 2.0, {}, {}), 0.0);
}

TEST(PulseResponse, RefusesWhatNoFilterCanBe) {
    FilterChain no_rate = amplifier_chain();
    no_rate.sampling_rate_hz = 0.0;
    EXPECT_FALSE(filter_step_response(no_rate).ok());
    FilterChain nan_rate = amplifier_chain();
    nan_rate.sampling_rate_hz = std::nan("");
    EXPECT_FALSE(filter_step_response(nan_rate).ok());
    FilterChain too_many_poles = amplifier_chain();
    too_many_poles.recording_poles = 12;
    EXPECT_FALSE(filter_step_response(too_many_poles).ok());
    FilterChain zero_poles = amplifier_chain();
    zero_poles.zero_phase = {{0, 10000.0}};
    EXPECT_FALSE(filter_step_response(zero_poles).ok());
    // A cutoff at or above half the rate leaves the filter out, as detection does.
    FilterChain above_nyquist = amplifier_chain();
    above_nyquist.recording_hz = 400000.0;
    const Result<StepResponseTable> rc = filter_step_response(above_nyquist);
    ASSERT_TRUE(rc.ok());
    EXPECT_NEAR(rc->at(0.5), 1.0 - std::exp(-1.0), 1e-9);
    // So slow that no fine table fits: an RC of the cutoff stands in, still a rise.
    FilterChain slow = amplifier_chain();
    slow.recording_hz = 0.5;
    const Result<StepResponseTable> slow_rise = filter_step_response(slow);
    ASSERT_TRUE(slow_rise.ok());
    EXPECT_GT(slow_rise->rise_10_90(), 1e4);
}

}  // namespace
}  // namespace tessaline
