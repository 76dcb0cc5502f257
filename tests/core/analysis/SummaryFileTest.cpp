// Readers of the small analysis-folder files the report uses.
#include <gtest/gtest.h>

#include <fstream>

#include "core/analysis/SummaryFile.h"
#include "core/common/TempDir.h"

namespace tessaline {
namespace {

using testing::TempDir;

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(SummaryEntries, KeepFileOrderAndTheLastValueWins) {
    TempDir dir;
    // Five lines give four entries, as the one without an equals sign is skipped. Spaces around
    // key and value are trimmed, and the split is at the first equals sign, so "name=a=b" has the
    // value "a=b".
    write(dir.path() / "summary.txt",
          "threshold = 4.5\nno equals here\nintra_threshold=3\n"
          "threshold=5\nname=a=b\n");
    const auto entries = read_summary_entries(dir.path() / "summary.txt");
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 4u);
    EXPECT_EQ((*entries)[0].key, "threshold");
    EXPECT_EQ((*entries)[0].value, "4.5");
    EXPECT_EQ((*entries)[3].value, "a=b");
    // Both threshold entries stay in the list, but the number lookup takes the later one, 5 and
    // not 4.5.
    EXPECT_EQ(summary_number(*entries, "threshold"), 5.0);
    EXPECT_EQ(summary_number(*entries, "intra_threshold"), 3.0);
    // A value that is not a number and a key that is absent both give an empty result.
    EXPECT_FALSE(summary_number(*entries, "name"));
    EXPECT_FALSE(summary_number(*entries, "hysteresis"));
    EXPECT_FALSE(read_summary_entries(dir.path() / "absent.txt"));
}

TEST(EventTypes, AcceptedAreZeroAndOneAndEveryTypeHasAMeaning) {
    // Starts at -1 so that a negative type is also shown to be rejected and to have a meaning
    // text.
    for (std::int64_t type = -1; type <= 9; ++type) {
        EXPECT_EQ(is_accepted_event_type(type), type == 0 || type == 1) << type;
        EXPECT_FALSE(event_type_meaning(type).empty()) << type;
    }
    EXPECT_EQ(event_type_name(2), "Too short");
    EXPECT_EQ(event_type_name(42), "Unknown type");
}

}  // namespace
}  // namespace tessaline
