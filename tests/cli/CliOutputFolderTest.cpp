// What the data commands read and write: they refuse the folder of a failed or unfinished run;
// export and filter --save-subset write all or nothing under the folder's lock, replace links
// instead of writing through them, take "file:" folders as plain paths and follow a link in the
// middle of a path the way the system does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "core/common/OutputFolder.h"
#include "core/common/TempDir.h"

namespace tessaline::testing {
namespace {

namespace fs = std::filesystem;

std::string filter_document(const std::string& custom_phrase) {
    return R"({"metadata": {"filter_name": "B", "filter_version": "0.3.0", "filter_root": "None",)"
           R"( "filter_str": "None", "custom_filter_str": ")" +
           custom_phrase + R"("}, "nodes": {}, "phrases": {}})";
}

// A copy of the fixture analysis as a run that failed (its log ends in an error, no summary)
// or one that never finished (no summary, no log) leaves it.
fs::path broken_analysis(const fs::path& root, const std::string& name, bool failed) {
    const fs::path dir = root / name;
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(small_analysis_dir()))
        if (entry.path().filename() != "summary.txt")
            fs::copy(entry.path(), dir / entry.path().filename());
    if (failed)
        write_file_text(dir / "detection_log.txt",
                        "input: x.bin\nerror: short write to events.csv\n");
    return dir;
}

TEST(CliDataCommands, RefuseTheFolderOfAFailedOrUnfinishedRun) {
    TempDir root;
    write_file_text(root.path() / "f.tlf", filter_document("duration_us > 30"));
    const fs::path out = root.path() / "out";
    for (const bool failed : {true, false}) {
        const fs::path dir = broken_analysis(root.path(), failed ? "failed" : "unfinished", failed);
        const std::string d = dir.string();
        std::vector<std::vector<std::string>> commands = {
            {"query", d, "SELECT count(*) FROM events"},
            {"columns", d, "duration_us"},
            {"export", d, out.string()},
            {"filter", d, (root.path() / "f.tlf").string()},
            {"cluster", d, "--feature", "duration_us", "--k", "2"},
            {"capture-rate", d},
            {"capture-rate", (dir / "events.csv").string()},
        };
#ifdef TESSALINE_CLI_HAS_REPORT
        commands.push_back({"report", d, "--out", out.string()});
#endif
        for (const auto& args : commands) {
            SCOPED_TRACE(args.front() + (failed ? " of a failed run" : " of an unfinished run"));
            const CliResult result = run_cli(args);
            EXPECT_EQ(result.exit_code, 2) << result.out << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_NE(result.err.find(failed ? "failed (short write to events.csv)"
                                             : "summary.txt not found in given directory"),
                      std::string::npos)
                << result.err;
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

// Links at the export's file names are replaced; the files they lead to stay as they were.
TEST(CliExport, LinksInTheFolderAreReplacedNeverWrittenThrough) {
    TempDir root;
    const fs::path out = root.path() / "out";
    fs::create_directories(out);
    const std::vector<std::string> names = {"eventsdb-Full Dataset-metadata.tlm",
                                            "eventsdb-Full Dataset.sqlite",
                                            "eventsdb-Full Dataset-events.csv"};
    for (std::size_t k = 0; k < names.size(); ++k) {
        write_file_text(root.path() / ("victim" + std::to_string(k)), "keep");
        fs::create_symlink(root.path() / ("victim" + std::to_string(k)), out / names[k]);
    }
    const CliResult result = run_cli({"export", small_analysis_dir().string(), out.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (std::size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(read_file_text(root.path() / ("victim" + std::to_string(k))), "keep") << names[k];
        EXPECT_FALSE(fs::is_symlink(out / names[k])) << names[k];
        EXPECT_GT(fs::file_size(out / names[k]), 4u) << names[k];
    }
}

// A relative folder starting with "file:" is a folder of that name: every file lands there.
TEST(CliExport, AFolderNamedLikeAUriIsAPlainFolder) {
    TempDir root;
    const std::string name = "file:out?mode=memory";
    const CliResult result = run_cli({"export", small_analysis_dir().string(), name}, root.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const fs::path out = root.path() / name;
    EXPECT_GT(fs::file_size(out / "eventsdb-Full Dataset.sqlite"), 0u);
    EXPECT_TRUE(fs::is_regular_file(out / "eventsdb-Full Dataset-metadata.tlm"));
    EXPECT_EQ(list_tree(root.path()).size(), list_tree(out).size() + 1);  // nothing beside it
}

// A subset whose name is not UTF-8 cannot be kept in the metadata: refused with the reason, and
// nothing of the export (neither its tables nor its database) reaches the folder.
TEST(CliExport, AHalfExportLeavesNothingAndSaysWhy) {
    TempDir root;
    const fs::path out = root.path() / "out";
    const CliResult result = run_cli({"export", small_analysis_dir().string(), out.string(),
                                      "--sql", "SELECT * FROM events", "--name", "bad\xff"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("not valid UTF-8"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Nothing was saved to " + out.string()), std::string::npos)
        << result.err;
    EXPECT_EQ(list_tree(out), std::vector<std::string>{".tessaline.lock"});
}

TEST(CliExport, AFolderInUseIsRefused) {
    TempDir root;
    auto held = FolderLock::acquire(root.path());
    ASSERT_TRUE(held) << held.error();
    const CliResult result =
        run_cli({"export", small_analysis_dir().string(), root.path().string()});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find(folder_in_use_text(root.path())), std::string::npos) << result.err;
    EXPECT_EQ(list_tree(root.path()), std::vector<std::string>{".tessaline.lock"});
}

// With A/L -> B/sub, "A/L/.." is B for export and filter --save-subset; links at the subset's
// file names are replaced.
TEST(CliOutputPaths, ALinkInTheMiddleOfTheOutputPathIsFollowedFirst) {
    TempDir root;
    const LinkedFolders linked = make_linked_folders(root.path());
    const fs::path &a = linked.a, &b = linked.b, through = linked.through();

    const CliResult exported =
        run_cli({"export", small_analysis_dir().string(), (through / "exported").string()});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_TRUE(fs::is_regular_file(b / "exported" / "eventsdb-Full Dataset.sqlite"));
    EXPECT_FALSE(fs::exists(a / "exported"));

    fs::create_directories(b / "saved");
    write_file_text(root.path() / "victim", "keep");
    fs::create_symlink(root.path() / "victim", b / "saved" / "eventsdb-new-filters.tlf");
    write_file_text(root.path() / "f.tlf", filter_document("duration_us > 30"));
    fs::create_directories(a / "saved");  // what a lexical fold would pick
    const CliResult saved =
        run_cli({"filter", small_analysis_dir().string(), (root.path() / "f.tlf").string(),
                 "--save-subset", (through / "saved").string()});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(saved.out, "SELECT * FROM events WHERE duration_us > 30\n2\n");
    EXPECT_EQ(list_tree(a / "saved"), std::vector<std::string>{});
    for (const char* file :
         {"eventsdb-new-events.csv", "eventsdb-new-metadata.tlm", "eventsdb-new-filters.tlf"})
        EXPECT_TRUE(fs::is_regular_file(b / "saved" / file)) << file;
    EXPECT_FALSE(fs::is_symlink(b / "saved" / "eventsdb-new-filters.tlf"));
    EXPECT_EQ(read_file_text(root.path() / "victim"), "keep");
}

}  // namespace
}  // namespace tessaline::testing
