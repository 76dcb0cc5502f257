// Reading analysis folders: which files are required, the summary rules, the plottable columns.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/analysis/AnalysisFolder.h"
#include "core/analysis/PlotColumns.h"
#include "core/datastore/DBDataManager.h"
#include "core/datastore/DatastoreTestSupport.h"

namespace tessaline {
namespace {

TEST(ReadSummary, WordsLastMatchIntraAndBlanks) {
    const struct {
        const char* name;
        const char* text;
        std::optional<double> threshold, hysteresis;
        double intra_threshold, intra_hysteresis;
        std::string error;
    } cases[] = {
        {"intra lines do not touch threshold",
         "threshold=5\nhysteresis=1\nintra_threshold=3\nintra_hysteresis=0.5\n", 5.0, 1.0, 3.0, 0.5,
         ""},
        {"blanks around the equals sign", "threshold = 4.5\n", 4.5, std::nullopt, 0.0, 0.0, ""},
        {"the last matching line wins", "threshold=2\nthreshold=7\n", 7.0, std::nullopt, 0.0, 0.0,
         ""},
        {"text up to a further equals sign", "hysteresis=2.5=ignored\n", std::nullopt, 2.5, 0.0,
         0.0, ""},
        {"a bad value stops reading", "threshold=5\nhysteresis=abc\nintra_threshold=3\n", 5.0,
         std::nullopt, 0.0, 0.0, "could not convert string to float: 'abc'"},
        {"a word without a value", "cutoff\n", std::nullopt, std::nullopt, 0.0, 0.0,
         "could not convert string to float: ''"},
        {"a line without a word or a value is passed over", "run 3 of 4\nthreshold=5\n", 5.0,
         std::nullopt, 0.0, 0.0, ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::istringstream in(row.text);
        const SummaryValues values = read_summary(read_summary_entries(in, BareLines::Keep));
        EXPECT_EQ(values.threshold, row.threshold);
        EXPECT_EQ(values.hysteresis, row.hysteresis);
        EXPECT_EQ(values.intra_threshold, row.intra_threshold);
        EXPECT_EQ(values.intra_hysteresis, row.intra_hysteresis);
        EXPECT_EQ(values.status.message(), row.error);
    }
}

// Gives each test its own scratch folder and data manager. A test copies in just the fixture files
// it needs, so leaving one out is how an absent file is simulated. Tests that obtain a dataset
// call release_db on it as their last step.
class AnalysisFolderTest : public ::testing::Test {
  protected:
    // copy_file throws if the target already exists, so a test that wrote its own version of a
    // file has to remove it first.
    void copy_fixture(const std::vector<std::string>& files) {
        for (const std::string& file : files)
            std::filesystem::copy_file(test::fixture_analysis_dir() / file, scratch.path() / file);
    }
    test::ScratchDir scratch;
    DBDataManager manager;
};

TEST_F(AnalysisFolderTest, FullFolderBuildsTheDatasetWithoutRegisteringIt) {
    copy_fixture({"events.csv", "rate.csv", "summary.txt"});
    AnalysisFolderContent content = read_analysis_folder(scratch.path(), manager);
    EXPECT_EQ(content.events_problem, AnalysisFolderContent::EventsProblem::None);
    ASSERT_TRUE(content.dataset) << content.dataset.error();
    EXPECT_EQ((*content.dataset)->length(), 5);
    EXPECT_TRUE((*content.dataset)->subset_exists("Full Dataset"));
    EXPECT_FALSE(manager.dataset_exists("eventsdb"));
    EXPECT_TRUE(content.rate.ok());
    EXPECT_FALSE(content.baseline.ok());
    EXPECT_EQ(content.baseline.error(), "baseline.csv not found in given directory");
    (*content.dataset)->release_db();
}

TEST_F(AnalysisFolderTest, MissingFilesAreReportedNotThrown) {
    AnalysisFolderContent none = read_analysis_folder(scratch.path(), manager);
    EXPECT_EQ(none.events_problem, AnalysisFolderContent::EventsProblem::Missing);

    std::ofstream(scratch.path() / "events.csv") << "id,duration_us\n";
    AnalysisFolderContent header_only = read_analysis_folder(scratch.path(), manager);
    EXPECT_EQ(header_only.events_problem, AnalysisFolderContent::EventsProblem::Empty);

    std::ofstream(scratch.path() / "events.csv") << "id,duration_us\n1,2,3\n";
    AnalysisFolderContent broken = read_analysis_folder(scratch.path(), manager);
    EXPECT_EQ(broken.events_problem, AnalysisFolderContent::EventsProblem::Unreadable);
    EXPECT_NE(broken.events.message().find("line 2"), std::string::npos) << broken.events.message();

    std::filesystem::remove(scratch.path() / "events.csv");
    copy_fixture({"events.csv"});
    AnalysisFolderContent no_summary = read_analysis_folder(scratch.path(), manager);
    EXPECT_EQ(no_summary.events_problem, AnalysisFolderContent::EventsProblem::None);
    EXPECT_FALSE(no_summary.complete);
    EXPECT_FALSE(no_summary.dataset);
    EXPECT_EQ(no_summary.rate.error(), "rate.csv not found in given directory");
}

// The axes take the first, second and fourth column. With fewer than four, a missing position
// falls back to the last column, so {"A", "B"} gives A, B, B, and an empty list gives three empty
// strings.
TEST(InitialAxisChoices, EntriesOneTwoFourAndFewerColumns) {
    const struct {
        std::vector<std::string> columns;
        AxisChoices expected;
    } cases[] = {
        {{"A", "B", "C", "D", "E"}, {"A", "B", "D"}},
        {{"A", "B", "C", "D"}, {"A", "B", "D"}},
        {{"A", "B", "C"}, {"A", "B", "C"}},
        {{"A", "B"}, {"A", "B", "B"}},
        {{"A"}, {"A", "A", "A"}},
        {{}, {"", "", ""}},
    };
    for (const auto& row : cases) {
        ColumnNames names;
        names.column_list = row.columns;
        const AxisChoices choices = initial_axis_choices(names);
        EXPECT_EQ(choices.x, row.expected.x);
        EXPECT_EQ(choices.y, row.expected.y);
        EXPECT_EQ(choices.z, row.expected.z);
    }
}

TEST_F(AnalysisFolderTest, PlottableColumnsSortedByDisplayName) {
    copy_fixture({"events.csv", "summary.txt"});
    AnalysisFolderContent content = read_analysis_folder(scratch.path(), manager);
    ASSERT_TRUE(content.dataset) << content.dataset.error();
    const ColumnNames names = plottable_columns(**content.dataset);
    const std::vector<std::string> shown = names.display_names();
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    // Single-entry and multi-entry plottable columns; hidden and unplottable ones are not offered.
    auto offered = [&](const std::string& column) {
        return std::find(names.column_list.begin(), names.column_list.end(), column) !=
               names.column_list.end();
    };
    EXPECT_TRUE(offered("duration_us"));
    EXPECT_TRUE(offered("level_current_pA"));
    EXPECT_FALSE(offered("idx"));
    EXPECT_EQ(names.display_name("duration_us"), "Duration (us)");
    EXPECT_EQ(names.column_name("Duration (us)"), "duration_us");
    EXPECT_EQ(names.column_name("not a display name"), "not a display name");
    (*content.dataset)->release_db();
}

}  // namespace
}  // namespace tessaline
