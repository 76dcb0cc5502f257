// Short events under a low-pass: pulses of 2-30 us at 500 kHz through a 4-pole Bessel of -3 dB
// at 100 kHz (causal, as the amplifier's), and what detection makes of them: how many are found,
// and their depth from the deepest level against the short-event fit's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "DetectionFixtures.h"
#include "cusum/BesselFilter.h"

namespace tessaline::cusum {
namespace {

using namespace testing;

constexpr double FS = 500000.0;
constexpr double BASELINE = 136.0;
constexpr double NOISE = 6.7;  // after the low-pass, as on the real PEG28 slice
constexpr std::int64_t PERIOD = 500;

void causal(const BesselFilter& filter, std::vector<double>& x) {
    for (const Biquad& b : filter.sections()) {
        double z1 = (b.b1 - b.a1) * x.front() + (b.b2 - b.a2) * x.front();
        double z2 = (b.b2 - b.a2) * x.front();
        z1 = z1 - z2 + z2;  // steady state for the first input
        for (double& u : x) {
            const double y = b.b0 * u + z1;
            z1 = b.b1 * u - b.a1 * y + z2;
            z2 = b.b2 * u - b.a2 * y;
            u = y;
        }
    }
}

// `count` pulses of `dwell` samples and `depth` pA, one every PERIOD samples, shaped by the
// amplifier's filter: made 16 times finer than the sampling so the digital Bessel stands for
// the analog one, then sampled.
std::vector<double> make_pulses(std::int64_t dwell, double depth, int count, unsigned seed) {
    constexpr int FINE = 16;
    const std::int64_t n = PERIOD * (count + 1);
    std::vector<double> clean(static_cast<std::size_t>(n * FINE), BASELINE);
    for (int k = 0; k < count; ++k)
        for (std::int64_t i = 0; i < dwell * FINE; ++i)
            clean[static_cast<std::size_t>(PERIOD * (k + 1) * FINE + i)] = BASELINE - depth;
    // The prototype's -3 dB point lies at 0.66038 of its design frequency (4 poles).
    const BesselFilter filter(4, 100000.0 / 0.66038, FS * FINE);
    causal(filter, clean);
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> noise(clean.size());
    for (double& x : noise) x = normal(rng);
    causal(filter, noise);
    std::vector<double> out(static_cast<std::size_t>(n));
    double ss = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) ss += noise[i * FINE] * noise[i * FINE];
    const double scale = NOISE / std::sqrt(ss / static_cast<double>(n));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = clean[i * FINE] + scale * noise[i * FINE];
    return out;
}

double quantile(std::vector<double> x, double p) {
    if (x.empty()) return NAN;
    std::sort(x.begin(), x.end());
    return x[static_cast<std::size_t>(std::llround(p * static_cast<double>(x.size() - 1)))];
}

TEST(ShortEvents, FittedDepthOfPulsesOfAFewSamples) {
    auto settings = settings_500khz();
    settings["event_minpoints"] = "1";
    settings["recording_filter_hz"] = "100000";
    settings["recording_filter_poles"] = "4";
    std::printf(
        "| dwell (us) | depth (pA) | found | max_blockage error median | short fit error median | "
        "short fit error p90 | fit dwell median (us) | |error| < 2 sd |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    constexpr int COUNT = 100;
    for (const double depth : {88.0, 50.0}) {
        for (const std::int64_t dwell : {1, 2, 3, 5, 10, 15}) {
            SCOPED_TRACE(::testing::Message() << dwell << " samples, " << depth << " pA");
            const auto samples =
                make_pulses(dwell, depth, COUNT, static_cast<unsigned>(dwell * 100 + depth));
            const MemoryRun run = run_in_memory(
                "short_" + std::to_string(dwell) + "_" + std::to_string(static_cast<int>(depth)),
                settings, samples);
            std::vector<double> old_error, new_error, fit_dwell;
            int found = 0, within = 0;
            for (const auto& row : read_csv(run.out / "events.csv")) {
                if (row.at("type") != "0" && row.at("type") != "1") continue;
                const double start = std::stod(row.at("start_time_s")) * FS;
                const double k = std::round(start / PERIOD);
                if (k < 1 || k > COUNT || std::abs(start - k * PERIOD) > 6) continue;
                ++found;
                old_error.push_back(std::stod(row.at("max_blockage_pA")) - depth);
                const double fitted = std::stod(row.at("short_fit_depth_pA"));
                if (fitted > 0.0) {
                    new_error.push_back(fitted - depth);
                    fit_dwell.push_back(std::stod(row.at("short_fit_dwell_us")));
                    within +=
                        std::abs(fitted - depth) < 2.0 * std::stod(row.at("short_fit_depth_sd_pA"));
                }
            }
            std::printf("| %g | %g | %d %% | %+.1f | %+.1f | %+.1f | %.1f | %.0f %% |\n",
                        static_cast<double>(dwell) * 2.0, depth, found * 100 / COUNT,
                        quantile(old_error, 0.5), quantile(new_error, 0.5),
                        quantile(new_error, 0.9), quantile(fit_dwell, 0.5),
                        new_error.empty() ? 0.0 : 100.0 * within / new_error.size());
            // Deep events of 4 us and longer: found, and their fitted depth near the truth
            // where the deepest level falls short of it.
            if (depth == 88.0 && dwell >= 2) {
                EXPECT_GE(found, 95);
                EXPECT_LT(std::abs(quantile(new_error, 0.5)), 5.0);
                EXPECT_GE(within, static_cast<int>(0.9 * static_cast<double>(new_error.size())));
                if (dwell <= 5) {
                    EXPECT_LT(std::abs(quantile(new_error, 0.5)),
                              std::abs(quantile(old_error, 0.5)) / 2.0);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tessaline::cusum
