#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/numerics/ReferenceData.h"
#include "core/numerics/Welch.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

TEST(Welch, MatchesReferenceDensity) {
    const auto input = test::numbers(test::data_lines("welch_input.txt")[0]);
    const auto lines = test::data_lines("welch_output.txt");
    ASSERT_EQ(lines.size(), 8U);
    // Lines come in pairs: sampling rate and segment length, then the expected density.
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        const auto head = test::numbers(lines[i]);
        const double fs = head[0];
        const auto length = static_cast<std::size_t>(head[1]);
        const auto expected = test::numbers(lines[i + 1]);
        SCOPED_TRACE("fs " + std::to_string(fs) + " segment " + std::to_string(length));
        const auto psd = welch_psd(input, fs, length);
        ASSERT_TRUE(psd.ok()) << psd.error();
        ASSERT_EQ(psd->density.size(), expected.size());
        ASSERT_EQ(psd->frequencies_hz.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            // The tolerance is relative, so small densities are held to the same precision as
            // large ones. Bin k lies at k * fs / length.
            EXPECT_NEAR(psd->density[k], expected[k], 1e-9 * expected[k]) << "bin " << k;
            EXPECT_NEAR(psd->frequencies_hz[k], static_cast<double>(k) * fs / length, 1e-12 * fs);
        }
    }
}

TEST(Welch, RawTraceUsesOneSegmentBelowTheMaximum) {
    const auto input = test::numbers(test::data_lines("welch_input.txt")[0]);
    const auto whole = raw_trace_psd(input, 250000.0);
    const auto one = welch_psd(input, 250000.0, input.size());
    ASSERT_TRUE(whole.ok());
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(whole->density, one->density);
    // A one-sided spectrum of n samples has n / 2 + 1 bins, from zero frequency upwards.
    EXPECT_EQ(whole->frequencies_hz.size(), input.size() / 2 + 1);
}

TEST(Welch, RefusesImpossibleSegments) {
    const std::vector<double> x(100, 1.0);
    EXPECT_TRUE(test::fails_with(welch_psd(x, 1000.0, 101),
                                 "A spectrum needs at least one segment of samples; the window "
                                 "holds 100 samples for segments of 101"));
    EXPECT_FALSE(welch_psd(x, 1000.0, 0).ok());
    EXPECT_FALSE(welch_psd(x, 0.0, 10).ok());
    EXPECT_TRUE(test::fails_with(welch_psd(x, std::nan(""), 10),
                                 "The sampling rate must be a positive number"));
    EXPECT_FALSE(raw_trace_psd({}, 1000.0).ok());
    EXPECT_FALSE(raw_trace_psd(std::vector<double>{1.0}, 1000.0).ok());
}

TEST(Welch, IntegrateNoiseIsTheRootOfTheRunningSum) {
    const std::vector<double> f{0.0, 0.5, 1.0, 1.5};
    const std::vector<double> psd{2.0, 4.0, 0.0, 10.0};
    const auto rms = integrate_noise(f, psd);
    // With a bin spacing of 0.5 the running sums of density times spacing are 1, 3, 3 and 8. The
    // zero bin leaves the total unchanged.
    const std::vector<double> expected{1.0, std::sqrt(3.0), std::sqrt(3.0), std::sqrt(8.0)};
    ASSERT_EQ(rms.size(), expected.size());
    for (std::size_t k = 0; k < rms.size(); ++k) EXPECT_DOUBLE_EQ(rms[k], expected[k]);
    // A single frequency gives no spacing to integrate with.
    EXPECT_THROW(integrate_noise(std::vector<double>{0.0}, std::vector<double>{1.0}),
                 std::invalid_argument);
    EXPECT_THROW(integrate_noise(f, std::vector<double>{1.0, 2.0}), std::invalid_argument);
}

TEST(Welch, VerticalRangeRule) {
    // Frequencies 0, 0.5 MHz, 1 MHz, 1.5 MHz: with fmax 2 MHz the range stops before 1 MHz.
    const std::vector<double> f{0.0, 5e5, 1e6, 1.5e6};
    // Only bins above zero frequency and below fmax / 2 count. Their smallest positive value is
    // rounded down to a power of ten and their largest up: 3e-3 alone gives 1e-3 to 1e-2. A value
    // that is already a power of ten stays put, so 1.0 alone gives equal ends. With no positive
    // value in range there is no result.
    struct Case {
        std::vector<double> psd;
        double fmax;
        std::optional<std::pair<double, double>> expected;
    };
    const Case cases[] = {
        {{1e9, 3e-3, 1e-9, 1e-9}, 2e6, std::pair{1e-3, 1e-2}},   // DC and 1 MHz left out
        {{1e9, 3e-3, 4e1, 1e-9}, 2.1e6, std::pair{1e-3, 1e2}},   // 1 MHz now inside
        {{1e9, 2e-5, 0.0, 1e-9}, 3.1e6, std::pair{1e-9, 1e-4}},  // zero skipped on a log axis
        {{1e9, 0.0, 0.0, 0.0}, 4e6, std::nullopt},
        {{1e9, 1.0, 1.0, 1.0}, 1.5e6, std::pair{1.0, 1.0}},
        {{1e9, 1.0, 1.0, 1.0}, 1e6, std::nullopt},  // the second bin is already at fmax / 2
    };
    for (const Case& c : cases) {
        const auto range = psd_vertical_range(f, c.psd, c.fmax);
        // Has to stop on a mismatch, because the block below reads c.expected whenever range holds
        // a value.
        ASSERT_EQ(range.has_value(), c.expected.has_value()) << c.fmax;
        if (range) {
            EXPECT_DOUBLE_EQ(range->first, c.expected->first) << c.fmax;
            EXPECT_DOUBLE_EQ(range->second, c.expected->second) << c.fmax;
        }
    }
}

}  // namespace
}  // namespace tessaline
