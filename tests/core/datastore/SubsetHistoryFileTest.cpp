#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/datastore/SubsetHistoryFile.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

TEST(SubsetHistoryFileTest, WritesHeaderAndIndexedTabSeparatedLines) {
    const std::vector<FilterTriple> history = {
        {"Full Dataset", "(duration_us > 30)", "long"},
        {"long", "(n_levels >= 3)", "long_deep"},
    };
    EXPECT_EQ(filter_history_text(history),
              "Filter_operation\tParent_set_name\tFilter_string\tResult_subset_name\n"
              "0\tFull Dataset\t(duration_us > 30)\tlong\n"
              "1\tlong\t(n_levels >= 3)\tlong_deep\n");
}

TEST(SubsetHistoryFileTest, ReadsBackWhatWasWrittenAndDropsHeaderAndIndex) {
    // Filter texts may hold quotes, a tab or a line break (a custom phrase); they come back whole.
    const std::vector<FilterTriple> history = {
        {"Full Dataset", "name = 'a'", "plain"},
        {"plain", "\"quoted column\" > 1", "leading quote"},
        {"leading quote", "a\tb", "tab"},
        {"tab", "first line\nsecond line", "line break"},
        {"line break", "", "empty filter text"},
    };
    // The writer has to protect fields that start with a quote or hold a tab or line break, or the
    // reader would split or misread them. An empty filter text must still count as a field.
    const auto read = parse_filter_history(filter_history_text(history));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, history);
}

TEST(SubsetHistoryFileTest, HeaderAloneOrEmptyFileIsAnEmptyHistory) {
    for (const std::string& text :
         {std::string("Filter_operation\tParent_set_name\tFilter_string\tResult_subset_name\n"),
          std::string("Filter_operation\tParent_set_name\tFilter_string\tResult_subset_name"),
          std::string()}) {
        const auto read = parse_filter_history(text);
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_TRUE(read->empty());
    }
}

TEST(SubsetHistoryFileTest, MalformedFilesAreRefusedWithTheirReason) {
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"header\n0\tparent\tfilter\n", "record 2 has 3 fields, expected 4"},
        {"header\n0\tparent\t\"open quote\tresult\n", "line 2: a quoted field is not closed"},
    };
    for (const Case& c : cases) {
        const auto read = parse_filter_history(c.text);
        ASSERT_FALSE(read.ok()) << c.text;
        EXPECT_EQ(read.error(), c.reason);
    }
}

TEST(SubsetHistoryFileTest, FilesRoundTripAndMissingFileFails) {
    const auto folder = std::filesystem::temp_directory_path() / "tessaline-history-test";
    std::filesystem::create_directories(folder);
    const auto path = folder / "eventsdb-big-filter-history.txt";
    const std::vector<FilterTriple> history = {{"eventsdb", "(x > 1)", "big"}};
    ASSERT_TRUE(write_filter_history_file(path, history).ok());
    const auto read = read_filter_history_file(path);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, history);
    EXPECT_TRUE(test::fails_with(read_filter_history_file(folder / "missing.txt"), "cannot open"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tessaline
