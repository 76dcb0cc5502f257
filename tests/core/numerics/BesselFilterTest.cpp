#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "core/numerics/BesselFilter.h"
#include "core/numerics/ReferenceData.h"

namespace tessaline {
namespace {

TEST(BesselDesign, MatchesReferenceCoefficients) {
    const auto lines = test::data_lines("bessel_coefficients.txt");
    ASSERT_EQ(lines.size() % 3, 0U);
    for (std::size_t i = 0; i < lines.size(); i += 3) {
        const auto head = test::numbers(lines[i]);
        const int order = static_cast<int>(head[0]);
        const double wn = head[1];
        const auto b = test::numbers(lines[i + 1]);
        const auto a = test::numbers(lines[i + 2]);
        SCOPED_TRACE("order " + std::to_string(order) + " wn " + std::to_string(wn));
        const BesselDesign d = design_bessel_lowpass(order, wn);
        ASSERT_EQ(d.b.size(), b.size());
        ASSERT_EQ(d.a.size(), a.size());
        // b is the gain times binomials (one sign): relative per coefficient. The a
        // coefficients alternate in sign: relative to the largest of them.
        double a_scale = 0.0;
        for (double v : a) a_scale = std::max(a_scale, std::abs(v));
        for (std::size_t k = 0; k < b.size(); ++k) {
            EXPECT_NEAR(d.b[k], b[k], 1e-9 * std::abs(b[k])) << "b[" << k << "]";
            EXPECT_NEAR(d.a[k], a[k], 1e-9 * a_scale) << "a[" << k << "]";
        }
    }
}

// Phase normalisation scales the poles so that their product is 1: unit gain at DC and a
// high-frequency asymptote 1 / w^n, the same as a Butterworth filter's. Checked up to the
// highest order offered, beyond the reference file.
TEST(BesselDesign, PrototypeAsymptotesMatchButterworth) {
    for (int order = 1; order <= BESSEL_MAX_ORDER; ++order) {
        const auto poles = bessel_prototype_poles(order);
        ASSERT_EQ(poles.size(), static_cast<std::size_t>(order));
        std::complex<double> product = 1.0;
        for (std::size_t i = 0; i < poles.size(); ++i) {
            EXPECT_LT(poles[i].real(), 0.0);
            product *= -poles[i];
            if (i % 2 == 1) {
                EXPECT_EQ(poles[i], std::conj(poles[i - 1]));
            }
        }
        EXPECT_NEAR(product.real(), 1.0, 1e-9) << "order " << order;
    }
    // Order 2 is s^2 + sqrt(3) s + 1: its phase midpoint (-pi/2) lies exactly at the cutoff.
    const auto two = bessel_prototype_poles(2);
    const double phase = -std::arg(std::complex<double>(0, 1) - two[0]) -
                         std::arg(std::complex<double>(0, 1) - two[1]);
    EXPECT_NEAR(phase, -std::numbers::pi / 2, 1e-12);
}

TEST(BesselDesign, SectionsHaveUnitDcGainAndTheDesignsPoles) {
    for (int order : {1, 4, 7, 10}) {
        const BesselDesign d = design_bessel_lowpass(order, 0.2);
        ASSERT_EQ(d.sections.size(), static_cast<std::size_t>((order + 1) / 2));
        for (const auto& s : d.sections)
            EXPECT_NEAR((s.b0 + s.b1 + s.b2) / (1.0 + s.a1 + s.a2), 1.0, 1e-12);
        // Multiplying the section denominators back gives the transfer-function denominator.
        std::vector<double> a{1.0};
        for (const auto& s : d.sections) {
            std::vector<double> next(a.size() + 2, 0.0);
            for (std::size_t i = 0; i < a.size(); ++i) {
                next[i] += a[i];
                next[i + 1] += a[i] * s.a1;
                next[i + 2] += a[i] * s.a2;
            }
            a = next;
        }
        for (std::size_t k = 0; k < d.a.size(); ++k) EXPECT_NEAR(a[k], d.a[k], 1e-10);
    }
}

TEST(BesselDesign, RefusesBadParameters) {
    const double nan = std::nan("");
    for (auto [order, wn] : {std::pair{0, 0.5},
                             {-3, 0.5},
                             {BESSEL_MAX_ORDER + 1, 0.5},
                             {4, 0.0},
                             {4, 1.0},
                             {4, -0.2},
                             {4, nan}})
        EXPECT_THROW(design_bessel_lowpass(order, wn), std::invalid_argument) << order << " " << wn;
}

}  // namespace
}  // namespace tessaline
