// filter: a subset from a filter file; a file or filter that cannot be used is refused with the
// filter engine's own reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "core/common/TempDir.h"

namespace tessaline::testing {
namespace {

// A filter document with no nodes; the custom phrase and version are the test's.
std::string filter_document(const std::string& version, const std::string& custom_phrase) {
    return R"({"metadata": {"filter_name": "B", "filter_version": ")" + version +
           R"(", "filter_root": "None", "filter_str": "None", "custom_filter_str": ")" +
           custom_phrase + R"("}, "nodes": {}, "phrases": {}})";
}

class CliFilter : public ::testing::Test {
  protected:
    CliResult run_with(const std::string& text) {
        write_file_text(path(), text);
        return run_cli({"filter", small_analysis_dir().string(), path().string()});
    }
    std::filesystem::path path() const { return dir_.path() / "f.tlf"; }
    TempDir dir_;
};

TEST_F(CliFilter, CustomPhraseMakesTheSubset) {
    const CliResult result = run_with(filter_document("0.3.0", "duration_us > 30"));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "SELECT * FROM events WHERE duration_us > 30\n2\n");
}

// The two lines named (key=value) or as one JSON object, for scripts.
TEST_F(CliFilter, HeaderAndJsonFormsNameTheQueryAndTheCount) {
    write_file_text(path(), filter_document("0.3.0", "duration_us > 30"));
    const auto filter = [&](const char* form) {
        return run_cli({"filter", small_analysis_dir().string(), path().string(), form});
    };
    const CliResult keys = filter("--header");
    ASSERT_EQ(keys.exit_code, 0) << keys.err;
    EXPECT_EQ(keys.out, "query=SELECT * FROM events WHERE duration_us > 30\nevents=2\n");
    const CliResult json = filter("--json");
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(
        nlohmann::json::parse(json.out),
        (nlohmann::json{{"query", "SELECT * FROM events WHERE duration_us > 30"}, {"events", 2}}));
}

TEST_F(CliFilter, UnusableFilesAndFiltersPrintTheEnginesReason) {
    const std::string cannot_load = path().string() + ": could not load the filter file: ";
    struct Case {
        const char* what;
        std::string text;
        int exit_code;
        std::string err;
    };
    const Case cases[] = {
        {"version", filter_document("9.9.0", "None"), 2,
         cannot_load +
             "Filter not loaded d/t filter version mismatch: 9.9.0 Compatibility: 0.3.x\n"},
        {"no root", filter_document("0.3.0", "None"), 3,
         "The filter made no subset: failed to create subset: could not obtain operation root "
         "for filter [ B ]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult result = run_with(c.text);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.err, c.err);
    }

    // A document that is not a filter: the reason names the file and what is wrong.
    const CliResult broken = run_with(R"({"nodes": {}, "phrases": {}})");
    EXPECT_EQ(broken.exit_code, 2);
    EXPECT_EQ(broken.out, "");
    const std::string prefix = cannot_load + "Filter file [ " + path().string() + " ] not loaded: ";
    ASSERT_EQ(broken.err.rfind(prefix, 0), 0u) << broken.err;
    EXPECT_GT(broken.err.size(), prefix.size() + 1) << broken.err;

    const CliResult missing =
        run_cli({"filter", small_analysis_dir().string(), (dir_.path() / "none.tlf").string()});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("Could not open/read"), std::string::npos) << missing.err;
}

// --save-subset writes the folder the window saves: the six files, the filter history among
// them, with the step that made the subset.
TEST_F(CliFilter, SaveSubsetWritesTheSixFilesWithTheFilterHistory) {
    write_file_text(path(), filter_document("0.3.0", "duration_us > 30"));
    const std::filesystem::path out = dir_.path() / "saved";
    std::filesystem::create_directories(out);
    const CliResult result = run_cli({"filter", small_analysis_dir().string(), path().string(),
                                      "--save-subset", out.string(), "--name", "long"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "SELECT * FROM events WHERE duration_us > 30\n2\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(list_tree(out),
              (std::vector<std::string>{
                  ".tessaline.lock", "eventsdb-long-crossings.csv", "eventsdb-long-events.csv",
                  "eventsdb-long-filter-history.txt", "eventsdb-long-filters.tlf",
                  "eventsdb-long-metadata.tlm", "eventsdb-long-sublevels.csv"}));
    EXPECT_EQ(read_file_text(out / "eventsdb-long-filter-history.txt"),
              "Filter_operation\tParent_set_name\tFilter_string\tResult_subset_name\n"
              "0\teventsdb\tSELECT * FROM events WHERE duration_us > 30\tlong\n");
}

}  // namespace
}  // namespace tessaline::testing
