// The maximum-likelihood capture rate above a dead time: exact values on small cases, the
// refusals, and a seeded simulation of its bias and interval coverage (the table of
// docs/capture-rate.md is this test's output).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "core/numerics/CaptureRate.h"

namespace tessaline {
namespace {

TEST(CaptureRateMle, EstimatedAndGivenDeadTime) {
    // Delays 1, 2 and 4 s (a zero delay dropped). Estimated dead time 1 s: n = 3, sum 4.
    const std::vector<double> times{0, 1, 3, 3, 7};
    const auto est = capture_rate_mle(times);
    ASSERT_TRUE(est.ok()) << est.error();
    EXPECT_TRUE(est->dead_time_estimated);
    EXPECT_DOUBLE_EQ(est->dead_time_s, 1.0);
    EXPECT_DOUBLE_EQ(est->rate_hz, 3.0 / 4.0);
    EXPECT_EQ(est->delays_used, 3);
    EXPECT_EQ(est->delays_left_out, 0);
    // 2 r S ~ chi-square(4): quantiles 0.484419 and 11.1433.
    EXPECT_NEAR(est->lower_hz, 0.4844186 / 8.0, 1e-6);
    EXPECT_NEAR(est->upper_hz, 11.143287 / 8.0, 1e-6);

    // Given 1.5 s: the delay of 1 s is left out; n = 2, sum 0.5 + 2.5, chi-square(4) too.
    const auto given = capture_rate_mle(times, 1.5);
    ASSERT_TRUE(given.ok()) << given.error();
    EXPECT_FALSE(given->dead_time_estimated);
    EXPECT_DOUBLE_EQ(given->rate_hz, 2.0 / 3.0);
    EXPECT_EQ(given->delays_used, 2);
    EXPECT_EQ(given->delays_left_out, 1);
    EXPECT_NEAR(given->upper_hz, 11.143287 / 6.0, 1e-6);

    // No dead time: the plain exponential MLE, 1 / mean delay, with chi-square(6).
    const auto none = capture_rate_mle(times, 0.0);
    ASSERT_TRUE(none.ok());
    EXPECT_DOUBLE_EQ(none->rate_hz, 3.0 / 7.0);
    EXPECT_NEAR(none->lower_hz, 1.2373442 / 14.0, 1e-6);

    EXPECT_EQ(capture_rate_mle_legend("Full Dataset", *est),
              "Full Dataset ML: 0.75 Hz (95 %: 0.0606\u20131.39), dead time 1e+03 ms (estimated)");
    EXPECT_EQ(capture_rate_mle_legend("s", *given),
              "s ML: 0.667 Hz (95 %: 0.0807\u20131.86), dead time 1.5e+03 ms");
}

// Events of 0.5, 0.5, 1 and 2 s starting at 0, 1, 3 and 7: gaps after each event 0.5, 1.5
// and 3, so the dead time is 0.5 s after each event and the rate 3 / (0 + 1 + 2.5).
TEST(CaptureRateMle, DelaysCountFromThePreviousEventsEnd) {
    const std::vector<double> times{0, 1, 3, 7}, durations{0.5, 0.5, 1.0, 2.0};
    const auto mle = capture_rate_mle(times, std::nullopt, durations);
    ASSERT_TRUE(mle.ok()) << mle.error();
    EXPECT_TRUE(mle->after_event_end);
    EXPECT_DOUBLE_EQ(mle->dead_time_s, 0.5);
    EXPECT_DOUBLE_EQ(mle->rate_hz, 3.0 / 3.5);
    EXPECT_EQ(mle->curve_dead_times_s, (std::vector<double>{1.0, 1.0, 1.5}));
    EXPECT_NE(capture_rate_mle_legend("s", *mle).find("dead time 500 ms after each event"),
              std::string::npos);
    // A given dead time counts start to start, whatever the durations.
    const auto given = capture_rate_mle(times, 1.0, durations);
    ASSERT_TRUE(given.ok());
    EXPECT_FALSE(given->after_event_end);
    EXPECT_DOUBLE_EQ(given->rate_hz, 3.0 / 4.0);
    // An event starting inside the previous one is left out.
    const auto overlap = capture_rate_mle(std::vector<double>{0, 1, 3, 7}, std::nullopt,
                                          std::vector<double>{1.5, 0.5, 1.0, 0.0});
    ASSERT_TRUE(overlap.ok()) << overlap.error();
    EXPECT_EQ(overlap->delays_left_out, 1);
    EXPECT_EQ(overlap->delays_used, 2);
    // Durations must match the start times and be real lengths of time.
    EXPECT_FALSE(capture_rate_mle(times, std::nullopt, std::vector<double>{1.0}).ok());
    EXPECT_FALSE(
        capture_rate_mle(times, std::nullopt, std::vector<double>{0.5, -1.0, 0.5, 0.5}).ok());
    // The curve averages the shifted densities over those dead times.
    const std::vector<double> u{0.2};
    EXPECT_NEAR(capture_rate_mle_curve(u, *mle, 0.1)[0],
                (2.0 * shifted_log_exp_pdf(0.2, mle->rate_hz, 1.0, 0.3) +
                 shifted_log_exp_pdf(0.2, mle->rate_hz, 1.5, 0.3)) /
                    3.0,
                1e-12);
    // Sorting start times with their durations; one without a length drops them all.
    const EventTimes sorted = sorted_event_times({{3.0, 0.1}, {1.0, 0.2}});
    EXPECT_EQ(sorted.start_s, (std::vector<double>{1.0, 3.0}));
    EXPECT_EQ(sorted.duration_s, (std::vector<double>{0.2, 0.1}));
    EXPECT_TRUE(sorted_event_times({{3.0, NAN}, {1.0, 0.2}}).duration_s.empty());
}

TEST(CaptureRateMle, RefusesWhatGivesNoRate) {
    struct Case {
        const char* name;
        std::vector<double> times;
        std::optional<double> dead_time;
    };
    const Case cases[] = {
        {"no times", {}, std::nullopt},
        {"one delay, dead time estimated", {0, 1}, std::nullopt},
        {"equal times", {2, 2, 2}, 0.0},
        {"unsorted", {0, 2, 1}, std::nullopt},
        {"not finite", {0, NAN, 2}, std::nullopt},
        {"negative dead time", {0, 1, 3}, -0.1},
        {"dead time not finite", {0, 1, 3}, INFINITY},
        {"every delay below the dead time", {0, 1, 3}, 5.0},
        {"every delay equals the dead time", {0, 1, 2, 3}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto mle = capture_rate_mle(c.times, c.dead_time);
        EXPECT_FALSE(mle.ok()) << c.name << " gave " << mle->rate_hz;
    }
    // One delay is enough when the dead time is given.
    EXPECT_TRUE(capture_rate_mle(std::vector<double>{0, 1}, 0.0).ok());
}

TEST(CaptureRateMle, ModelCurveStartsAtTheDeadTime) {
    EXPECT_EQ(shifted_log_exp_pdf(std::log10(0.5), 2.0, 1.0, 10.0), 0.0);
    // u = 0 (t = 1 s), r = 2, t0 = 0.5: 10 * 2 e^-1 * ln 10.
    EXPECT_DOUBLE_EQ(shifted_log_exp_pdf(0.0, 2.0, 0.5, 10.0),
                     10.0 * 2.0 * std::exp(-1.0) * std::log(10.0));
    // Without dead time it is the histogram fit's model with A = amplitude * rate.
    EXPECT_DOUBLE_EQ(shifted_log_exp_pdf(-0.3, 4.0, 0.0, 5.0), log_exp_pdf(-0.3, 4.0, 20.0));
}

struct Coverage {
    double bias_estimated = 0.0, bias_given = 0.0;  // mean estimate / true rate - 1
    int covered_estimated = 0, covered_given = 0;
};

// `runs` simulated recordings of `events` events at 100 captures/s, delays t0 + Exp(r): the
// bias of the estimate and how often its 95 % interval holds the true rate, with the dead time
// estimated and given.
Coverage simulate(int events, double dead_time, int runs, std::mt19937_64& rng) {
    constexpr double RATE = 100.0;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Coverage c;
    std::vector<double> times(static_cast<std::size_t>(events));
    for (int run = 0; run < runs; ++run) {
        double t = 0.0;
        for (double& time : times) {
            time = t;
            t += dead_time - std::log1p(-uniform(rng)) / RATE;
        }
        const auto est = capture_rate_mle(times);
        const auto given = capture_rate_mle(times, dead_time);
        EXPECT_TRUE(est.ok() && given.ok());
        if (!est.ok() || !given.ok()) return c;
        c.bias_estimated += est->rate_hz / RATE / runs;
        c.bias_given += given->rate_hz / RATE / runs;
        c.covered_estimated += est->lower_hz <= RATE && RATE <= est->upper_hz;
        c.covered_given += given->lower_hz <= RATE && RATE <= given->upper_hz;
    }
    c.bias_estimated -= 1.0;
    c.bias_given -= 1.0;
    return c;
}

// 100 recordings per case, as docs/capture-rate.md tabulates them. 100 runs measure a
// coverage of 95 % only to +-2.2 % (binomial), so each case must stay inside the band an exact
// interval keeps with 99.9 % probability (88-100), the 1,200 intervals together inside 93-97 %,
// and 1,000 runs of the short recordings, where the band is +-2.9 sd, inside 93-97 % each.
// Seeded, so the figures are the same on every run.
TEST(CaptureRateMle, SimulatedBiasAndCoverage) {
    std::mt19937_64 rng(20270102);
    std::printf("| events | dead time | t0 | runs | mean estimate / true - 1 | coverage |\n");
    std::printf("|---:|---:|---|---:|---:|---:|\n");
    const auto row = [](int events, double dead_time, const char* t0, int runs, double bias,
                        int covered) {
        std::printf("| %d | %g ms | %s | %d | %+.4f | %.1f %% |\n", events, dead_time * 1e3, t0,
                    runs, bias, 100.0 * covered / runs);
    };
    int pooled = 0, intervals = 0;
    for (const int events : {100, 1000, 100000}) {
        for (const double dead_time : {0.0, 0.002}) {
            SCOPED_TRACE(::testing::Message() << events << " events, dead time " << dead_time);
            const Coverage c = simulate(events, dead_time, 100, rng);
            row(events, dead_time, "estimated", 100, c.bias_estimated, c.covered_estimated);
            row(events, dead_time, "given", 100, c.bias_given, c.covered_given);
            if (events == 100000) {
                EXPECT_LT(std::abs(c.bias_estimated), 0.01);
                EXPECT_LT(std::abs(c.bias_given), 0.01);
            }
            for (const int covered : {c.covered_estimated, c.covered_given}) {
                EXPECT_GE(covered, 88);
                pooled += covered;
                intervals += 100;
            }
        }
    }
    EXPECT_GE(pooled, 93 * intervals / 100);
    EXPECT_LE(pooled, 97 * intervals / 100);
    for (const int events : {100, 1000}) {
        for (const double dead_time : {0.0, 0.002}) {
            SCOPED_TRACE(::testing::Message() << events << " events, dead time " << dead_time);
            const Coverage c = simulate(events, dead_time, 1000, rng);
            row(events, dead_time, "estimated", 1000, c.bias_estimated, c.covered_estimated);
            row(events, dead_time, "given", 1000, c.bias_given, c.covered_given);
            for (const int covered : {c.covered_estimated, c.covered_given}) {
                EXPECT_GE(covered, 930);
                EXPECT_LE(covered, 970);
            }
        }
    }
}

// Events of 0.2 to 1.5 ms, then at least 0.4 ms of open pore before the next capture at 100/s:
// the shortest start-to-start delay understates the dead time after long events and biases
// the rate low; counted from each event's end, the delays follow the model again.
TEST(CaptureRateMle, VaryingEventLengthsAreTakenOutOfTheDelays) {
    std::mt19937_64 rng(20270103);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    double start_to_start = 0.0, after_end = 0.0;
    int covered = 0;
    constexpr int RUNS = 100;
    std::vector<double> times(100000), durations(100000);
    for (int run = 0; run < RUNS; ++run) {
        double t = 0.0;
        for (std::size_t i = 0; i < times.size(); ++i) {
            times[i] = t;
            durations[i] = 0.0002 + 0.0013 * uniform(rng);
            t += durations[i] + 0.0004 - std::log1p(-uniform(rng)) / 100.0;
        }
        const auto plain = capture_rate_mle(times);
        const auto ended = capture_rate_mle(times, std::nullopt, durations);
        ASSERT_TRUE(plain.ok() && ended.ok());
        start_to_start += plain->rate_hz / 100.0 / RUNS;
        after_end += ended->rate_hz / 100.0 / RUNS;
        covered += ended->lower_hz <= 100.0 && 100.0 <= ended->upper_hz;
    }
    std::printf(
        "varying lengths, 100000 events: start to start %+.4f, after each end %+.4f, "
        "coverage %d %%\n",
        start_to_start - 1.0, after_end - 1.0, covered);
    EXPECT_LT(start_to_start - 1.0, -0.05);
    EXPECT_LT(std::abs(after_end - 1.0), 0.01);
    EXPECT_GE(covered, 88);
}

}  // namespace
}  // namespace tessaline
