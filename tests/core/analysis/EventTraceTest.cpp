/*
 * Checks how the samples of a single event are found, read, scaled and exported. The first tests
 * write small event files to a temporary folder and read them through read_event_trace, which
 * covers file naming, column positions and event types. The others work in memory: they look up
 * the baseline of an event in a rate table, derive the normalisation and threshold lines from it,
 * format samples as text, and step between event ids.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/analysis/EventTrace.h"
#include "core/common/Csv.h"
#include "core/common/Table.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

// Provides an empty folder named after the process id. The constructor deletes it first, so files
// left by an earlier process with the same id can't affect the result.
class EventFolder : public ::testing::Test {
  protected:
    EventFolder()
        : folder(fs::temp_directory_path() /
                 ("tessaline_event_trace_" + std::to_string(::getpid()))) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    ~EventFolder() override { fs::remove_all(folder); }
    // Replaces an existing file of that name and closes it before returning, so it can be read at
    // once.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder / name) << text;
    }
    fs::path folder;
};

// The order of the writes matters: first only the eight-digit file exists, then a five-digit one
// takes precedence, and then that one becomes unreadable. Event 13 has no file under either name.
TEST_F(EventFolder, FiveDigitNameFirstThenEightDigits) {
    EXPECT_EQ(event_file_path(folder, 12, 5).filename(), "event_00012.csv");
    EXPECT_EQ(event_file_path(folder, 12, 8).filename(), "event_00000012.csv");

    write("event_00000012.csv", "t,i,c\n0,-5,-4\n1,-6,-4\n");
    auto eight = read_event_trace(folder, 12, 0);
    ASSERT_TRUE(eight) << eight.error();
    EXPECT_EQ(eight->current, (std::vector<double>{-5, -6}));

    // The header names are meaningless on purpose, as columns are taken by position.
    write("event_00012.csv", "whatever,the,header\n0,7,6\n");
    auto five = read_event_trace(folder, 12, 0);
    ASSERT_TRUE(five) << five.error();
    EXPECT_EQ(five->current, (std::vector<double>{7}));

    // A five-digit file that cannot be read falls back to the eight-digit one.
    write("event_00012.csv", "t,i\n0,7\n");
    auto fallback = read_event_trace(folder, 12, 0);
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(fallback->current, (std::vector<double>{-5, -6}));

    EXPECT_FALSE(read_event_trace(folder, 13, 0));
}

// The columns are time, current, cusum and step fit, in that order. Type 0 ignores the fourth
// column even when the file has one, while types 1 and 2 use it.
TEST_F(EventFolder, ColumnsByPositionAndType) {
    write("event_00001.csv", "a,b,c,d\n0,1,2,3\n10,11,12,13\n");
    const struct {
        std::int64_t type;
        bool stepfit;
    } cases[] = {{0, false}, {1, true}, {2, true}};
    for (const auto& c : cases) {
        auto trace = read_event_trace(folder, 1, c.type);
        ASSERT_TRUE(trace) << c.type;
        EXPECT_EQ(trace->time_us, (std::vector<double>{0, 10}));
        EXPECT_EQ(trace->cusum, (std::vector<double>{2, 12}));
        EXPECT_EQ(trace->has_stepfit(), c.stepfit) << c.type;
    }
    write("event_00002.csv", "a,b,c\n0,1,2\n");
    EXPECT_FALSE(read_event_trace(folder, 2, 1));  // type 1 needs the step fit
    EXPECT_TRUE(read_event_trace(folder, 2, 7));   // unknown types draw what the file has
    write("event_00003.csv", "a,b,c\n");
    EXPECT_FALSE(read_event_trace(folder, 3, 0));  // no samples
    write("event_00004.csv", "a,b,c\n0,x,1\n");
    EXPECT_FALSE(read_event_trace(folder, 4, 0));
}

// Builds a table in which event 3 has the given crossing list and event 5 an empty one.
Table rate_table(const std::string& crossings_cell) {
    const std::string text =
        "id,type,local_baseline,local_stdev,intra_crossing_times_us\n"
        "3,0,100,2," +
        crossings_cell +
        "\n"
        "5,0,50,1,\n";
    CsvReadOptions options;
    // A list such as "10;20" is not a number, so the column has to be read as text.
    options.text_columns = {"intra_crossing_times_us"};
    auto table = read_csv_text(text, options);
    EXPECT_TRUE(table) << table.error();
    return table.take();
}

// Crossing times are paired in order, so "10;20;30;40" becomes (10, 20) and (30, 40). An odd count
// leaves one time without a partner and is refused.
TEST(EventRate, LookupAndCrossingPairs) {
    auto info = lookup_event_rate(rate_table("10;20;30;40"), 3);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->local_baseline, 100);
    EXPECT_EQ(info->local_stdev, 2);
    ASSERT_EQ(info->crossings_us.size(), 2u);
    EXPECT_EQ(info->crossings_us[1], (std::pair<double, double>{30, 40}));

    auto none = lookup_event_rate(rate_table("10;20"), 5);  // empty list: no crossings, no band
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->crossings_us.empty());

    EXPECT_FALSE(lookup_event_rate(rate_table("10;20"), 4));     // no row
    EXPECT_FALSE(lookup_event_rate(rate_table("10;x"), 3));      // does not parse
    EXPECT_FALSE(lookup_event_rate(rate_table("10;20;30"), 3));  // odd count
}

TEST(EventView, SignNormalisationAndThresholds) {
    EventTrace negative;
    negative.current = {-100, -60};
    EventTrace zero;
    zero.current = {0, 5};
    EXPECT_EQ(event_sign(negative), -1.0);
    // The sign is 0 here although the second sample is positive.
    EXPECT_EQ(event_sign(zero), 0.0);

    EventRateInfo rate;
    rate.local_baseline = 100;
    rate.local_stdev = 2;
    const struct {
        const char* choice;
        const char* title;
        double divisor;
        double offset;
    } cases[] = {
        {"No Norm", "Current (pA)", 1, 0},
        {"None", "Current (pA)", 1, 0},
        {"Gaussian", "Current (x Baseline SD)", 2, -100},
        {"Baseline", "Current (/ Baseline)", 100, 0},
    };
    // Gaussian divides by the baseline deviation of 2 and shifts by -100, which puts the baseline
    // at (100 - 100) / 2 = 0. Baseline divides by 100 without a shift.
    for (const auto& c : cases) {
        const EventNormalisation norm = event_normalisation(c.choice, -1.0, rate);
        EXPECT_EQ(norm.y_title, c.title) << c.choice;
        EXPECT_EQ(norm.divisor, c.divisor) << c.choice;
        EXPECT_EQ(norm.offset, c.offset) << c.choice;
    }

    // In the Gaussian view the open-pore level is 0 and the lines lie at -threshold and
    // -(threshold - hysteresis).
    const EventNormalisation gaussian = event_normalisation("Gaussian", -1.0, rate);
    const ThresholdLevels levels = threshold_levels(rate, gaussian, -1.0, 5, 1);
    EXPECT_DOUBLE_EQ(levels.threshold, -5);
    EXPECT_DOUBLE_EQ(levels.hysteresis, -4);
    // Without scaling, the lines lie at 100 - 5 * 2 = 90 and 100 - (5 - 1) * 2 = 92. The Gaussian
    // values above are the same lines: (90 - 100) / 2 = -5 and (92 - 100) / 2 = -4.
    const ThresholdLevels raw =
        threshold_levels(rate, event_normalisation("None", -1.0, rate), -1.0, 5, 1);
    EXPECT_DOUBLE_EQ(raw.threshold, 90);
    EXPECT_DOUBLE_EQ(raw.hysteresis, 92);

    // Without rate information there is no baseline to divide by, so the view falls back to plain
    // current and the note says so.
    const EventNormalisation without = event_normalisation("Baseline", 1.0, std::nullopt);
    EXPECT_EQ(without.y_title, "Current (pA)");
    EXPECT_EQ(without.divisor, 1);
    EXPECT_FALSE(without.fallback_note.empty());
}

// The export has no header line. Eighteen decimals also show the binary rounding of 1e-7, which
// appears as 9.999999999999999547e-08.
TEST(EventView, ExportWritesEighteenDigitExponents) {
    EventTrace trace;
    trace.time_us = {10, 0.5};
    trace.current = {-123.25, 1e-7};
    trace.cusum = {0, -1};
    EXPECT_EQ(event_samples_csv(trace),
              "1.000000000000000000e+01,-1.232500000000000000e+02,0.000000000000000000e+00\n"
              "5.000000000000000000e-01,9.999999999999999547e-08,-1.000000000000000000e+00\n");
    trace.type = 1;
    trace.stepfit = {2, 3};
    // With type 1 the step fit becomes a fourth column. The first line is 101 characters long:
    // fields of 24, 25, 24 and 24, three commas and the newline.
    EXPECT_EQ(event_samples_csv(trace).substr(0, 101),
              "1.000000000000000000e+01,-1.232500000000000000e+02,0.000000000000000000e+00,"
              "2.000000000000000000e+00\n");
}

// The ids are deliberately unsorted. The search for the next id starts at the first row, not at
// the current one: after 2 comes 4, which stands before it. The previous id of 4 is empty even
// though 2 is smaller, because 4 is in the first row.
TEST(EventView, SteppingFollowsRowOrder) {
    const std::vector<std::int64_t> ids = {4, 2, 9, 7};
    EXPECT_EQ(next_event_id(ids, 4), 9);  // the first row whose id is greater
    EXPECT_EQ(next_event_id(ids, 2), 4);
    EXPECT_EQ(next_event_id(ids, 9), std::nullopt);
    EXPECT_EQ(next_event_id(ids, 5), 9);             // not in the subset
    EXPECT_EQ(prev_event_id(ids, 4), std::nullopt);  // first row
    EXPECT_EQ(prev_event_id(ids, 9), 7);             // last row whose id is smaller
    EXPECT_EQ(prev_event_id(ids, 3), 2);
    EXPECT_EQ(prev_event_id({}, 3), std::nullopt);
}

}  // namespace
}  // namespace tessaline
