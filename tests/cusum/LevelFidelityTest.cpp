// Levels on simulated recordings shaped by the amplifier's rise time, the minimum length of
// every level, fitted widths against the minimum event length, and what the run says about
// dead baseline blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "DetectionFixtures.h"
#include "core/detection/RecordingSimulator.h"
#include "cusum/DetectionRun.h"
#include "cusum/LevelFit.h"
#include "cusum/LibraryConfig.h"

namespace tessaline::cusum {
namespace {

using namespace testing;

struct RiseCase {
    const char* name;
    double baseline_pA;
    bool data_filter;
};

class RiseTime : public ::testing::TestWithParam<RiseCase> {};

// 250 kHz, sigma 10 pA, an RC rise of 8 us (two samples), one or two levels 200 to 400 pA
// deep: the transitions into and out of a level must not become levels of their own.
TEST_P(RiseTime, LevelCountAndLevelsAreRight) {
    const auto& c = GetParam();
    constexpr double fs = 250000.0;
    const auto dir = scratch_dir(std::string("rise_") + c.name);
    SimulationParams p;
    p.format = SimulatedFormat::Float64;
    p.seconds = 6.0;
    p.rate_hz = fs;
    p.events_per_s = 250.0;
    p.baseline_pA = c.baseline_pA;
    p.noise_pA = 10.0;
    p.shaping_cutoff_hz = 1.0 / (2.0 * std::numbers::pi * 8e-6);
    p.min_levels = 1;
    p.max_levels = 2;
    p.depth_min_pA = 200.0;
    p.depth_max_pA = 400.0;
    p.min_step_pA = 150.0;
    p.dwell_min_us = 1000.0;
    p.dwell_max_us = 2000.0;
    p.min_gap_us = 1000.0;
    p.seed = 5;
    const auto sim = simulate_recording(p, dir / "raw");
    ASSERT_TRUE(sim.ok()) << sim.error();

    auto settings = default_settings("", fs);
    settings["subevent_minpoints"] = "5";
    settings["padding_wait"] = "50";
    settings["event_minpoints"] = "10";
    if (c.data_filter) {
        settings["use_data_filter"] = "1";
        settings["data_cutoff"] = "50000";
        settings["data_poles"] = "4";
    }
    std::vector<double> samples;
    {
        const std::string raw = read_file(sim->files.front());
        samples.resize(raw.size() / 8);
        std::copy_n(raw.data(), samples.size() * 8, reinterpret_cast<char*>(samples.data()));
    }
    const MemoryRun run =
        run_in_memory(std::string("rise_run_") + c.name, settings, std::move(samples));
    const auto rows = read_csv(run.out / "events.csv");
    double sigma = 0.0;
    {
        const auto blocks = read_csv(run.out / "baseline.csv");
        for (const auto& b : blocks)
            sigma += std::stod(b.at("stdev_pA")) / static_cast<double>(blocks.size());
    }
    const double tol = 8.0;  // samples: 3 rise times and a little
    int matched = 0, right = 0, borderlines = 0;
    std::vector<double> errors;
    std::vector<bool> used(sim->events.size(), false);
    for (const auto& row : rows) {
        const int type = std::stoi(row.at("type"));
        if (type != 0 && type != 1) continue;
        const double start = std::stod(row.at("start_time_s")) * fs;
        const double end = start + std::stod(row.at("duration_us")) * 1e-6 * fs;
        for (std::size_t i = 0; i < sim->events.size(); ++i) {
            const auto& ev = sim->events[i];
            if (used[i] || std::abs(start - static_cast<double>(ev.start_sample)) > tol ||
                std::abs(end - static_cast<double>(ev.end_sample)) > tol) {
                continue;
            }
            used[i] = true;
            ++matched;
            // Neighbouring levels closer than the minimum step (3 sigma of the working signal)
            // are one level; the simulator's minimum step between levels is a wish it may give
            // up on.
            std::vector<double> truth;
            bool borderline = false;
            for (const double l : ev.level_pA) {
                const double step = truth.empty() ? HUGE_VAL : std::abs(truth.back() - l);
                if (step >= 3.0 * sigma) truth.push_back(l);
                borderline = borderline || std::abs(step / (3.0 * sigma) - 1.0) < 0.1;
            }
            if (borderline) {  // either count is right
                ++borderlines;
                break;
            }
            const auto levels = split_list(row.at("level_current_pA"));
            if (levels.size() != truth.size() + 2) break;
            ++right;
            for (std::size_t j = 0; j < truth.size(); ++j)
                errors.push_back(std::abs(levels[j + 1] - truth[j]));
            break;
        }
    }
    ASSERT_GT(sim->events.size(), 500u);
    EXPECT_GE(matched, static_cast<int>(0.99 * sim->events.size()))
        << matched << "/" << sim->events.size();
    const int judged = matched - borderlines;
    EXPECT_GE(right, static_cast<int>(std::ceil(0.995 * judged))) << right << "/" << judged;
    ASSERT_FALSE(errors.empty());
    std::sort(errors.begin(), errors.end());
    const double p95 =
        errors[static_cast<std::size_t>(0.95 * static_cast<double>(errors.size() - 1))];
    EXPECT_LE(p95, 1.7) << "level error p95";
}

INSTANTIATE_TEST_SUITE_P(LevelFidelity, RiseTime,
                         ::testing::Values(RiseCase{"positive", 600.0, false},
                                           RiseCase{"negative", -600.0, false},
                                           RiseCase{"positive_filtered", 600.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LevelFidelity, EveryLevelHasTheMinimumLengthIncludingTheBaselineAfter) {
    // A two-sample blip at the very end of the segment must not become the baseline after.
    std::vector<double> v;
    for (int i = 0; i < 100; ++i) v.push_back(100.0 + (i % 2 ? 0.3 : -0.3));
    for (int i = 0; i < 200; ++i) v.push_back(60.0 + (i % 2 ? 0.3 : -0.3));
    for (int i = 0; i < 100; ++i) v.push_back(100.0 + (i % 2 ? 0.3 : -0.3));
    v.push_back(80.0);
    v.push_back(80.0);
    const auto n = static_cast<std::int64_t>(v.size());
    for (const std::int64_t min_points : {4, 10}) {
        const auto edges = cusum_edges(v.data(), n, 1.0, 1.0, min_points);
        for (std::size_t j = 0; j + 1 < edges.size(); ++j) {
            EXPECT_GE(edges[j + 1] - edges[j], min_points) << "level " << j;
        }
        ASSERT_EQ(edges.size(), 4u);
        EXPECT_NEAR(static_cast<double>(edges[2]), 300.0, 2.0);
    }
}

TEST(LevelFidelity, AFittedEventShorterThanTheMinimumIsTooShort) {
    // Two-sample events at 4.17 MHz: the end crossing trails the event by several samples, so
    // the crossings pass a 4-sample minimum while the fitted width does not.
    constexpr double fs = 4166666.0;
    TraceShape shape;
    shape.n = 200000;
    shape.event_len = 2;
    shape.spacing = 1000;
    const Trace trace = make_trace(shape);
    auto settings = default_settings("", fs);
    settings["event_minpoints"] = "4";
    settings["stepfit_samples"] = "100";
    settings["padding_wait"] = "20";
    const MemoryRun run = run_in_memory("fitted_too_short", settings, trace.samples);
    const auto rows = read_csv(run.out / "events.csv");
    ASSERT_GT(rows.size(), 150u);
    for (const auto& row : rows) {
        const int type = std::stoi(row.at("type"));
        if (type != 0 && type != 1) continue;
        EXPECT_GE(std::stod(row.at("duration_us")) * 1e-6 * fs, 4.0 - 1e-6) << row.at("id");
    }
    EXPECT_GE(run.summary.events_by_type[2],
              static_cast<std::int64_t>(0.8 * static_cast<double>(rows.size())));
}

TEST(LevelFidelity, TheLogNamesDeadBlocksRejectsAndTime) {
    // The baseline leaves the range halfway: the second half's blocks are dead.
    TraceShape shape;
    shape.n = 400000;
    Trace trace = make_trace(shape);
    for (std::size_t g = 200000; g < trace.samples.size(); ++g) trace.samples[g] += 1000.0;
    auto settings = default_settings("", 250000.0);
    settings["readlength"] = "50000";
    const MemoryRun run = run_in_memory("dead_blocks", settings, trace.samples);
    const RunSummary& summary = run.summary;
    const std::string& log = run.log;
    EXPECT_EQ(summary.dead_blocks, 4);
    EXPECT_EQ(summary.baseline_blocks, 8);
    EXPECT_EQ(summary.dead_samples, 200000);
    for (const char* time : {"0.8 s", "1.0 s", "1.2 s", "1.4 s"}) {
        EXPECT_NE(log.find(std::string("dead block at ") + time), std::string::npos) << time << "\n"
                                                                                     << log;
    }
    EXPECT_NE(log.find("too few samples within the baseline range"), std::string::npos) << log;
    EXPECT_NE(log.find("warning: 50% of the recording lies in dead blocks"), std::string::npos)
        << log;
    EXPECT_NE(log.find("events by type: 0="), std::string::npos) << log;
    EXPECT_NE(log.find("rejected:"), std::string::npos) << log;
    EXPECT_NE(log.find("time: "), std::string::npos) << log;
}

}  // namespace
}  // namespace tessaline::cusum
