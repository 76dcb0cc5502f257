#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

#include "core/numerics/CaptureRate.h"
#include "core/numerics/ReferenceData.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

TEST(CaptureRate, MatchesReferenceFits) {
    const auto lines = test::data_lines("capture_rate.txt");
    ASSERT_EQ(lines.size(), 15U);
    for (std::size_t i = 0; i < lines.size(); i += 5) {
        std::istringstream head(lines[i]);
        std::string word;
        std::int64_t bins = 0;
        head >> word >> bins;
        const auto times = test::numbers(lines[i + 1]);
        const auto expected = test::numbers(lines[i + 2]);
        const auto centres = test::numbers(lines[i + 3]);
        const auto counts = test::numbers(lines[i + 4]);
        SCOPED_TRACE(lines[i]);
        const auto fit =
            fit_capture_rate(times, bins == 0 ? std::nullopt : std::optional<std::int64_t>(bins));
        ASSERT_TRUE(fit.ok()) << fit.error();
        ASSERT_EQ(fit->bin_centres.size(), static_cast<std::size_t>(expected[0]));
        EXPECT_EQ(fit->counts, counts);
        for (std::size_t k = 0; k < centres.size(); ++k)
            EXPECT_NEAR(fit->bin_centres[k], centres[k], 1e-12);
        EXPECT_TRUE(test::near_relative(fit->rate_hz, expected[1], 1e-6));
        EXPECT_TRUE(test::near_relative(fit->halfwidth_hz, expected[2], 1e-6));
        EXPECT_TRUE(test::near_relative(fit->amplitude, expected[3], 1e-6));
    }
}

TEST(CaptureRate, EqualStartTimesGiveNoDelay) {
    // Delays 1 and 2 (the zero delay dropped): u = 0 and log10 2, two automatic bins.
    const auto fit = fit_capture_rate(std::vector<double>{0, 1, 1, 3});
    ASSERT_TRUE(fit.ok()) << fit.error();
    ASSERT_EQ(fit->bin_centres.size(), 2U);
    EXPECT_NEAR(fit->bin_centres[0], std::log10(2.0) / 4, 1e-15);
    EXPECT_NEAR(fit->bin_centres[1], 3 * std::log10(2.0) / 4, 1e-15);
    EXPECT_EQ(fit->counts, (std::vector<double>{1, 1}));
    // Two parameters on two bins: no degree of freedom left for a confidence interval.
    EXPECT_TRUE(std::isinf(fit->halfwidth_hz));
}

TEST(CaptureRate, GivenBinCountSpansTheLogDelays) {
    // Exponential delays (rate 5 Hz) taken at spread-out quantiles, so the fit has a rate.
    std::vector<double> times{0.0};
    double shortest = 1e300;
    double longest = 0.0;
    for (int i = 1; i < 400; ++i) {
        const double q = ((i * 37) % 399 + 0.5) / 399.0;
        const double delay = -std::log1p(-q) / 5.0;
        shortest = std::min(shortest, delay);
        longest = std::max(longest, delay);
        times.push_back(times.back() + delay);
    }
    const auto fit = fit_capture_rate(times, 20);
    ASSERT_TRUE(fit.ok()) << fit.error();
    ASSERT_EQ(fit->bin_centres.size(), 20U);
    const double lo = std::log10(shortest);
    const double hi = std::log10(longest);
    const double width = (hi - lo) / 20;
    EXPECT_NEAR(fit->bin_centres.front(), lo + width / 2, 1e-9);
    EXPECT_NEAR(fit->bin_centres.back(), hi - width / 2, 1e-9);
    double total = 0;
    for (double c : fit->counts) total += c;
    EXPECT_EQ(total, 399);
    EXPECT_NEAR(fit->rate_hz, 5.0, 0.5);
}

TEST(CaptureRate, RefusesWhatCannotBeFitted) {
    const std::vector<std::vector<double>> bad_times{
        {}, {5.0}, {2.0, 2.0, 2.0}, {3.0, 1.0, 2.0}, {0.0, NAN, 2.0}};
    for (const auto& t : bad_times) EXPECT_FALSE(fit_capture_rate(t).ok()) << t.size();
    const std::vector<double> fine{0, 0.1, 0.3, 0.35, 0.9, 1.0, 1.6};
    EXPECT_FALSE(fit_capture_rate(fine, 0).ok());
    EXPECT_TRUE(test::fails_with(fit_capture_rate(fine, -3),
                                 "The number of histogram bins must be a positive whole number"));
    EXPECT_FALSE(fit_capture_rate(fine, 1).ok());  // one bin cannot hold two parameters
    EXPECT_FALSE(fit_capture_rate(fine, std::int64_t{1} << 40).ok());
    // Refused before any bin is made: a hundred million bins once took minutes and 10 GB.
    const auto many = fit_capture_rate(fine, 100000000);
    ASSERT_FALSE(many.ok());
    EXPECT_EQ(many.error(), "The number of histogram bins must be at most 1000000, not 100000000");
}

// Fits that end without a capture rate must fail rather than hand back numbers: delays far
// from 1 s where the model started flat (the fit never moves off r = 1, A = 1), and delays
// spread evenly in time, whose log histogram rises like an exponential with a negative rate.
TEST(CaptureRate, FitsWithoutARateFail) {
    std::vector<double> evenly_spread{0.0};
    for (int i = 1; i <= 500; ++i) evenly_spread.push_back(evenly_spread.back() + 0.2 * i);
    struct Case {
        const char* name;
        std::vector<double> times;
        std::optional<std::int64_t> bins;
    };
    const Case cases[] = {
        {"one far-off delay", {0.0, 5000.0}, 4},
        {"far-off delays", {0.0, 3000.0, 7000.0, 9000.0, 15000.0}, 3},
        {"evenly spread delays", evenly_spread, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto fit = fit_capture_rate(c.times, c.bins);
        if (fit.ok()) {
            ADD_FAILURE() << c.name << ": passed off rate " << fit->rate_hz << " Hz, amplitude "
                          << fit->amplitude << " as a fit";
            continue;
        }
        EXPECT_NE(fit.error().find("failed"), std::string::npos) << c.name << ": " << fit.error();
    }
    // Delays of a real capture process, tens of seconds apart, still fit.
    std::vector<double> slow{0.0};
    for (int i = 1; i < 300; ++i)
        slow.push_back(slow.back() + 30.0 * (1.0 + (i * 37 % 101) / 50.0));
    const auto fit = fit_capture_rate(slow);
    ASSERT_TRUE(fit.ok()) << fit.error();
    EXPECT_GT(fit->rate_hz, 0.0);
}

TEST(CaptureRate, ModelAndLegend) {
    // f(u) = A exp(-r 10^u) 10^u ln 10; at u = 0, r = 2, A = 3: 3 e^-2 ln 10.
    EXPECT_DOUBLE_EQ(log_exp_pdf(0.0, 2.0, 3.0), 3.0 * std::exp(-2.0) * std::log(10.0));
    const auto many = log_exp_pdf(std::vector<double>{-1.0, 1.0}, 0.5, 2.0);
    EXPECT_DOUBLE_EQ(many[1], 2.0 * std::exp(-5.0) * 10.0 * std::log(10.0));
    EXPECT_EQ(capture_rate_legend("Full Dataset", 12.3456, 0.0789),
              "Full Dataset Fit: 12.3 \u00b1 0.08 Hz");
    EXPECT_EQ(capture_rate_legend("s", 0.00001234, 1234.0), "s Fit: 1.23e-05 \u00b1 1e+03 Hz");
    EXPECT_EQ(capture_rate_legend("s", 2.0, 0.5), "s Fit: 2 \u00b1 0.5 Hz");
}

}  // namespace
}  // namespace tessaline
