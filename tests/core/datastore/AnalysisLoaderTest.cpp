#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBEventSubset.h"
#include "core/datastore/DatastoreTestSupport.h"

namespace tessaline {
namespace {

using test::ScratchDir;

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// loaded right after. Writing to the same path again replaces the old content.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(AnalysisLoader, BuildsEventsDatasetWithFullDataset) {
    DBDataManager manager;
    auto loaded = load_analysis_dataset(test::fixture_analysis_dir(), manager);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    auto dataset = manager.get_dataset("eventsdb");
    ASSERT_EQ(dataset, loaded.value());
    EXPECT_EQ(dataset->get_table_list(),
              (std::vector<std::string>{"crossings", "events", "sublevels"}));
    EXPECT_EQ(dataset->length(), 5);
    EXPECT_EQ(dataset->get_table_length("sublevels"), 17);
    EXPECT_EQ(dataset->get_table_length("crossings"), 9);

    // The unfiltered subset has a history too: one step holding the parent's name, the query and
    // the subset's own name.
    auto full = dataset->get_subset("Full Dataset");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->length(), 5);
    EXPECT_EQ(full->get_parent_subset(), "eventsdb");
    EXPECT_EQ(full->get_parent_dataset(), "eventsdb");
    EXPECT_EQ(full->get_filter_metadata().filter_history,
              (std::vector<FilterTriple>{{"eventsdb", "SELECT * FROM events", "Full Dataset"}}));
}

TEST(AnalysisLoader, SecondLoadReplacesAndReleasesTheFirst) {
    DBDataManager manager;
    auto first = load_analysis_dataset(test::fixture_analysis_dir(), manager);
    ASSERT_TRUE(first.ok());
    // The test keeps its own shared pointers to the old dataset and subset, so both objects are
    // still alive after the second load. The throws below therefore come from the release, not
    // from a destroyed object.
    auto first_full = first.value()->get_subset("Full Dataset");

    ScratchDir dir;
    write_file(dir.path() / "events.csv", "id,n_levels,level_current_pA\n7,3,1;2;3\n");
    auto second = load_analysis_dataset(dir.path(), manager);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(manager.get_dataset_list(), std::vector<std::string>{"eventsdb"});
    EXPECT_EQ(manager.get_dataset("eventsdb")->get_subset("Full Dataset")->length(), 1);
    // The released dataset and its subsets no longer answer queries.
    EXPECT_THROW(first.value()->query_db_via_sql("SELECT 1"), DBValueError);
    EXPECT_THROW(first_full->query_db_via_sql("SELECT 1"), DBValueError);
}

// One text piece makes a whole list column text, where "> 75" compares alphabetically: the load
// says so, naming the column and the event.
TEST(AnalysisLoader, ATextPieceInAListColumnIsReported) {
    ScratchDir dir;
    write_file(dir.path() / "events.csv",
               "id,n_levels,level_current_pA\n1,2,80;90\n2,2,70;abc\n3,2,100;9\n");
    DBDataManager manager;
    auto loaded = load_analysis_dataset(dir.path(), manager);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const std::string text_warning =
        "event 2: list column 'level_current_pA' holds the text 'abc', so the whole column is "
        "stored as text and compares as text";
    const auto& warnings = loaded.value()->load_warnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), text_warning), warnings.end());

    write_file(dir.path() / "events.csv", "id,n_levels,level_current_pA\n1,2,80;90\n2,2,70;nan\n");
    auto numeric = load_analysis_dataset(dir.path(), manager);
    ASSERT_TRUE(numeric.ok()) << numeric.error();
    for (const std::string& warning : numeric.value()->load_warnings())
        EXPECT_EQ(warning.find("list column"), std::string::npos) << warning;
}

TEST(AnalysisLoader, BadFoldersFailAndKeepThePreviousDataset) {
    DBDataManager manager;
    ASSERT_TRUE(load_analysis_dataset(test::fixture_analysis_dir(), manager).ok());
    auto previous = manager.get_dataset("eventsdb");

    struct Case {
        const char* label;
        const char* events_csv;  // nullptr: no file
        const char* error_part;
    };
    // Row numbers in the messages count data rows from 1 without the header: id 4 stands in rows 1
    // and 3 of "repeated id". A text id is quoted in the message, a numeric one is not.
    const Case cases[] = {
        {"missing file", nullptr, "events.csv not found in given directory"},
        {"header only", "id,n_levels\n", "events database is empty, load a non-trivial dataset"},
        {"ragged rows", "id,n_levels\n1,2\n2\n", "line"},
        {"unequal list lengths", "id,level_current_pA,level_duration_us\n1,1;2;3,4;5\n",
         "differ in length"},
        {"no id column", "n_levels\n3\n", "no column 'id'"},
        {"repeated id", "id,n_levels,level_current_pA\n4,1,5\n9,1,6\n4,1,7\n",
         "the id 4 is repeated (data rows 1 and 3)"},
        {"repeated text id", "id,n_levels\nA1,1\nB2,1\nB2,1\n",
         "the id \"B2\" is repeated (data rows 2 and 3)"},
        {"empty id", "id,n_levels,level_current_pA\n1,1,5\n,1,6\n", "data row 2 has an empty id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        if (c.events_csv != nullptr) write_file(dir.path() / "events.csv", c.events_csv);
        auto result = load_analysis_dataset(dir.path(), manager);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
        // Comparing pointers proves the entry was not rebuilt, and the length query below proves
        // the old dataset was not released. The loop shares one manager, so every failure must
        // leave it usable for the next case.
        EXPECT_EQ(manager.get_dataset("eventsdb"), previous);
        EXPECT_EQ(previous->length(), 5);
    }
}

}  // namespace
}  // namespace tessaline
