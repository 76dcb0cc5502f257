// cluster: one "id,label,confidence" row per point ("id,level,..." for sublevels), repeatable for
// a seed; refusals print nothing.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "core/common/TempDir.h"

namespace tessaline::testing {
namespace {

struct Row {
    long long id;
    long long level;  // -1 for events
    int label;
    double confidence;
};

std::vector<Row> parse_rows(const CliResult& result, const std::string& header) {
    const auto lines = result.out_lines();
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return {};
    EXPECT_EQ(lines[0], header);
    const std::size_t columns = split_fields(header).size();
    std::vector<Row> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = split_fields(lines[i]);
        EXPECT_EQ(f.size(), columns) << lines[i];
        if (f.size() != columns || columns < 3) return {};
        const bool levels = columns == 4;
        rows.push_back({std::stoll(f[0]), levels ? std::stoll(f[1]) : -1, std::stoi(f[columns - 2]),
                        std::stod(f[columns - 1])});
    }
    return rows;
}

// Two far-apart groups of three events, interleaved in event order.
class BlobsAnalysis : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file_text(dir_.path() / "events.csv",
                        "id,start_time_s,duration_us,average_blockage_pA\n"
                        "0,0.1,10,20\n1,0.2,100,50\n2,0.4,11,21\n"
                        "3,0.7,101,51\n4,1.1,12,19\n5,1.6,102,49\n");
        write_file_text(dir_.path() / "summary.txt", "threshold=6\n");
    }
    std::string dir() const { return dir_.path().string(); }
    TempDir dir_;
};

TEST_F(BlobsAnalysis, BothMethodsSeparateTheGroupsInEventOrder) {
    const std::vector<std::vector<std::string>> methods = {
        {"--method", "gmm", "--k", "2", "--stability", "5", "--seed", "11"},
        {"--method", "hdbscan", "--min-cluster-size", "2", "--min-samples", "1"},
    };
    for (const auto& method : methods) {
        SCOPED_TRACE(method[1]);
        std::vector<std::string> args{"cluster",     dir(),       "--feature",
                                      "duration_us", "--feature", "average_blockage_pA:log:Gauss"};
        args.insert(args.end(), method.begin(), method.end());
        const CliResult result = run_cli(args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const std::vector<Row> rows = parse_rows(result, "id,label,confidence");
        ASSERT_EQ(rows.size(), 6u);
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i].id, static_cast<long long>(i));
        EXPECT_EQ(rows[0].label, rows[2].label);
        EXPECT_EQ(rows[0].label, rows[4].label);
        EXPECT_EQ(rows[1].label, rows[3].label);
        EXPECT_EQ(rows[1].label, rows[5].label);
        EXPECT_NE(rows[0].label, rows[1].label);
        for (const Row& row : rows) {
            EXPECT_GE(row.label, 0);
            EXPECT_GT(row.confidence, 0.0);
            EXPECT_LE(row.confidence, 1.0);
        }
    }
}

// --write stores the labels in the in-memory dataset and counts them; the folder is untouched.
TEST_F(BlobsAnalysis, WriteCountsTheLabelsItPrintsWithoutWrite) {
    const std::vector<std::string> args{"cluster", dir(),         "--feature", "duration_us", "--k",
                                        "2",       "--stability", "3",         "--seed",      "5"};
    const std::string events_before = read_file_text(dir_.path() / "events.csv");
    const CliResult plain = run_cli(args);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    std::map<int, int> counts;
    for (const Row& row : parse_rows(plain, "id,label,confidence")) ++counts[row.label];

    std::vector<std::string> write_args = args;
    write_args.push_back("--write");
    const CliResult written = run_cli(write_args);
    ASSERT_EQ(written.exit_code, 0) << written.err;
    std::string expected = "label,count\n";
    for (const auto& [label, count] : counts) {
        expected += std::to_string(label) + "," + std::to_string(count) + "\n";
    }
    EXPECT_EQ(written.out, expected);
    EXPECT_EQ(list_tree(dir_.path()), (std::vector<std::string>{"events.csv", "summary.txt"}));
    EXPECT_EQ(read_file_text(dir_.path() / "events.csv"), events_before);
}

// A schema without the result columns: the data store refuses the write and the command says
// why, from the store's answer.
TEST_F(BlobsAnalysis, FailedWritePrintsTheStoresReason) {
    // An installation whose schema lacks the cluster columns.
    TempDir work;
    const auto schema = std::filesystem::path("share/tessaline/modules/db_datamanager/configs");
    std::filesystem::create_directories(work.path() / schema);
    for (const char* file : {"db_table_info.ini", "db_column_names.ini", "db_column_info.ini"}) {
        std::filesystem::copy_file(std::filesystem::path(TESSALINE_STAGE_DIR) / schema / file,
                                   work.path() / schema / file);
    }
    std::string types =
        read_file_text(std::filesystem::path(TESSALINE_STAGE_DIR) / schema / "db_column_types.ini");
    for (const std::string line : {"cluster_id = INTEGER\n", "cluster_confidence = REAL\n"}) {
        const auto at = types.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        types.erase(at, line.size());
    }
    write_file_text(work.path() / schema / "db_column_types.ini", types);

    const CliResult result = run_cli(
        {"cluster", dir(), "--feature", "duration_us", "--k", "2", "--seed", "5", "--write"},
        work.path(), {"TESSALINE_HOME=" + work.path().string()});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // The store's own warning lines may come first; the command's last line gives its reason.
    const std::string expected =
        "cluster: writing the cluster labels into table 'events' failed: no column "
        "'cluster_id' in table 'events', nothing written\n";
    ASSERT_GE(result.err.size(), expected.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - expected.size()), expected) << result.err;
}

// The fixture has 7 inner sublevels (17 levels less the first and last of 5 events).
TEST(CliCluster, GmmWithASeedIsRepeatable) {
    const std::vector<std::vector<std::string>> cases = {
        {"--feature", "duration_us", "--feature", "average_blockage_pA", "--k", "2"},
        {"--sublevels", "--feature", "level_current_pA", "--feature", "duration_us:Max", "--k",
         "2"},
    };
    const std::size_t expected_points[] = {5, 7};
    const char* headers[] = {"id,label,confidence", "id,level,label,confidence"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].front());
        std::vector<std::string> args{"cluster",     small_analysis_dir().string(),
                                      "--method",    "gmm",
                                      "--stability", "4",
                                      "--seed",      "42"};
        args.insert(args.end(), cases[i].begin(), cases[i].end());
        const CliResult first = run_cli(args);
        const CliResult second = run_cli(args);
        ASSERT_EQ(first.exit_code, 0) << first.err;
        EXPECT_EQ(second.exit_code, 0);
        EXPECT_EQ(first.out, second.out);
        const std::vector<Row> rows = parse_rows(first, headers[i]);
        EXPECT_EQ(rows.size(), expected_points[i]);
        // Inner sublevels: never a first level (index 0) of an event.
        for (const Row& row : rows) EXPECT_NE(row.level, 0) << row.id;
        std::set<int> labels;
        for (const Row& row : rows) {
            labels.insert(row.label);
            EXPECT_GE(row.confidence, 0.0);
            EXPECT_LE(row.confidence, 1.0);
        }
        EXPECT_TRUE(labels.size() <= 2 && *labels.begin() >= 0 && *labels.rbegin() <= 1);
    }
}

TEST(CliCluster, RefusedRequestsExitTwoAndPrintNothing) {
    // The second case puts a valid feature before the unknown one and asks for --write: the
    // request must fail as a whole, not run with the feature that is known.
    const std::vector<std::vector<std::string>> cases = {
        {"--feature", "no_such_column"},
        {"--feature", "duration_us", "--feature", "no_such_column", "--write"},
        {"--feature", "duration_us:bogus"},
        {"--feature", ":log"},
        {"--feature", "duration_us", "--method", "kmeans"},
        // Event 2 lasts 0 us: no logarithm.
        {"--feature", "duration_us:log"},
        {"--feature", "duration_us", "--k", "6"},  // more clusters than the 5 events
    };
    for (const auto& extra : cases) {
        // The trace shows the second argument, so each case needs at least two.
        SCOPED_TRACE(extra[1]);
        std::vector<std::string> args{"cluster", small_analysis_dir().string(), "--seed", "3"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliResult result = run_cli(args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("cluster: "), std::string::npos) << result.err;
    }
}

// --k and --stability size work and memory (10^8 starts met the OOM killer, --k 100000 ran for
// ever): the command line takes what the tab takes, 1 to 1000, before anything is loaded.
TEST(CliCluster, KAndStabilityOutsideTheTabsBoundsAreRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--k", "100000"}, {"--k", "0"}, {"--stability", "100000000"}, {"--stability", "-1"}};
    for (const auto& [option, value] : cases) {
        SCOPED_TRACE(option + " " + value);
        const CliResult result = run_cli({"cluster", small_analysis_dir().string(), "--feature",
                                          "duration_us", option, value, "--seed", "3"});
        EXPECT_NE(result.exit_code, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(option), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("not in range 1 to 1000"), std::string::npos) << result.err;
    }
    const CliResult at_bounds =
        run_cli({"cluster", small_analysis_dir().string(), "--feature", "duration_us", "--k", "2",
                 "--stability", "1000", "--seed", "3"});
    EXPECT_EQ(at_bounds.exit_code, 0) << at_bounds.err;
}

}  // namespace
}  // namespace tessaline::testing
