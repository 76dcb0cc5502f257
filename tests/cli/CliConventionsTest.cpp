// What a script relies on from every subcommand: results alone on stdout and everything else on
// stderr (none of it with --quiet), --header and --json forms that name their values, "-" for
// standard input, one value per --set, exit codes in every help, messages free of internal names.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "core/common/TempDir.h"

namespace tessaline::testing {
namespace {

namespace fs = std::filesystem;

const std::string CLI = std::string(TESSALINE_STAGE_DIR) + "/bin/tessaline-cli";

// Runs a shell command line; its exit code.
int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string in_quotes(const fs::path& path) {
    // Appended rather than joined with operator+, which GCC 12 warns about falsely (-Wrestrict).
    std::string quoted = "'";
    quoted.append(path.string()).append("'");
    return quoted;
}

// Python's json module reads text (and the check holds for it); false when it refuses.
bool python_reads_json(const TempDir& dir, const std::string& text, const std::string& check) {
    write_file_text(dir.path() / "doc.json", text);
    return shell("python3 -c 'import json,sys; d=json.load(sys.stdin); assert " + check + "' < " +
                 in_quotes(dir.path() / "doc.json")) == 0;
}

// A short simulated binary recording: its files and decoder.
struct Recording {
    std::vector<std::string> files;
    fs::path decoder;
};

Recording simulate(const fs::path& dir) {
    const CliResult made =
        run_cli({"simulate", "--out", dir.string(), "--format", "i16", "--seconds", "0.4",
                 "--rate-hz", "250000", "--events-per-s", "30", "--files", "1", "--seed", "9"});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    Recording r;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".bin") r.files.push_back(entry.path().string());
    r.decoder = dir / "binary_decoder.ini";
    return r;
}

std::vector<std::string> window_args(const char* command, const Recording& r,
                                     std::vector<std::string> extra = {}) {
    std::vector<std::string> args{command,   "--type", "binary", "--decoder", r.decoder.string(),
                                  "--start", "0.1",    "--end",  "0.15"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), r.files.begin(), r.files.end());
    return args;
}

TEST(CliConventions, JsonFormsParseWithPythonAndHeadersNameTheColumns) {
    TempDir dir;
    const Recording r = simulate(dir.path() / "rec");
    const struct {
        std::vector<std::string> bare, header, json;
        const char* header_row;
        const char* check;
    } cases[] = {
        {{"capture-rate", small_analysis_dir().string()},
         {"capture-rate", small_analysis_dir().string(), "--header"},
         {"capture-rate", small_analysis_dir().string(), "--json"},
         "rate_hz,halfwidth_hz,amplitude,nbins",
         "d[\"histogram_fit\"][\"rate_hz\"] > 0 and d[\"histogram_fit\"][\"bins\"] == 6 and "
         "d[\"maximum_likelihood\"][\"delays_used\"] == 4"},
        {window_args("baseline", r), window_args("baseline", r, {"--header"}),
         window_args("baseline", r, {"--json"}), "mean_pA,stdev_pA",
         "abs(d[\"mean_pA\"]) > 0 and d[\"stdev_pA\"] > 0"},
        {window_args("psd", r), window_args("psd", r, {"--header"}),
         window_args("psd", r, {"--json"}), "frequency_hz,psd_pA2_per_hz,cumulative_rms_pA",
         "len(d[\"frequency_hz\"]) == len(d[\"psd_pA2_per_hz\"]) > 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bare.front());
        const CliResult bare = run_cli(c.bare), header = run_cli(c.header), json = run_cli(c.json);
        ASSERT_EQ(bare.exit_code, 0) << bare.err;
        ASSERT_EQ(header.exit_code, 0) << header.err;
        ASSERT_EQ(json.exit_code, 0) << json.err;
        // The header form is the bare form under a row of names.
        EXPECT_EQ(header.out, std::string(c.header_row) + "\n" + bare.out);
        EXPECT_TRUE(python_reads_json(dir, json.out, c.check)) << json.out.substr(0, 400);
    }
}

// Tables as JSON arrays of row objects, the same rows as the CSV; SQL from standard input.
TEST(CliConventions, TablesAsJsonAndSqlFromStandardInput) {
    TempDir dir;
    const std::string analysis = small_analysis_dir().string();
    const CliResult csv = run_cli({"query", analysis, "SELECT id, duration_us FROM events"});
    const CliResult json =
        run_cli({"query", analysis, "SELECT id, duration_us FROM events", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const auto rows = nlohmann::json::parse(json.out);
    const auto lines = csv.out_lines();
    ASSERT_EQ(rows.size() + 1, lines.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto fields = split_fields(lines[i + 1]);
        EXPECT_EQ(rows[i].at("id").get<long long>(), std::stoll(fields[0]));
        EXPECT_DOUBLE_EQ(rows[i].at("duration_us").get<double>(), std::stod(fields[1]));
    }
    const struct {
        std::vector<std::string> args;
        const char* check;
    } cases[] = {
        {{"columns", analysis, "duration_us", "--json"}, "len(d) == 5 and \"duration_us\" in d[0]"},
        {{"cluster", analysis, "--feature", "duration_us", "--k", "2", "--seed", "1", "--json"},
         "len(d) == 5 and [r[\"id\"] for r in d] == list(range(5))"},
        {{"cluster", analysis, "--sublevels", "--feature", "level_current_pA", "--k", "2", "--seed",
          "1", "--json"},
         "len(d) == 7 and all(r[\"level\"] > 0 for r in d)"},
    };
    for (const auto& c : cases) {
        const CliResult result = run_cli(c.args);
        ASSERT_EQ(result.exit_code, 0) << c.args.front() << ": " << result.err;
        EXPECT_TRUE(python_reads_json(dir, result.out, c.check)) << result.out.substr(0, 400);
    }

    write_file_text(dir.path() / "q.sql", "SELECT COUNT(*) AS n FROM sublevels");
    const fs::path out = dir.path() / "out.txt";
    ASSERT_EQ(shell(in_quotes(fs::path(CLI)) + " query " + in_quotes(analysis) + " - < " +
                    in_quotes(dir.path() / "q.sql") + " > " + in_quotes(out)),
              0);
    EXPECT_EQ(read_file_text(out),
              run_cli({"query", analysis, "SELECT COUNT(*) AS n FROM sublevels"}).out);
}

// trace --header adds the time of each sample: the reader's first sample is the one at
// trunc(start * rate), then one per 1/rate.
TEST(CliConventions, TraceHeaderFormCarriesEachSamplesTime) {
    TempDir dir;
    const Recording r = simulate(dir.path() / "rec");
    const CliResult bare = run_cli(window_args("trace", r));
    const CliResult header = run_cli(window_args("trace", r, {"--header"}));
    const CliResult json = run_cli(window_args("trace", r, {"--json"}));
    ASSERT_EQ(bare.exit_code, 0) << bare.err;
    ASSERT_EQ(header.exit_code, 0) << header.err;
    const auto values = bare.out_lines();
    const auto rows = header.out_lines();
    ASSERT_EQ(rows.size(), values.size() + 1);
    EXPECT_EQ(rows[0], "time_s,current_pA");
    for (std::size_t k = 0; k < values.size(); ++k) {
        const auto fields = split_fields(rows[k + 1]);
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_NEAR(std::stod(fields[0]), (25000.0 + static_cast<double>(k)) / 250000.0, 1e-12);
        EXPECT_EQ(fields[1], values[k]);
    }
    EXPECT_TRUE(python_reads_json(
        dir, json.out,
        "len(d[\"time_s\"]) == len(d[\"current_pA\"]) == " + std::to_string(values.size())));
}

TEST(CliConventions, CaptureRateReadsTheEventsTableFromStandardInput) {
    TempDir dir;
    const fs::path out = dir.path() / "out.txt";
    ASSERT_EQ(shell(in_quotes(fs::path(CLI)) + " capture-rate - < " +
                    in_quotes(small_analysis_dir() / "events.csv") + " > " + in_quotes(out)),
              0);
    EXPECT_EQ(read_file_text(out), run_cli({"capture-rate", small_analysis_dir().string()}).out);
}

// detect: the analysis folder on stdout and nothing else; notes on stderr (and progress lines on
// a run longer than a second), none of them with --quiet; "--output -" and a setting left without
// its --set are refused, nothing made.
TEST(CliConventions, DetectKeepsStdoutForItsResult) {
    TempDir dir;
    const Recording r = simulate(dir.path() / "rec");
    const auto detect = [&](std::vector<std::string> front, const fs::path& out,
                            std::vector<std::string> files) {
        std::vector<std::string> args = std::move(front);
        for (const char* a : {"detect", "--type", "binary"}) args.emplace_back(a);
        args.insert(args.end(), {"--decoder", r.decoder.string(), "--output", out.string()});
        args.insert(args.end(), files.begin(), files.end());
        return args;
    };
    const CliResult run = run_cli(detect({}, dir.path() / "a", r.files));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "analysis=" + (dir.path() / "a").string() + "\n");
    EXPECT_NE(run.err.find("note: Attempting to run CUSUSM analysis"), std::string::npos)
        << run.err;
    const CliResult quiet = run_cli(detect({"--quiet"}, dir.path() / "b", r.files));
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");

    const fs::path work = dir.path() / "work";
    fs::create_directories(work);
    const CliResult dash = run_cli(detect({}, "-", r.files), work);
    EXPECT_EQ(dash.exit_code, 2);
    EXPECT_NE(dash.err.find("--output - is not possible"), std::string::npos) << dash.err;
    EXPECT_TRUE(list_tree(work).empty());

    std::vector<std::string> two_sets = detect({}, dir.path() / "c", {});
    two_sets.insert(two_sets.end(), {"--set", "threshold=5", "hysteresis=6"});
    two_sets.insert(two_sets.end(), r.files.begin(), r.files.end());
    const CliResult sets = run_cli(two_sets, work);
    EXPECT_EQ(sets.exit_code, 2);
    EXPECT_NE(sets.err.find("hysteresis=6 is not a file; give each setting its own --set"),
              std::string::npos)
        << sets.err;
    EXPECT_FALSE(fs::exists(dir.path() / "c"));
}

// --quiet, given before the subcommand, reaches every front: notes of simulate and report (run
// as its own program) are left out, the results stay.
TEST(CliConventions, QuietLeavesResultsAndErrorsOnly) {
    TempDir dir;
    const CliResult sim = run_cli(
        {"--quiet", "simulate", "--out", (dir.path() / "rec").string(), "--seconds", "0.1"});
    EXPECT_EQ(sim.exit_code, 0) << sim.err;
    EXPECT_EQ(sim.err, "");
    EXPECT_NE(sim.out.find("truth.csv"), std::string::npos);
    const std::vector<std::string> report{"report", small_analysis_dir().string(), "--out",
                                          (dir.path() / "report").string()};
    if (fs::exists(fs::path(TESSALINE_STAGE_DIR) / "bin/tessaline-report")) {
        const CliResult noted = run_cli(report);
        EXPECT_NE(noted.err.find("note: "), std::string::npos) << noted.err;
        std::vector<std::string> quiet{"--quiet"};
        quiet.insert(quiet.end(), report.begin(), report.end());
        const CliResult silent = run_cli(quiet);
        EXPECT_EQ(silent.exit_code, 0) << silent.err;
        EXPECT_EQ(silent.err, "");
        EXPECT_NE(silent.out.find("report="), std::string::npos);
    }
}

TEST(CliConventions, EveryHelpNamesTheExitCodes) {
    const CliResult main_help = run_cli({"--help"});
    ASSERT_EQ(main_help.exit_code, 0);
    EXPECT_NE(main_help.out.find("Exit codes:"), std::string::npos);
    std::vector<std::string> subcommands;
    bool listing = false;
    for (const auto& line : main_help.out_lines()) {
        if (line == "Subcommands:")
            listing = true;
        else if (listing && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ')
            subcommands.push_back(line.substr(2, line.find(' ', 2) - 2));
        else if (listing && line.empty())
            listing = false;
    }
    EXPECT_GE(subcommands.size(), 13u);
    for (const auto& sub : subcommands) {
        // A build without the GUI libraries has no report program to ask.
        if (sub == "report" && !fs::exists(fs::path(TESSALINE_STAGE_DIR) / "bin/tessaline-report"))
            continue;
        const CliResult help = run_cli({sub, "--help"});
        EXPECT_EQ(help.exit_code, 0) << sub;
        EXPECT_NE(help.out.find("Exit codes:"), std::string::npos) << sub;
        EXPECT_NE(help.out.find("  2   bad input"), std::string::npos) << sub;
    }
    for (const char* sub : {"filter", "baseline"}) {
        EXPECT_NE(run_cli({sub, "--help"}).out.find("  3   "), std::string::npos) << sub;
    }
    const CliResult query = run_cli({"query", "--help"});
    EXPECT_NE(query.out.find("events, sublevels and crossings"), std::string::npos);
}

TEST(CliConventions, RefusalsSayTheRuleAndLogLinesHaveNoInternalNames) {
    const CliResult negative = run_cli({"simulate", "--out", "x", "--seconds", "-1"});
    EXPECT_EQ(negative.exit_code, 2);
    EXPECT_NE(negative.err.find("--seconds: must be a number greater than 0, not -1"),
              std::string::npos)
        << negative.err;
    EXPECT_LT(negative.err.size(), 200u) << negative.err;

    const std::vector<std::string> cluster{
        "cluster", small_analysis_dir().string(), "--feature", "duration_us", "--k", "2", "--seed",
        "3"};
    const CliResult plain = run_cli(cluster);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    std::vector<std::string> chatty{"--log-level", "info"};
    chatty.insert(chatty.end(), cluster.begin(), cluster.end());
    const CliResult logged = run_cli(chatty);
    ASSERT_EQ(logged.exit_code, 0) << logged.err;
    EXPECT_NE(logged.err.find("subset 'Full Dataset' holds 5 events"), std::string::npos)
        << logged.err;
    EXPECT_EQ(logged.err.find(" > "), std::string::npos) << logged.err;
    EXPECT_EQ(logged.out, plain.out);
}

}  // namespace
}  // namespace tessaline::testing
