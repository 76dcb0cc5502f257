#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/common/TempDir.h"
#include "core/detection/AnalysisSummary.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

// An empty summary text means that no file is written, which is how the missing-file case is made.
// The temporary stream closes at the end of its statement, so the text is on disk before the
// folder is returned.
std::filesystem::path folder_with(const std::string& name, const std::string& summary) {
    const auto dir = tessaline::testing::process_scratch_dir("tessaline_summary", name);
    if (!summary.empty()) std::ofstream(dir / "summary.txt") << summary;
    return dir;
}

TEST(AnalysisSummary, ReportsEventsByTypeAndWarnsAboutDeadBlocks) {
    const struct {
        const char* name;
        double dead_seconds;
        bool warns;
    } cases[] = {
        {"half_dead", 30.0, true}, {"one_percent_dead", 0.6, false}, {"all_alive", 0.0, false}};
    for (const auto& c : cases) {
        // The dead time varies over a fixed 60 seconds: 30 s gives the 50% in the warning, while
        // 0.6 s is 1% and gives none. One line ends in \r\n, so the reader must cope with a
        // carriage return after a number.
        const std::string text = "threshold=5.0\nbaseline_blocks=60\nbaseline_dead_blocks=" +
                                 std::to_string(static_cast<int>(c.dead_seconds)) +
                                 "\nseconds_processed=60.0\nevents_total=711\nevents_type_0=10\n"
                                 "events_type_4=701\nbaseline_dead_seconds=" +
                                 std::to_string(c.dead_seconds) + "\r\nprocessing_time_s=1.5\n";
        const auto summary = read_analysis_summary(folder_with(c.name, text));
        ASSERT_TRUE(summary.ok()) << summary.error();
        EXPECT_EQ(summary->events_total, 711);
        EXPECT_EQ(summary->events_by_type[4], 701);
        EXPECT_DOUBLE_EQ(summary->dead_seconds, c.dead_seconds);
        const std::string report = describe_analysis(*summary);
        EXPECT_NE(report.find("type 4 baseline out of range: 701"), std::string::npos) << report;
        EXPECT_EQ(report.find("type 1"), std::string::npos) << report;
        EXPECT_EQ(report.find("Warning: 50%") != std::string::npos, c.warns) << c.name << "\n"
                                                                             << report;
        // Catches a warning with any other percentage, which the check above would let through.
        EXPECT_EQ(report.find("Warning") != std::string::npos, c.warns) << c.name << "\n" << report;
    }
}

TEST(AnalysisSummary, AMissingOrGarbledSummaryIsAnError) {
    EXPECT_TRUE(test::fails_with(read_analysis_summary(folder_with("missing", "")), "cannot open"));
    EXPECT_FALSE(read_analysis_summary(folder_with("garbled", "events_total=lots\n")).ok());
}

}  // namespace
}  // namespace tessaline
