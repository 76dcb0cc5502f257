// Detection on in-memory traces with known events: recall, precision, levels, baselines, both
// polarities and directions, chunk invariance and the reject types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "DetectionFixtures.h"
#include "cusum/DetectionPipeline.h"
#include "cusum/LibraryConfig.h"

namespace tessaline::cusum {
namespace {

using namespace testing;

// One sample lasts 4 microseconds at this rate, the factor used where times in the output are
// compared with sample counts.
constexpr double FS = 250000.0;

// Runs a detection on a trace in memory and returns the folder with its output files. Settings are
// taken by value, so the output folder added here doesn't reach the caller's copy, which may be
// reused for the next run. They pass through the text form and its parser, as a configuration file
// would. The name picks the scratch folder, so runs whose results are compared with each other
// need different names.
std::filesystem::path run_memory(const std::string& name, Settings settings, const Trace& trace,
                                 int threads = 0) {
    const auto dir = scratch_dir(name);
    settings["output_folder"] = (dir / "out").string();
    const LibraryConfig config = parse_library_config(config_text(settings));
    MemorySource source(trace.samples);
    std::string log;
    run_detection(config, source, 8, log, threads);
    return dir / "out";
}

// The name serves both as part of the output folder and as the test's name, so it has to be unique
// and made of letters, digits and underscores.
struct PolarityCase {
    const char* name;
    double baseline_pA;
    bool enhancement;
};

class Polarity : public ::testing::TestWithParam<PolarityCase> {};

// One trace per combination of baseline sign and event direction, with events of three levels
// each. Recall and precision are checked first, then the fitted levels, then the baseline blocks.
// The bounds allow for noise: an event may be missed or split now and then, but the average over
// all events has to be right.
TEST_P(Polarity, FindsEventsLevelsAndBaselines) {
    const auto& c = GetParam();
    TraceShape shape;
    shape.baseline_pA = c.baseline_pA;
    shape.enhancement = c.enhancement;
    shape.first = 990;  // every tenth event straddles a chunk edge of 20000 samples
    shape.levels = 3;
    shape.depth_pA = 45.0;
    shape.event_len = 300;
    const Trace trace = make_trace(shape);
    auto settings = default_settings("", FS);
    settings["readlength"] = "20000";
    // The direction must agree with the generated trace, or the detector would look for events on
    // the wrong side of the baseline.
    settings["event_direction"] = c.enhancement ? "1" : "0";
    const auto out = run_memory(std::string("polarity_") + c.name, settings, trace);

    const auto rows = read_csv(out / "events.csv");
    const MatchStats m = match_events(rows, trace.events, FS, 3.0);
    EXPECT_GE(m.recall, 0.99) << m.matched << "/" << m.truth;
    EXPECT_GE(m.precision, 0.99) << m.matched << "/" << m.accepted;

    // Levels: count and bias over all matched events.
    int right_count = 0;
    double error_sum = 0.0;
    int error_n = 0;
    for (const auto& row : rows) {
        const auto levels = split_list(row.at("level_current_pA"));
        // The three lists of a row run in parallel, one entry per level, so a shared index is
        // valid in all of them. A wrong length stops the test before anything is indexed.
        ASSERT_EQ(levels.size(), static_cast<std::size_t>(std::stoi(row.at("n_levels"))));
        EXPECT_EQ(split_list(row.at("blockages_pA")).size(), levels.size());
        EXPECT_EQ(split_list(row.at("stdev_pA")).size(), levels.size());
        // A complete fit has five levels: baseline, the three of the event, baseline. Rows with
        // another count are left out of the bias, and the check after the loop keeps them to about
        // 5 percent of the events.
        if (levels.size() != 5) continue;
        ++right_count;
        const double start = std::stod(row.at("start_time_s")) * FS;
        for (const auto& ev : trace.events) {
            // A row is paired with the true event that starts within 3 samples of it, the start
            // time being turned back into samples first.
            if (std::abs(static_cast<double>(ev.start) - start) > 3) continue;
            for (std::size_t j = 0; j < 3; ++j) {
                // Level 0 is the padding before the event, so true level j is compared with fitted
                // level j + 1.
                error_sum += levels[j + 1] - ev.levels_pA[j];
                ++error_n;
            }
            // Padding of 20 samples: the mean has sigma 2/sqrt(20) pA.
            EXPECT_NEAR(levels.front(), c.baseline_pA, 2.0);
            // Blockages are positive in the event direction.
            EXPECT_GT(split_list(row.at("blockages_pA"))[1], 10.0);
        }
    }
    EXPECT_GE(right_count, static_cast<int>(0.95 * trace.events.size()));
    ASSERT_GT(error_n, 0);
    // The errors are summed with their signs. Random ones cancel out, so what remains is a
    // systematic shift, which must stay below a tenth of the noise.
    EXPECT_LT(std::abs(error_sum / error_n), 0.1 * shape.noise_pA);

    for (const auto& row : read_csv(out / "baseline.csv")) {
        EXPECT_NEAR(std::stod(row.at("baseline_pA")), c.baseline_pA, 0.05 * shape.noise_pA);
        EXPECT_NEAR(std::stod(row.at("stdev_pA")) / shape.noise_pA, 1.0, 0.03);
    }
    const std::string summary = read_file(out / "summary.txt");
    // The summary has to repeat the threshold in use. For type 7 only the key is looked for, since
    // its count isn't what this test is about.
    EXPECT_NE(summary.find("threshold=5.0\n"), std::string::npos);
    EXPECT_NE(summary.find("events_type_7="), std::string::npos);
}

// The last argument replaces the numbered test names with those of the cases, so a failure report
// shows the polarity at once.
INSTANTIATE_TEST_SUITE_P(Detection, Polarity,
                         ::testing::Values(PolarityCase{"positive_blockage", 100.0, false},
                                           PolarityCase{"negative_blockage", -100.0, false},
                                           PolarityCase{"positive_enhancement", 100.0, true},
                                           PolarityCase{"negative_enhancement", -100.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A manual baseline and deviation take away the estimate that is made per chunk, so nothing in the
// events should depend on where chunks end. The whole comparison is made without filters and again
// with both the data and the event filter on, because a filter also needs samples from beyond a
// chunk's edge.
TEST(Detection, OutputsDoNotDependOnChunkSizeOrThreadsWithAManualBaseline) {
    TraceShape shape;
    shape.first = 990;
    shape.n = 1200000;  // several filter tiles
    const Trace trace = make_trace(shape);
    for (const bool filtered : {false, true}) {
        auto settings = default_settings("", FS);
        settings["manual_baseline_override"] = "1";
        settings["manual_baseline"] = "100";
        settings["manual_baseline_std"] = "2";
        if (filtered) {
            settings["use_data_filter"] = "1";
            settings["data_cutoff"] = "40000";
            settings["data_poles"] = "4";
            settings["use_event_filter"] = "1";
            settings["event_cutoff"] = "30000";
        }
        std::vector<std::filesystem::path> outs;
        const struct {
            const char* chunk;
            int threads;
        } runs[] = {{"16384", 1}, {"20000", 2}, {"77777", 3}, {"300000", 1}, {"300000", 4}};
        // The first run, with small chunks and one thread, is the reference. 20000 and 300000
        // divide the trace evenly, while 16384 and 77777 leave a shorter last chunk. The two runs
        // at 300000 differ only in threads, which separates a threading difference from a chunking
        // one.
        for (const auto& r : runs) {
            settings["readlength"] = r.chunk;
            outs.push_back(run_memory(std::string("chunks_") + r.chunk + "_" +
                                          std::to_string(r.threads) + (filtered ? "_f" : ""),
                                      settings, trace, r.threads));
        }
        const auto reference = read_file(outs[0] / "events.csv");
        // Guards against comparing files that are equal because they are empty, and makes sure
        // that event 42, compared below, exists.
        EXPECT_GT(read_csv(outs[0] / "events.csv").size(), 90u);
        for (std::size_t k = 1; k < outs.size(); ++k) {
            EXPECT_EQ(read_file(outs[k] / "events.csv"), reference)
                << k << " filtered=" << filtered;
            EXPECT_EQ(read_file(outs[k] / "rate.csv"), read_file(outs[0] / "rate.csv"));
            EXPECT_EQ(read_file(outs[k] / "events" / "event_00042.csv"),
                      read_file(outs[0] / "events" / "event_00042.csv"));
        }
    }
}

// With automatic baselines the blocks follow the chunks, so only the thread count may vary: every
// output file, baseline.csv and all trace files included, stays byte for byte the same.
TEST(Detection, AutomaticBaselineOutputsDoNotDependOnThreads) {
    TraceShape shape;
    shape.first = 990;
    shape.n = 1200000;
    const Trace trace = make_trace(shape);
    for (const bool filtered : {false, true}) {
        auto settings = default_settings("", FS);
        // Splits the trace into 12 chunks, enough to give several threads work at once. The value
        // stays the same for every run, as the automatic baseline depends on it.
        settings["readlength"] = "100000";
        if (filtered) {
            settings["use_data_filter"] = "1";
            settings["data_cutoff"] = "40000";
            settings["data_poles"] = "8";
        }
        std::vector<std::filesystem::path> outs;
        for (const int threads : {1, 2, 4}) {
            outs.push_back(
                run_memory("auto_threads_" + std::to_string(threads) + (filtered ? "_f" : ""),
                           settings, trace, threads));
        }
        const auto events = read_csv(outs[0] / "events.csv");
        // The number of rows also sets how many trace files are compared, so a run without events
        // must not get past this point.
        ASSERT_GT(events.size(), 90u);
        for (std::size_t k = 1; k < outs.size(); ++k) {
            for (const char* name : {"events.csv", "rate.csv", "baseline.csv"}) {
                EXPECT_EQ(read_file(outs[k] / name), read_file(outs[0] / name)) << name << " " << k;
            }
            for (std::size_t id = 0; id < events.size(); ++id) {
                char file[32];
                std::snprintf(file, sizeof file, "event_%05zu.csv", id);
                // Stops at the first file that differs, since one fault in the order of events
                // would otherwise be reported for every file after it.
                ASSERT_EQ(read_file(outs[k] / "events" / file),
                          read_file(outs[0] / "events" / file))
                    << file << " " << k << " filtered=" << filtered;
            }
        }
    }
}

// The idle scan skips groups of samples that a map marks as free of start crossings; crossings
// on every side of a group's edges, at a chunk's first and last samples and in its short last
// group must all be found where they are, in both directions of the comparison.
TEST(Detection, StartCrossingsAtTheEdgesOfTheScanGroups) {
    constexpr std::int64_t CHUNK = 20001;  // 312 groups of 64 and a short one of 33
    const std::int64_t offsets[] = {0, 319, 640, 705, 1087, 5000, 19967};
    const std::int64_t late_offsets[] = {300, 19968, 19999};  // in the next chunk
    std::vector<std::int64_t> starts;
    for (const std::int64_t o : offsets) starts.push_back(CHUNK + o);
    for (const std::int64_t o : late_offsets) starts.push_back(2 * CHUNK + o);
    const PolarityCase cases[] = {{"blockage", 100.0, false},
                                  {"negative_blockage", -100.0, false},
                                  {"enhancement", 100.0, true}};
    for (const auto& c : cases) {
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0.0, 2.0);
        std::vector<double> samples(static_cast<std::size_t>(4 * CHUNK));
        for (double& x : samples) x = c.baseline_pA + noise(rng);
        // Toward zero for blockages, away from it for enhancements.
        const double step = (c.enhancement ? 40.0 : -40.0) * (c.baseline_pA > 0 ? 1.0 : -1.0);
        for (const std::int64_t s : starts)
            for (std::int64_t k = 0; k < 6; ++k) samples[static_cast<std::size_t>(s + k)] += step;
        auto settings = default_settings("", FS);
        settings["readlength"] = std::to_string(CHUNK);
        settings["event_direction"] = c.enhancement ? "1" : "0";
        settings["manual_baseline_override"] = "1";
        settings["manual_baseline"] = std::to_string(c.baseline_pA);
        settings["manual_baseline_std"] = "2";
        const auto out =
            run_memory(std::string("scan_groups_") + c.name, settings, Trace{samples, {}}, 2);
        const auto rows = read_csv(out / "rate.csv");
        ASSERT_EQ(rows.size(), starts.size()) << c.name;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const double at = std::stod(rows[k].at("start_time_s")) * FS;
            EXPECT_NEAR(at, static_cast<double>(starts[k]), 1.0) << c.name << " " << k;
        }
    }
}

TEST(Detection, RejectTypes) {
    const struct {
        const char* name;
        std::int64_t event_len, first;
        const char* key;
        const char* value;
        int expected_type;
    } cases[] = {
        {"too_short", 2, 1000, "event_minpoints", "3", 2},
        {"too_long", 100, 1000, "event_maxpoints", "50", 3},
        {"step_fit", 40, 1000, "stepfit_samples", "60", 1},
        {"cusum", 100, 1000, "stepfit_samples", "0", 0},
    };
    for (const auto& c : cases) {
        TraceShape shape;
        shape.event_len = c.event_len;
        shape.first = c.first;
        shape.n = 60000;
        const Trace trace = make_trace(shape);
        auto settings = default_settings("", FS);
        settings[c.key] = c.value;
        settings["hysteresis"] = "2";  // ends at 3 sigma: crossings mark the true edges
        const auto rows =
            read_csv(run_memory(std::string("types_") + c.name, settings, trace) / "events.csv");
        // Rejected events keep their row, so the number of rows must equal the number of events in
        // the trace whatever the type.
        ASSERT_EQ(rows.size(), trace.events.size()) << c.name;
        int adj = 0;
        for (const auto& row : rows) {
            EXPECT_EQ(std::stoi(row.at("type")), c.expected_type) << c.name;
            const bool accepted = c.expected_type <= 1;
            // Types 0 and 1 count as accepted and are numbered from 0 without gaps; rejected rows
            // carry -1. The counter moves on only when the accepted branch is taken.
            EXPECT_EQ(std::stoi(row.at("adj_id")), accepted ? adj++ : -1) << c.name;
            // The level count is 3 for rejected events too: baseline, event, baseline.
            EXPECT_EQ(row.at("n_levels"), "3") << c.name;
        }
    }
}

TEST(Detection, EventsAtTheEdgesOfTheRangeAreIncomplete) {
    TraceShape shape;
    shape.first = 5;  // no room for the padding before the first event
    shape.n = 30000;
    Trace trace = make_trace(shape);
    // A last event that never ends before the recording does.
    for (std::size_t g = trace.samples.size() - 50; g < trace.samples.size(); ++g)
        trace.samples[g] -= 30.0;
    const auto out = run_memory("edges", default_settings("", FS), trace);
    const auto rows = read_csv(out / "events.csv");
    // With fewer than three rows, the second could be one of the incomplete events at the ends,
    // and the check of a normal event between them would mean nothing.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows.front().at("type"), "7");
    EXPECT_EQ(rows.back().at("type"), "7");
    EXPECT_EQ(rows[1].at("type"), "0");
    // Every event has its trace file with padding on both sides.
    const auto trace_rows = read_csv(out / "events" / "event_00001.csv");
    // The event is 100 samples long and has 20 samples of padding on each side, 140 rows in all.
    EXPECT_EQ(trace_rows.size(), static_cast<std::size_t>(100 + 2 * 20));
    // A negative first time shows that the leading padding is placed before the zero of the time
    // axis.
    EXPECT_LT(std::stod(trace_rows.front().at("time_us")), 0.0);
}

TEST(Detection, IntraCrossingsAreListedInPairs) {
    TraceShape shape;
    shape.levels = 3;
    shape.depth_pA = 45.0;
    shape.event_len = 300;
    shape.n = 40000;
    const Trace trace = make_trace(shape);
    auto settings = default_settings("", FS);
    // The value is in noise deviations, as the main threshold is. At 2 pA, 20 of them are 40 pA,
    // so the second level stays short of it and only the third one crosses.
    settings["intra_threshold"] = "20";  // between the second (30 pA) and third (45 pA) level
    settings["intra_hysteresis"] = "3";
    const auto out = run_memory("intra", settings, trace);
    const auto rows = read_csv(out / "events.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        // Only events with a complete level fit are held to the exact crossing count; other types
        // are passed over.
        if (row.at("type") != "0") continue;
        EXPECT_EQ(row.at("intra_crossings"), "1");
        const auto times = split_list(row.at("intra_crossing_times_us"));
        ASSERT_EQ(times.size(), 2u);
        // Three equal levels of a 300-sample event last 100 samples each. The pair therefore marks
        // the start of the third level at 800 microseconds and the end of the event at 1200, each
        // within 5 samples or 20 microseconds.
        EXPECT_NEAR(times[0], 200 * 4.0, 5 * 4.0);  // third level starts 200 samples in
        EXPECT_NEAR(times[1], 300 * 4.0, 5 * 4.0);
    }
    const auto rate = read_csv(out / "rate.csv");
    // The rate file has one row per event, in the order of the events file, so the same index
    // refers to the same event in both.
    ASSERT_EQ(rate.size(), rows.size());
    EXPECT_EQ(rate[0].at("intra_crossing_times_us"), rows[0].at("intra_crossing_times_us"));
}

}  // namespace
}  // namespace tessaline::cusum
