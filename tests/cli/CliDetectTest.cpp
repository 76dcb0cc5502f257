// tessaline-cli detect end to end: concurrent runs from one runtime folder, exit codes, paths the
// library's files cannot carry, refused settings, the settings listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "core/common/Csv.h"
#include "core/common/TempDir.h"

namespace tessaline::testing {
namespace {

namespace fs = std::filesystem;

// A short simulated binary recording in dir, with its decoder preset dir/binary_decoder.ini.
std::vector<std::string> simulate(const fs::path& dir, const std::string& format, int seed) {
    const CliResult made =
        run_cli({"simulate",   "--out",      dir.string(), "--format",      format,
                 "--seconds",  "0.6",        "--rate-hz",  "250000",        "--events-per-s",
                 "40",         "--noise-pA", "3",          "--baseline-pA", "120",
                 "--depth-pA", "40",         "60",         "--dwell-us",    "200",
                 "800",        "--files",    "2",          "--seed",        std::to_string(seed)});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".bin") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> detect_args(const fs::path& recording, const fs::path& output,
                                     const std::vector<std::string>& files) {
    std::vector<std::string> args{"detect",
                                  "--output",
                                  output.string(),
                                  "--type",
                                  "binary",
                                  "--decoder",
                                  (recording / "binary_decoder.ini").string()};
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

// summary.txt without its timing lines, which differ from run to run.
std::string summary_without_timings(const fs::path& folder) {
    std::string kept;
    for (const auto& line : CliResult{0, read_file_text(folder / "summary.txt"), ""}.out_lines()) {
        if (line.rfind("processing_time_s", 0) == 0 || line.rfind("samples_per_s", 0) == 0 ||
            line.rfind("raw_megabytes_per_s", 0) == 0) {
            continue;
        }
        kept += line + "\n";
    }
    return kept;
}

TEST(CliDetect, ConcurrentRunsFromOneStageEqualRunsOneAfterTheOther) {
    TempDir root;
    // Different layouts, so a run that read the other's decoder or settings would show it.
    const auto a_files = simulate(root.path() / "a", "f64", 11);
    const auto b_files = simulate(root.path() / "b", "i16", 12);
    ASSERT_EQ(a_files.size(), 2u);
    ASSERT_EQ(b_files.size(), 2u);

    const auto seq_a = run_cli(detect_args(root.path() / "a", root.path() / "seq_a", a_files));
    ASSERT_EQ(seq_a.exit_code, 0) << seq_a.err;
    const auto seq_b = run_cli(detect_args(root.path() / "b", root.path() / "seq_b", b_files));
    ASSERT_EQ(seq_b.exit_code, 0) << seq_b.err;

    for (int round = 0; round < 2; ++round) {
        const auto out_a = root.path() / ("par_a" + std::to_string(round));
        const auto out_b = root.path() / ("par_b" + std::to_string(round));
        auto first = std::async(std::launch::async, [&] {
            return run_cli(detect_args(root.path() / "a", out_a, a_files));
        });
        auto second = std::async(std::launch::async, [&] {
            return run_cli(detect_args(root.path() / "b", out_b, b_files));
        });
        const CliResult par_a = first.get();
        const CliResult par_b = second.get();
        ASSERT_EQ(par_a.exit_code, 0) << par_a.err;
        ASSERT_EQ(par_b.exit_code, 0) << par_b.err;
        for (const char* file : {"events.csv", "rate.csv", "baseline.csv"}) {
            EXPECT_EQ(read_file_text(out_a / file), read_file_text(root.path() / "seq_a" / file))
                << file;
            EXPECT_EQ(read_file_text(out_b / file), read_file_text(root.path() / "seq_b" / file))
                << file;
        }
        EXPECT_EQ(summary_without_timings(out_a), summary_without_timings(root.path() / "seq_a"));
        EXPECT_EQ(summary_without_timings(out_b), summary_without_timings(root.path() / "seq_b"));
    }
    EXPECT_NE(read_file_text(root.path() / "seq_a" / "events.csv"),
              read_file_text(root.path() / "seq_b" / "events.csv"));
}

TEST(CliDetect, HelpListsTheExitCodes) {
    const CliResult help = run_cli({"detect", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* text : {"Exit codes:", "  2   bad input", "  11  ",
                             "  14  the library could not read", "--list-settings"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
}

TEST(CliDetect, ListSettingsGivesKeyUnitDefaultAndMeaning) {
    const CliResult listed = run_cli({"detect", "--list-settings"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const auto lines = listed.out_lines();
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(lines[0], "key,unit,default,meaning");
    // 250000 samples at the default file's 250 kHz, in the microseconds --set takes.
    EXPECT_EQ(lines.back().rfind("event_maxpoints,us,1000000,", 0), 0u) << lines.back();
    EXPECT_EQ(lines[13].rfind("data_poles,\"2, 4, 6, or 8\",4,", 0), 0u) << lines[13];
}

// A library failure keeps its own code apart from the command line's bad input, prints its reason
// on stderr and leaves no summary.txt, not even an older one.
TEST(CliDetect, LibraryFailureExitsWithItsOwnCodeAndLeavesNoSummary) {
    TempDir root;
    const auto files = simulate(root.path() / "rec", "i16", 5);
    std::string decoder = read_file_text(root.path() / "rec" / "binary_decoder.ini");
    const auto at = decoder.find("header_bytes = 0");
    ASSERT_NE(at, std::string::npos);
    decoder.replace(at, 16, "header_bytes = 99999999");
    write_file_text(root.path() / "rec" / "binary_decoder.ini", decoder);
    const auto out = root.path() / "out";
    fs::create_directories(out);
    write_file_text(out / "summary.txt", "threshold=6.0\n");

    const CliResult failed = run_cli(detect_args(root.path() / "rec", out, files));
    EXPECT_EQ(failed.exit_code, 14) << failed.err;
    EXPECT_NE(failed.err.find("shorter than its header"), std::string::npos) << failed.err;
    EXPECT_FALSE(fs::exists(out / "summary.txt"));
    EXPECT_NE(read_file_text(out / "detection_log.txt").find("shorter than its header"),
              std::string::npos);
}

// Events of 2 to 4 samples get the short-event fit; --recording-filter reaches the library,
// whose fit then rises as a 4-pole Bessel of -3 dB at 50 kHz (10-90 % in about 0.34 / fc =
// 6.8 us) instead of the half-sample RC rise that stands for no filter (2.2 x 2 us).
TEST(CliDetect, RecordingFilterShapesTheShortEventFit) {
    TempDir root;
    const CliResult made = run_cli({"simulate",
                                    "--out",
                                    (root.path() / "rec").string(),
                                    "--format",
                                    "f64",
                                    "--seconds",
                                    "0.5",
                                    "--rate-hz",
                                    "250000",
                                    "--events-per-s",
                                    "100",
                                    "--noise-pA",
                                    "2",
                                    "--baseline-pA",
                                    "120",
                                    "--depth-pA",
                                    "60",
                                    "60",
                                    "--dwell-us",
                                    "8",
                                    "16",
                                    "--seed",
                                    "3"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(root.path() / "rec"))
        if (entry.path().extension() == ".bin") files.push_back(entry.path().string());
    for (const double filter : {0.0, 50000.0}) {
        SCOPED_TRACE(filter);
        const auto out = root.path() / ("out" + std::to_string(static_cast<int>(filter)));
        auto args = detect_args(root.path() / "rec", out, files);
        if (filter > 0.0) {
            args.push_back("--recording-filter");
            args.push_back("50000");
        }
        const CliResult run = run_cli(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const auto table = read_csv_file(out / "events.csv");
        ASSERT_TRUE(table) << table.error();
        const Column& rise = table->column("short_fit_rise_us");
        const Column& depth = table->column("short_fit_depth_pA");
        int fitted = 0;
        for (std::size_t row = 0; row < table->row_count(); ++row) {
            if (!(depth.as_double(row) > 0.0)) continue;
            ++fitted;
            EXPECT_NEAR(rise.as_double(row), filter > 0.0 ? 6.8 : 4.4, 0.8);
        }
        EXPECT_GT(fitted, 10);
    }
}

TEST(CliDetect, RefusedInputExitsTwoAndWritesNothing) {
    TempDir root;
    const auto files = simulate(root.path() / "rec", "i16", 6);
    const auto renamed = root.path() / "rec" / "line\nbreak.bin";
    fs::copy_file(files[0], renamed);
    const struct {
        const char* name;
        std::vector<std::string> extra;
        std::string output;
        std::vector<std::string> files;
        const char* says;
    } cases[] = {
        {"newline in output",
         {},
         (root.path() / "out\n[IO Settings]").string(),
         files,
         "line break"},
        {"newline in a recording path",
         {},
         (root.path() / "out").string(),
         {renamed.string()},
         "line break"},
        {"event length overflowing",
         {"--set", "event_maxpoints=1e20"},
         (root.path() / "out").string(),
         files,
         "Maximum Event Length"},
        {"Bessel order above 10",
         {"--set", "use_data_filter=1", "--set", "data_poles=12"},
         (root.path() / "out").string(),
         files,
         "Data Filter Order must be 1 to 10"},
        {"absurd data cutoff",
         {"--set", "use_data_filter=1", "--set", "data_cutoff=1e-300"},
         (root.path() / "out").string(),
         files,
         "Data Filter Cutoff Frequency"},
        {"negative recording filter",
         {"--recording-filter", "-5"},
         (root.path() / "out").string(),
         files,
         "--recording-filter"},
        {"recording filter order above 10",
         {"--recording-filter", "50000", "--recording-filter-poles", "12"},
         (root.path() / "out").string(),
         files,
         "--recording-filter-poles"},
        {"absurd event cutoff",
         {"--set", "use_event_filter=1", "--set", "event_cutoff=1e-5"},
         (root.path() / "out").string(),
         files,
         "Event Filter Cutoff Frequency"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"detect",
                                      "--output",
                                      c.output,
                                      "--type",
                                      "binary",
                                      "--decoder",
                                      (root.path() / "rec" / "binary_decoder.ini").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), c.files.begin(), c.files.end());
        const CliResult refused = run_cli(args);
        EXPECT_EQ(refused.exit_code, 2);
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(root.path() / "out"));
        EXPECT_FALSE(fs::exists(root.path() / "out\n[IO Settings]"));
    }
}

}  // namespace
}  // namespace tessaline::testing
