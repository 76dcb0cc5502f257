// workflows/Snakefile: three small simulated recordings, one truncated on purpose, through
// detect -> report -> runs.csv with two jobs at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "core/common/Csv.h"
#include "core/common/TempDir.h"

namespace fs = std::filesystem;

namespace tessaline::testing {
namespace {

// The test data lies in tests/data, so going up two levels gives the source root that holds
// workflows/. A trailing slash in the macro would use up one of the two steps.
const fs::path SOURCE_DIR = fs::path(TESSALINE_TEST_DATA_DIR).parent_path().parent_path();

bool have_snakemake() {
    return std::system("command -v snakemake >/dev/null 2>&1") == 0;
}

// Paths of the temporary folder hold no quote.
std::string quoted(const fs::path& path) {
    // The paths go into a shell command line, where single quotes keep spaces and special
    // characters literal.
    std::string text(1, '\'');
    text += path.string();
    text += '\'';
    return text;
}

TEST(CliWorkflow, FailedRecordingIsReportedAndTheOthersFinish) {
    if (!have_snakemake()) GTEST_SKIP() << "snakemake is not installed (scripts/install-deps.sh)";
    TempDir dir;
    const fs::path data = dir.path() / "data";
    // Shaped like the demo, shorter and at 100 kHz; the default filter cutoffs are lowered below.
    const std::vector<std::string> shape{
        "--format", "f64",        "--seconds", "0.6", "--rate-hz",  "100000", "--events-per-s",
        "25",       "--depth-pA", "40",        "80",  "--dwell-us", "200",    "1000"};
    for (const std::string name : {"run_a", "run_b", "run_c"}) {
        std::vector<std::string> args{"simulate", "--out",  (dir.path() / name).string(), "--stem",
                                      name,       "--seed", std::to_string(name.back())};
        args.insert(args.end(), shape.begin(), shape.end());
        const CliResult made = run_cli(args);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        fs::create_directories(data);
        for (const auto& entry : fs::directory_iterator(dir.path() / name))
            if (entry.path().extension() == ".bin")
                fs::rename(entry.path(), data / (name + ".bin"));
    }
    // Cut run_c inside its first record: no whole sample is left.
    fs::resize_file(data / "run_c.bin", 5);

    const fs::path config = dir.path() / "config.yaml";
    write_file_text(config,
                    "recordings: \"data/*.bin\"\n"
                    "type: binary\n"
                    "decoder: \"run_a/binary_decoder.ini\"\n"
                    "detection_config: \"\"\n"
                    "detection_set: [\"data_cutoff=20000\", \"event_cutoff=20000\"]\n"
                    "output: \"results\"\n"
                    "tessaline: \"" +
                        std::string(TESSALINE_STAGE_DIR) +
                        "\"\n"
                        "report_recording: true\n");
    const fs::path log = dir.path() / "snakemake.log";
    const std::string command = "snakemake --snakefile " +
                                quoted(SOURCE_DIR / "workflows" / "Snakefile") + " --configfile " +
                                quoted(config) + " --directory " + quoted(dir.path()) +
                                " --cores 2 > " + quoted(log) + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file_text(log);

    const auto runs = read_csv_file(dir.path() / "results" / "runs.csv");
    ASSERT_TRUE(runs) << runs.error();
    ASSERT_EQ(runs->row_count(), 3u);
    std::map<std::string, std::string> status;
    const Column& names = runs->column("recording");
    for (std::size_t row = 0; row < runs->row_count(); ++row) {
        const std::string name(names.text_at(row));
        status[name] = runs->column("status").text_at(row);
        if (name == "run_c") {
            EXPECT_EQ(runs->column("failed_step").text_at(row), "detect");
            EXPECT_FALSE(runs->column("message").text_at(row).empty())
                << "a failure names its cause";
            continue;
        }
        const auto events =
            read_csv_file(dir.path() / "results" / "runs" / name / "analysis" / "events.csv");
        ASSERT_TRUE(events) << events.error();
        EXPECT_GT(events->row_count(), 0u) << name;
        EXPECT_EQ(runs->column("events_total").as_double(row),
                  static_cast<double>(events->row_count()))
            << name;
        EXPECT_GT(runs->column("capture_rate_hz").as_double(row), 0.0) << name;
        const double ml = runs->column("capture_rate_ml_hz").as_double(row);
        EXPECT_GT(ml, runs->column("capture_rate_ml_lower_hz").as_double(row)) << name;
        EXPECT_LT(ml, runs->column("capture_rate_ml_upper_hz").as_double(row)) << name;
        EXPECT_GE(runs->column("capture_rate_dead_time_s").as_double(row), 0.0) << name;
        EXPECT_TRUE(
            fs::is_regular_file(dir.path() / "results" / "runs" / name / "report" / "index.html"));
    }
    EXPECT_EQ(status["run_a"], "ok");
    EXPECT_EQ(status["run_b"], "ok");
    EXPECT_EQ(status["run_c"], "failed");
    const std::string page = read_file_text(dir.path() / "results" / "index.html");
    EXPECT_NE(page.find("runs/run_a/report/index.html"), std::string::npos);
}

}  // namespace
}  // namespace tessaline::testing
