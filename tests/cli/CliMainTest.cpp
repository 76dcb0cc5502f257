// The program's own contract: version, usage errors, and folders it cannot read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "core/common/TempDir.h"
#include "core/common/Version.h"

namespace tessaline::testing {
namespace {

// The number the build was given (project(VERSION)), alone on its line: scripts compare it.
TEST(CliMain, VersionPrintsTheReleaseNumber) {
    const CliResult result = run_cli({"--version"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, std::string(PROGRAM_VERSION) + "\n");
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '.'), 2);
}

TEST(CliMain, UsageErrorsExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"no-such-command"},
        {"query", small_analysis_dir().string()},    // SQL missing
        {"columns", small_analysis_dir().string()},  // no column
        {"export", small_analysis_dir().string()},   // OUT_DIR missing
        {"capture-rate", small_analysis_dir().string(), "--bins", "abc"},
        {"cluster", small_analysis_dir().string()},  // no --feature
    };
    for (const auto& args : cases) {
        // The trace shows the command and its last argument, for example "capture-rate abc". A
        // case with a single word shows just that word, not the same word twice.
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args.back() : ""));
        const CliResult result = run_cli(args);
        EXPECT_EQ(result.exit_code, 2);
        // An error must leave stdout empty, so that a script reading it does not take a message
        // for data.
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err, "");
    }
}

// Every subcommand that reads an analysis folder refuses one it cannot read, with the reason on
// stderr, nothing on stdout and nothing written.
TEST(CliMain, UnreadableAnalysisFolderExitsTwo) {
    TempDir root;
    const auto missing = root.path() / "missing";
    const auto no_events = root.path() / "no_events";
    const auto malformed = root.path() / "malformed";
    const auto header_only = root.path() / "header_only";
    const auto out = root.path() / "out";
    // The missing folder is left out on purpose. The out folder does exist, so export has a usable
    // target and can be refused only for its source.
    for (const auto& dir : {no_events, malformed, header_only, out}) {
        std::filesystem::create_directories(dir);
    }
    // The row has three fields under a header of two columns.
    write_file_text(malformed / "events.csv", "id,start_time_s\n0,1.0,7\n");
    write_file_text(header_only / "events.csv", "id,start_time_s\n");
    // The listing is taken once the fixtures are complete, so any difference at the end comes from
    // the commands.
    const std::vector<std::string> before = list_tree(root.path());

    for (const auto& dir : {missing, no_events, malformed, header_only}) {
        // Apart from the folder, each command is complete. Four folders and five commands make 20
        // runs.
        const std::vector<std::vector<std::string>> commands = {
            {"query", dir.string(), "SELECT count(*) FROM events"},
            {"columns", dir.string(), "duration_us"},
            {"export", dir.string(), out.string()},
            {"cluster", dir.string(), "--feature", "duration_us", "--seed", "1"},
            {"capture-rate", dir.string()},
        };
        for (const auto& args : commands) {
            SCOPED_TRACE(args[0] + " " + dir.filename().string());
            const CliResult result = run_cli(args);
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_EQ(result.out, "");
            EXPECT_NE(result.err, "");
        }
    }
    // One comparison after all the runs covers the input folders as well as out.
    EXPECT_EQ(list_tree(root.path()), before);
}

}  // namespace
}  // namespace tessaline::testing
