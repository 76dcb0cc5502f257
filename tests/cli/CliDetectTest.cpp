// tessaline-cli detect end to end: concurrent runs from one runtime folder, exit codes, paths the
// library's files cannot carry, refused settings, the settings listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "core/common/Csv.h"
#include "core/common/OutputFolder.h"
#include "core/common/TempDir.h"

namespace tessaline::testing {
namespace {

namespace fs = std::filesystem;

// A short simulated binary recording in dir, with its decoder preset dir/binary_decoder.ini.
std::vector<std::string> simulate(const fs::path& dir, const std::string& format, int seed) {
    // The run is fully described by these arguments, and only the format and the seed vary between
    // callers. At 250000 Hz, 0.6 s is 150000 samples, which keeps a test short but still leaves
    // room for events at 40 per second.
    const CliResult made =
        run_cli({"simulate",   "--out",      dir.string(), "--format",      format,
                 "--seconds",  "0.6",        "--rate-hz",  "250000",        "--events-per-s",
                 "40",         "--noise-pA", "3",          "--baseline-pA", "120",
                 "--depth-pA", "40",         "60",         "--dwell-us",    "200",
                 "800",        "--files",    "2",          "--seed",        std::to_string(seed)});
    // ASSERT_EQ needs a function returning void, so a failed run is only recorded here and the
    // function goes on. A caller that depends on the files has to check the returned list itself.
    EXPECT_EQ(made.exit_code, 0) << made.err;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // The decoder preset lies in the same folder and must not be passed to detect as a
        // recording.
        if (entry.path().extension() == ".bin") files.push_back(entry.path().string());
    }
    // directory_iterator gives no particular order. Sorting fixes the order in which the files
    // reach the command line, so repeated runs over one folder get the same arguments.
    std::sort(files.begin(), files.end());
    return files;
}

// The recording argument is the folder that holds the decoder preset, not a data file. The data
// files come separately and go last, after the options, as positional arguments.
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
    // The file's text is put in the place of a program's stdout so that out_lines() can split it.
    // The exit code 0 and the empty stderr are only fillers.
    for (const auto& line : CliResult{0, read_file_text(folder / "summary.txt"), ""}.out_lines()) {
        // rfind with start position 0 can match only at the beginning of the line, so this is a
        // prefix test. A line that merely mentions one of these keys further on is kept.
        if (line.rfind("processing_time_s", 0) == 0 || line.rfind("samples_per_s", 0) == 0 ||
            line.rfind("raw_megabytes_per_s", 0) == 0) {
            continue;
        }
        kept += line + "\n";
    }
    return kept;
}

// The two runs made one after the other serve as the reference. Each parallel pair must then
// reproduce them byte for byte, apart from the timing lines of the summary.
TEST(CliDetect, ConcurrentRunsFromOneStageEqualRunsOneAfterTheOther) {
    TempDir root;
    // Different layouts, so a run that read the other's decoder or settings would show it.
    const auto a_files = simulate(root.path() / "a", "f64", 11);
    const auto b_files = simulate(root.path() / "b", "i16", 12);
    // simulate does not stop the test when it fails, so the lists are checked before the runs that
    // need them.
    ASSERT_EQ(a_files.size(), 2u);
    ASSERT_EQ(b_files.size(), 2u);

    // These runs finish before any parallel run starts, so nothing else the test launched can
    // affect the reference output.
    const auto seq_a = run_cli(detect_args(root.path() / "a", root.path() / "seq_a", a_files));
    ASSERT_EQ(seq_a.exit_code, 0) << seq_a.err;
    const auto seq_b = run_cli(detect_args(root.path() / "b", root.path() / "seq_b", b_files));
    ASSERT_EQ(seq_b.exit_code, 0) << seq_b.err;

    // Each round writes to new folders, par_a0 and par_b0 and then par_a1 and par_b1, so a result
    // left by round 0 cannot pass for one of round 1.
    for (int round = 0; round < 2; ++round) {
        const auto out_a = root.path() / ("par_a" + std::to_string(round));
        const auto out_b = root.path() / ("par_b" + std::to_string(round));
        // launch::async is needed: with the default policy the call may be put off until get(),
        // and the two runs would then follow each other. Capturing by reference works because both
        // results are collected before out_a and out_b go out of scope.
        auto first = std::async(std::launch::async, [&] {
            return run_cli(detect_args(root.path() / "a", out_a, a_files));
        });
        auto second = std::async(std::launch::async, [&] {
            return run_cli(detect_args(root.path() / "b", out_b, b_files));
        });
        // Both results are fetched before the first ASSERT, which may leave the test, so the
        // output is compared only after both programs have ended.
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
    // If the two recordings gave equal events, a run that mixed up its input could still match its
    // reference. This check shows that the comparisons above can tell them apart.
    EXPECT_NE(read_file_text(root.path() / "seq_a" / "events.csv"),
              read_file_text(root.path() / "seq_b" / "events.csv"));
}

// From any working folder, with or without --config: the program finds its own files, and the
// run writes its output folder alone: nothing in the working folder, no settings or state of
// the user's (those are the app's).
TEST(CliDetect, RunsFromAnyFolderAndWritesOnlyItsOutput) {
    TempDir root;
    const auto files = simulate(root.path() / "rec", "i16", 7);
    const fs::path elsewhere = root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path config = root.path() / "settings.ini";
    fs::copy_file(
        fs::path(TESSALINE_STAGE_DIR) / "share/tessaline/configs/default_config_binary.ini",
        config);
    const std::vector<std::string> environment{
        "XDG_CONFIG_HOME=" + (root.path() / "xdg/config").string(),
        "XDG_STATE_HOME=" + (root.path() / "xdg/state").string()};
    const struct {
        const char* name;
        std::vector<std::string> extra;
    } cases[] = {
        {"shipped settings", {}},
        {"--config", {"--config", config.string()}},
    };
    for (const auto& c : cases) {
        const fs::path out = root.path() / "out" / c.name;
        auto args = detect_args(root.path() / "rec", out, files);
        args.insert(args.begin() + 1, c.extra.begin(), c.extra.end());
        const CliResult run = run_cli(args, elsewhere, environment);
        EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
        EXPECT_TRUE(fs::exists(out / "summary.txt")) << c.name;
        EXPECT_TRUE(list_tree(elsewhere).empty()) << c.name;
        EXPECT_FALSE(fs::exists(root.path() / "xdg")) << c.name;
    }
    const CliResult listed = run_cli({"detect", "--list-settings"}, elsewhere, environment);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_TRUE(list_tree(elsewhere).empty());
}

// provenance.json records how the folder was made: every setting --list-settings names, with
// its unit and the value the run used, the command line, the inputs with their sizes and
// checksums, times, versions and threads.
TEST(CliDetect, ProvenanceRecordsEverySettingInputAndTime) {
    TempDir root;
    const auto files = simulate(root.path() / "rec", "i16", 8);
    const fs::path out = root.path() / "out";
    auto args = detect_args(root.path() / "rec", out, files);
    args.insert(args.begin() + 1, {"--set", "cusum_delta=3.5"});
    const CliResult run = run_cli(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto p = nlohmann::json::parse(read_file_text(out / "provenance.json"));

    std::map<std::string, std::string> units;  // key -> unit, from --list-settings
    const auto listed = run_cli({"detect", "--list-settings"}).out_lines();
    for (std::size_t i = 1; i < listed.size(); ++i) {
        const auto fields = split_fields(listed[i]);
        units[fields[0]] = fields[1];
    }
    std::map<std::string, nlohmann::json> recorded;
    for (const auto& s : p.at("settings")) {
        recorded[s.at("key").get<std::string>()] = s;
    }
    for (const char* key :
         {"cusum_delta", "cusum_elasticity", "cusum_minstep", "subevent_minpoints", "padding_wait",
          "stepfit_samples", "event_minpoints", "event_maxpoints", "baseline_min", "baseline_max",
          "readlength", "manual_baseline_override", "manual_baseline", "manual_baseline_std",
          "attempt_recovery"}) {
        ASSERT_EQ(recorded.count(key), 1u) << key;
    }
    EXPECT_EQ(recorded.size(), units.size());
    for (const auto& [key, unit] : units) {
        if (unit.rfind('"', 0) == 0) continue;  // quoted in the listing, split here
        EXPECT_EQ(recorded[key].at("unit"), unit) << key;
    }
    EXPECT_EQ(recorded["cusum_delta"].at("value"), 3.5);
    EXPECT_NE(p.at("library_config").get<std::string>().find("cusum_delta=3.5"), std::string::npos);

    EXPECT_NE(p.at("invocation").get<std::string>().find("detect --set cusum_delta=3.5"),
              std::string::npos)
        << p.at("invocation");
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    EXPECT_TRUE(std::regex_match(p.at("started_utc").get<std::string>(), iso));
    EXPECT_TRUE(std::regex_match(p.at("finished_utc").get<std::string>(), iso));
    EXPECT_LE(p.at("started_utc").get<std::string>(), p.at("finished_utc").get<std::string>());
    ASSERT_EQ(p.at("inputs").size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& input = p.at("inputs")[i];
        EXPECT_EQ(input.at("path"), fs::absolute(files[i]).lexically_normal().generic_string());
        EXPECT_EQ(input.at("size_bytes"), fs::file_size(files[i]));
        EXPECT_TRUE(
            std::regex_match(input.at("sha256").get<std::string>(), std::regex("[0-9a-f]{64}")));
        EXPECT_TRUE(std::regex_match(input.at("modified_utc").get<std::string>(), iso));
    }
    EXPECT_NE(p.at("inputs")[0].at("sha256"), p.at("inputs")[1].at("sha256"));
    EXPECT_EQ(p.at("library_result"), 0);
    EXPECT_GE(p.at("host").at("cores").get<int>(), 1);
    EXPECT_GE(p.at("host").at("threads_used").get<int>(), 1);
    EXPECT_FALSE(p.at("program").at("version").get<std::string>().empty());
    EXPECT_TRUE(std::regex_match(p.at("libraries").at("libcusum").at("sha256").get<std::string>(),
                                 std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(p.at("decoder").at("data_type"), "i");
}

// A second run into a folder another run holds is refused before it writes anything; the
// folder keeps the first run's results.
TEST(CliDetect, ASecondRunIntoAFolderInUseIsRefused) {
    TempDir root;
    const auto files = simulate(root.path() / "rec", "i16", 7);
    const fs::path out = root.path() / "an";
    ASSERT_EQ(run_cli(detect_args(root.path() / "rec", out, files)).exit_code, 0);
    const std::string events = read_file_text(out / "events.csv");
    auto held = FolderLock::acquire(out);  // as a run in progress holds it
    ASSERT_TRUE(held) << held.error();
    const CliResult second = run_cli(detect_args(root.path() / "rec", out, files));
    EXPECT_EQ(second.exit_code, 2);
    EXPECT_NE(second.err.find("Output Folder In Use: " + folder_in_use_text(out)),
              std::string::npos)
        << second.err;
    EXPECT_EQ(read_file_text(out / "events.csv"), events);
    EXPECT_TRUE(fs::exists(out / "summary.txt"));
}

// With A/L -> B/sub: "A/L/../rec.bin" is B's recording and "--output A/L/../an" is B/an, as
// every other program opens them; A's recording of the same name and A/an are left alone.
TEST(CliDetect, ALinkInTheMiddleOfThePathsIsFollowedBeforeTheParentStep) {
    TempDir root;
    const auto [a, b] = make_linked_folders(root.path());
    const auto a_files = simulate(a, "i16", 8);
    const auto b_files = simulate(b, "f64", 9);
    std::vector<std::string> through;
    for (const auto& file : b_files)
        through.push_back((a / "L" / ".." / fs::path(file).filename()).string());
    ASSERT_EQ(fs::path(a_files.front()).filename(), fs::path(b_files.front()).filename());
    fs::create_directories(a / "an");
    write_file_text(a / "an" / "events.csv", "unrelated\n");

    const CliResult linked = run_cli(detect_args(a / "L" / "..", a / "L" / ".." / "an", through));
    ASSERT_EQ(linked.exit_code, 0) << linked.err;
    EXPECT_EQ(read_file_text(a / "an" / "events.csv"), "unrelated\n");
    const CliResult direct = run_cli(detect_args(b, root.path() / "direct", b_files));
    ASSERT_EQ(direct.exit_code, 0) << direct.err;
    EXPECT_EQ(read_file_text(b / "an" / "events.csv"),
              read_file_text(root.path() / "direct" / "events.csv"));
    EXPECT_NE(
        read_file_text(b / "an" / "detection_log.txt")
            .find("input: " + (fs::canonical(b) / fs::path(b_files.front()).filename()).string()),
        std::string::npos);
}

TEST(CliDetect, HelpListsTheExitCodes) {
    const CliResult help = run_cli({"detect", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    // The spaces are part of the expected text: they tie 2, 11 and 14 to their rows in the table,
    // where a bare number could match anywhere in the help.
    for (const char* text : {"Exit codes:", "  2   bad input", "  11  ",
                             "  14  the library could not read", "--list-settings"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
}

TEST(CliDetect, ListSettingsGivesKeyUnitDefaultAndMeaning) {
    const CliResult listed = run_cli({"detect", "--list-settings"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const auto lines = listed.out_lines();
    ASSERT_EQ(lines.size(), 37u);
    EXPECT_EQ(lines[0], "key,unit,default,meaning");
    // 250000 samples at the default file's 250 kHz, in the microseconds --set takes.
    EXPECT_EQ(lines.back().rfind("event_maxpoints,us,1000000,", 0), 0u) << lines.back();
    EXPECT_EQ(lines[17].rfind("data_poles,\"2, 4, 6, or 8\",4,", 0), 0u) << lines[17];
    EXPECT_EQ(lines[14].rfind("recording_filter_hz,\"Hz (-3 dB), 0 - not known\",0,", 0), 0u)
        << lines[14];
    EXPECT_EQ(lines[6].rfind("threads,0 - the cores this process may use,0,", 0), 0u) << lines[6];
}

// A library failure keeps its own code apart from the command line's bad input, prints its
// reason on stderr and leaves no summary.txt, not even an older one.
TEST(CliDetect, LibraryFailureExitsWithItsOwnCodeAndLeavesNoSummary) {
    TempDir root;
    const auto files = simulate(root.path() / "rec", "i16", 5);
    std::string decoder = read_file_text(root.path() / "rec" / "binary_decoder.ini");
    const auto at = decoder.find("header_bytes = 0");
    // Without this stop, a preset written differently would pass npos to replace, which throws
    // instead of giving a clear failure.
    ASSERT_NE(at, std::string::npos);
    // The 16 is the length of "header_bytes = 0", so the whole entry is replaced. The new header
    // is far longer than the recording, while the decoder file itself remains well formed.
    decoder.replace(at, 16, "header_bytes = 99999999");
    write_file_text(root.path() / "rec" / "binary_decoder.ini", decoder);
    const auto out = root.path() / "out";
    fs::create_directories(out);
    // An old summary is planted in the output folder, so its absence after the run proves that it
    // was removed and not just that none was written.
    write_file_text(out / "summary.txt", "threshold=6.0\n");

    const CliResult failed = run_cli(detect_args(root.path() / "rec", out, files));
    EXPECT_EQ(failed.exit_code, 14) << failed.err;
    EXPECT_NE(failed.err.find("shorter than its header"), std::string::npos) << failed.err;
    EXPECT_FALSE(fs::exists(out / "summary.txt"));
    // The reason has to be in the log as well as on stderr. The output folder is therefore not
    // empty after such a failure; only the summary must be gone.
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

// CLI11's own checks answered --seconds -1 with a range up to a 309-digit number.
TEST(CliSimulate, BadLengthsAreRefusedInAWordExitingTwo) {
    TempDir root;
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--seconds", "-1"}, "--seconds: must be a number greater than 0, not -1"},
        {{"--rate-hz", "0"}, "--rate-hz: must be a number greater than 0, not 0"},
        {{"--noise-pA", "-2"}, "--noise-pA: must be a number of 0 or more, not -2"},
        {{"--seconds", "inf"}, "--seconds: must be a number greater than 0, not inf"},
        {{"--seconds", "1e300"}, "simulate: 1e+300 s at 250000 Hz is 2.5e+305 samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args{"simulate", "--out", (root.path() / "out").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult result = run_cli(args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_LT(result.err.size(), 300u) << result.err;
        EXPECT_FALSE(fs::exists(root.path() / "out"));
    }
}

}  // namespace
}  // namespace tessaline::testing
