// Events close together: a return to baseline at least as long as the shortest event
// separates two events, on synthetic pairs 50-300 us apart and on a real recording.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>

#include "DetectionFixtures.h"

namespace tessaline::cusum {
namespace {

using namespace testing;

constexpr double FS = 500000.0;

struct Pairs {
    std::vector<double> samples;
    std::vector<std::int64_t> starts;  // true starts, both events of each pair
};

// Pairs of 30 us blockades 88 pA deep on 136 pA, `spacing` apart start to start, 3 ms between
// pairs; a one-pole 100 kHz low-pass, then white noise of 5 pA.
Pairs make_pairs(double spacing_us, int pairs, unsigned seed) {
    const std::int64_t dwell = 15;
    const auto spacing = static_cast<std::int64_t>(std::llround(spacing_us * 1e-6 * FS));
    const std::int64_t period = 1500;
    Pairs out;
    std::vector<double> clean(static_cast<std::size_t>(period * (pairs + 1)), 136.0);
    for (int k = 0; k < pairs; ++k) {
        for (const std::int64_t start : {period * k + 700, period * k + 700 + spacing}) {
            out.starts.push_back(start);
            for (std::int64_t i = start; i < start + dwell; ++i)
                clean[static_cast<std::size_t>(i)] = 136.0 - 88.0;
        }
    }
    const double alpha = std::exp(-2.0 * std::numbers::pi * 100000.0 / FS);
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 5.0);
    double y = clean.front();
    for (double x : clean) {
        y = alpha * y + (1.0 - alpha) * x;
        out.samples.push_back(y + noise(rng));
    }
    return out;
}

TEST(CloseEvents, PairsFiftyToThreeHundredMicrosecondsApartAreTwoEvents) {
    std::printf(
        "| spacing (us) | true events | accepted | matched | merged | depth error (pA) |\n");
    for (const double spacing : {50.0, 100.0, 150.0, 200.0, 300.0}) {
        SCOPED_TRACE(::testing::Message() << spacing << " us apart");
        const Pairs pairs = make_pairs(spacing, 40, static_cast<unsigned>(spacing));
        const MemoryRun run = run_in_memory("close_" + std::to_string(static_cast<int>(spacing)),
                                            settings_500khz(), pairs.samples);
        const auto rows = read_csv(run.out / "events.csv");
        int accepted = 0, merged = 0, matched = 0;
        double worst_depth = 0.0;
        for (const auto& row : rows) {
            merged += std::stoi(row.at("count")) > 1;
            const int type = std::stoi(row.at("type"));
            if (type != 0 && type != 1) continue;
            ++accepted;
            const double start = std::stod(row.at("start_time_s")) * FS;
            for (const std::int64_t s : pairs.starts) {
                if (std::abs(start - static_cast<double>(s)) > 4.0) continue;
                ++matched;
                worst_depth =
                    std::max(worst_depth, std::abs(std::stod(row.at("max_blockage_pA")) - 88.0));
            }
        }
        std::printf("| %g | %zu | %d | %d | %d | %.1f |\n", spacing, pairs.starts.size(), accepted,
                    matched, merged, worst_depth);
        EXPECT_EQ(merged, 0);
        EXPECT_EQ(accepted, static_cast<int>(pairs.starts.size()));
        EXPECT_EQ(matched, static_cast<int>(pairs.starts.size()));
        EXPECT_LT(worst_depth, 12.0);
    }
}

// Shorter returns than the shortest event still merge into one event.
TEST(CloseEvents, ABriefReturnInsideAnEventMerges) {
    std::vector<double> samples(6000, 136.0);
    for (std::int64_t i = 2000; i < 2060; ++i) samples[static_cast<std::size_t>(i)] = 48.0;
    for (std::int64_t i = 2030; i < 2033; ++i) samples[static_cast<std::size_t>(i)] = 140.0;
    std::mt19937_64 rng(3);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (double& x : samples) x += noise(rng);
    const MemoryRun run = run_in_memory("close_brief", settings_500khz(), samples);
    const auto rows = read_csv(run.out / "events.csv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("count"), "2");
}

// The first 0.2 s of a real PEG28 recording (500 kHz, 100 kHz Bessel): the public analysis
// finds 75 events there, some 0.1-0.2 ms apart.
TEST(CloseEvents, RealRecordingSliceKeepsCloseEventsApart) {
    const std::filesystem::path file =
        std::filesystem::path(TESSALINE_REAL_DATA_DIR) / "binary" / "SingleChan-0001_1.bin";
    if (!std::filesystem::is_regular_file(file))
        GTEST_SKIP() << "the real recording " << file << " is absent";
    std::ifstream in(file, std::ios::binary);
    std::vector<double> samples(std::filesystem::file_size(file) / sizeof(double));
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(double)));
    ASSERT_TRUE(in) << file;
    // The shortest event 12 us as for the synthetic pairs, then 4 us as the short events
    // there need.
    for (const char* minpoints : {"6", "2"}) {
        auto settings = settings_500khz();
        settings["recording_filter_hz"] = "100000";  // the amplifier's 4-pole Bessel
        settings["event_minpoints"] = minpoints;
        const MemoryRun run =
            run_in_memory(std::string("close_real_") + minpoints, settings, samples);
        const auto rows = read_csv(run.out / "events.csv");
        int merged = 0, accepted = 0, too_short = 0;
        for (const auto& row : rows) {
            merged += std::stoi(row.at("count")) > 1;
            accepted += row.at("type") == "0" || row.at("type") == "1";
            too_short += row.at("type") == "2";
        }
        std::printf(
            "real slice, shortest event %s samples: %zu events, %d accepted, %d too short, "
            "%d merged\n",
            minpoints, rows.size(), accepted, too_short, merged);
        EXPECT_EQ(merged, 0);
        EXPECT_GE(rows.size(), 75u);
    }
}

}  // namespace
}  // namespace tessaline::cusum
