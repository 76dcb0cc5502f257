#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cusum/ZeroPhaseBessel.h"

namespace tessaline::cusum {
namespace {

// Reference sections for order 4, fs = 250 kHz, fc = 10 kHz (g, a1, a2), from the design of
// the phase-normalised Bessel prototype with a pre-warped bilinear transform.
TEST(BesselFilter, MatchesReferenceSections) {
    const BesselFilter f(4, 10e3, 250e3);
    ASSERT_EQ(f.sections().size(), 2u);
    const double expected[2][3] = {{0.0114539312, -1.5863220, 0.6321377},
                                   {0.0151119528, -1.6590483, 0.7194961}};
    for (const auto& row : expected) {
        bool found = false;
        for (const Biquad& s : f.sections()) {
            if (std::abs(s.b0 - row[0]) < 1e-9 && std::abs(s.a1 - row[1]) < 1e-6 &&
                std::abs(s.a2 - row[2]) < 1e-6) {
                found = true;
                EXPECT_NEAR(s.b1, 2 * row[0], 1e-9);
                EXPECT_NEAR(s.b2, row[0], 1e-9);
            }
        }
        EXPECT_TRUE(found) << "section g=" << row[0];
    }
}

TEST(BesselFilter, OutOfRangeDesignsSwitchTheFilterOff) {
    const struct {
        int order;
        double cutoff, fs;
    } cases[] = {{4, 125e3, 250e3}, {4, 0.0, 250e3}, {0, 10e3, 250e3}, {4, -5.0, 250e3}};
    for (const auto& c : cases) {
        EXPECT_FALSE(BesselFilter(c.order, c.cutoff, c.fs).on()) << c.order << " " << c.cutoff;
    }
    EXPECT_TRUE(BesselFilter(3, 10e3, 250e3).on());  // odd orders get a real pole
}

TEST(BesselFilter, ZeroPhaseKeepsLevelsAndSymmetry) {
    for (int order : {2, 3, 4, 8}) {
        const BesselFilter f(order, 5e3, 250e3);
        std::vector<double> x(4001, 10.0);
        for (int i = 1800; i <= 2200; ++i) x[static_cast<std::size_t>(i)] = 50.0;
        f.filter_zero_phase(x.data(), static_cast<std::int64_t>(x.size()));
        EXPECT_NEAR(x.front(), 10.0, 1e-9) << order;
        EXPECT_NEAR(x[2000], 50.0, 1e-4) << order;
        for (int k = 0; k < 400; ++k) {
            EXPECT_NEAR(x[static_cast<std::size_t>(2000 - k)],
                        x[static_cast<std::size_t>(2000 + k)], 1e-9)
                << order << " k=" << k;
        }
        EXPECT_GT(f.white_noise_gain(), 0.0);
        EXPECT_LT(f.white_noise_gain(), 1.0);
    }
}

}  // namespace
}  // namespace tessaline::cusum
