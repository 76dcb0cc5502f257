#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/numerics/ReferenceData.h"
#include "core/numerics/ZeroPhaseFilter.h"

namespace tessaline {
namespace {

std::vector<double> reference_input() {
    return test::numbers(test::data_lines("filtfilt_input.txt")[0]);
}

double range_of(const std::vector<double>& x) {
    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    return *hi - *lo;
}

double worst_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::abs(a[k] - b[k]));
    return worst;
}

// Reference: the block extended by 1000 end copies on each side, filtered forward-backward in
// transfer-function form and in second-order sections. Against the sections: 1e-9 of the
// signal's range everywhere. Against the transfer-function form: 1e-9 below order 6 and 1e-6
// from order 6 on, except where that form's own rounding (its distance from the sections,
// 5e-6 of the range at order 10 and Wn 0.05) is larger.
TEST(ZeroPhaseFilter, BesselLowpassMatchesReference) {
    const std::vector<double> input = reference_input();
    const auto lines = test::data_lines("filtfilt_output.txt");
    ASSERT_EQ(lines.size(), 36U);
    const double range = range_of(input);
    for (std::size_t i = 0; i < lines.size(); i += 3) {
        const auto head = test::numbers(lines[i]);
        const int order = static_cast<int>(head[0]);
        const double wn = head[1];
        const auto tf_form = test::numbers(lines[i + 1]);
        const auto sections = test::numbers(lines[i + 2]);
        std::vector<double> block = input;
        // Sampling rate 2 makes the cutoff in Hz equal to Wn.
        ASSERT_TRUE(bessel_lowpass_zero_phase(block, wn, order, 2.0).ok());
        EXPECT_LE(worst_difference(block, sections), 1e-9 * range) << order << " " << wn;
        const double tf_tolerance =
            std::max((order >= 6 ? 1e-6 : 1e-9) * range, 2.0 * worst_difference(tf_form, sections));
        EXPECT_LE(worst_difference(block, tf_form), tf_tolerance) << order << " " << wn;
    }
}

// How close the cascade is to the transfer-function form on the same extended block, at a low
// cutoff (Wn 0.05) where the latter is worst conditioned: bounds measured on this input, as
// fractions of the signal's range.
TEST(ZeroPhaseFilter, CascadeAgreesWithTransferFunctionForm) {
    const std::vector<double> input = reference_input();
    const double range = range_of(input);
    const double bound[] = {0, 1e-12, 1e-12, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5};
    for (int order = 1; order <= 10; ++order) {
        const BesselDesign d = design_bessel_lowpass(order, 0.05);
        std::vector<double> tf(input.size() + 2000);
        std::fill_n(tf.begin(), 1000, input.front());
        std::copy(input.begin(), input.end(), tf.begin() + 1000);
        std::fill(tf.end() - 1000, tf.end(), input.back());
        filtfilt_tf(d.b, d.a, tf);
        std::vector<double> sos = input;
        ASSERT_TRUE(bessel_lowpass_zero_phase(sos, 0.05, order, 2.0).ok());
        const std::vector<double> inner(tf.begin() + 1000, tf.end() - 1000);
        EXPECT_LE(worst_difference(sos, inner), bound[order] * range) << "order " << order;
    }
}

// Brute-force oracle: the block explicitly extended by 1000 end copies, each biquad run in turn
// over the whole sequence (transposed direct form) from its steady state, forward then backward.
std::vector<double> oracle_bessel(const std::vector<double>& x, const BesselDesign& d) {
    std::vector<double> e(1000, x.front());
    e.insert(e.end(), x.begin(), x.end());
    e.insert(e.end(), 1000, x.back());
    for (int direction = 0; direction < 2; ++direction) {
        double u = e.front();
        for (const auto& s : d.sections) {
            const double v = u * (s.b0 + s.b1 + s.b2) / (1.0 + s.a1 + s.a2);
            double z2 = s.b2 * u - s.a2 * v;
            double z1 = s.b1 * u - s.a1 * v + z2;
            for (double& value : e) {
                const double in = value;
                const double y = s.b0 * in + z1;
                z1 = s.b1 * in - s.a1 * y + z2;
                z2 = s.b2 * in - s.a2 * y;
                value = y;
            }
            u = v;
        }
        std::reverse(e.begin(), e.end());
    }
    return {e.begin() + 1000, e.end() - 1000};
}

// Long blocks are filtered in tiles side by side; each tile's start is settled over the samples
// before it, which must leave no trace: the result equals one serial pass to rounding, across
// tile boundaries and for a length that does not divide evenly.
TEST(ZeroPhaseFilter, TiledLongBlocksMatchASerialOracle) {
    std::mt19937_64 rng(9);
    std::normal_distribution<double> noise(0.0, 10.0);
    std::vector<double> x(300001);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = (i / 7000 % 3 == 1 ? -60.0 : -100.0) + noise(rng);
    const double range = range_of(x);
    for (auto [order, cutoff_hz] : {std::pair{8, 10000.0}, {3, 40000.0}, {10, 60000.0}}) {
        const double fs = 250000.0;
        std::vector<double> fast = x;
        ASSERT_TRUE(bessel_lowpass_zero_phase(fast, cutoff_hz, order, fs).ok());
        const auto expected = oracle_bessel(x, design_bessel_lowpass(order, 2.0 * cutoff_hz / fs));
        EXPECT_LE(worst_difference(fast, expected), 1e-11 * range) << "order " << order;
    }
}

// Starting each pass from the steady state means a constant block comes back unchanged, and a
// step keeps its end levels (no start-up transient at either edge).
TEST(ZeroPhaseFilter, SteadyStateStartLeavesNoEdgeTransient) {
    std::vector<double> flat(500, -123.25);
    ASSERT_TRUE(bessel_lowpass_zero_phase(flat, 10000.0, 8, 250000.0).ok());
    for (double v : flat) EXPECT_NEAR(v, -123.25, 1e-9);

    std::vector<double> step(4000, 10.0);
    std::fill(step.begin() + 2000, step.end(), 50.0);
    const BesselDesign d = design_bessel_lowpass(4, 0.1);
    filtfilt_sos(d.sections, step);
    EXPECT_NEAR(step.front(), 10.0, 1e-9);
    EXPECT_NEAR(step.back(), 50.0, 1e-9);
    // Zero phase: the step's midpoint stays where it was.
    EXPECT_NEAR((step[1999] + step[2000]) / 2.0, 30.0, 1e-6);
}

TEST(ZeroPhaseFilter, RefusalsLeaveTheBlockUntouchedWithTheirMessage) {
    const std::string cutoff_text =
        "Digital filter cutoff frequency must be less than half of the sampling frequency. Data "
        "has not been filtered";
    const std::string unstable_text =
        "Digital filter may be unstable. Increase cutoff frequency or reduce filter order. Data "
        "has not been filtered";
    struct Case {
        double cutoff_hz;
        int order;
        std::string message;
    };
    const Case cases[] = {
        {125000.0, 4, cutoff_text},  // exactly Nyquist
        {200000.0, 4, cutoff_text},
        {0.0, 4, cutoff_text},
        {-10.0, 4, cutoff_text},
        {std::nan(""), 4, cutoff_text},
        {100.0, 10, unstable_text},  // poles crowd z = 1 at a very low cutoff
        {10000.0, 0,
         "Filter order must be a whole number from 1 to 20. Data has not been filtered"},
    };
    const std::vector<double> original = reference_input();
    for (const Case& c : cases) {
        std::vector<double> block = original;
        const Status s = bessel_lowpass_zero_phase(block, c.cutoff_hz, c.order, 250000.0);
        EXPECT_FALSE(s.ok());
        EXPECT_EQ(s.message(), c.message) << c.cutoff_hz << " " << c.order;
        EXPECT_EQ(block, original);
    }
    EXPECT_STREQ(BESSEL_FILTER_TITLE, "Invalid Bessel Filter");
}

TEST(ZeroPhaseFilter, TinyBlocks) {
    std::vector<double> none;
    EXPECT_TRUE(bessel_lowpass_zero_phase(none, 10000.0, 4, 250000.0).ok());
    std::vector<double> one{7.5};
    EXPECT_TRUE(bessel_lowpass_zero_phase(one, 10000.0, 4, 250000.0).ok());
    EXPECT_NEAR(one[0], 7.5, 1e-12);
}

}  // namespace
}  // namespace tessaline
