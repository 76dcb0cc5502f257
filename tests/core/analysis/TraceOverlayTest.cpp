// Event bands and baseline blocks over a window of the trace.
#include <gtest/gtest.h>

#include <string>

#include "core/analysis/TraceExport.h"
#include "core/analysis/TraceOverlay.h"
#include "core/common/Csv.h"

namespace tessaline {
namespace {

Table csv(const char* text) {
    Result<Table> table = read_csv_text(text);
    EXPECT_TRUE(table) << table.error();
    return table.take();
}

struct Band {
    double start, end;
    EventBandKind kind;
};

void expect_bands(const std::vector<EventBand>& got, const std::vector<Band>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_DOUBLE_EQ(got[i].start_s, want[i].start) << i;
        EXPECT_DOUBLE_EQ(got[i].end_s, want[i].end) << i;
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
    }
}

constexpr auto A = EventBandKind::Accepted;
constexpr auto R = EventBandKind::Rejected;

// Events 0.9-1.1 (accepted), 1.3-1.4 (type 1), 1.5-1.6 (rejected, type 3), 1.8-2.2 (accepted).
constexpr const char* RATE =
    "id,type,start_time_s,end_time_s,local_baseline,local_stdev,intra_crossing_times_us\n"
    "0,0,0.9,1.1,100,2,\n"
    "1,1,1.3,1.4,100,2,\n"
    "2,3,1.5,1.6,100,2,\n"
    "3,0,1.8,2.2,100,2,\n";

TEST(TraceOverlay, EventBandsPairStartsWithEndsInsideTheWindow) {
    const Table rate = csv(RATE);
    const struct {
        const char* name;
        double start, end;
        std::vector<Band> bands;
    } table[] = {
        {"whole events only", 1.2, 1.7, {{1.3, 1.4, A}, {1.5, 1.6, R}}},
        // Begins inside the first event: its tail is not shaded, the others are whole.
        {"starts inside an event", 1.0, 1.7, {{1.3, 1.4, A}, {1.5, 1.6, R}}},
        // Ends inside the last event: its start has no end and is dropped.
        {"ends inside an event", 1.2, 2.0, {{1.3, 1.4, A}, {1.5, 1.6, R}}},
        {"the window end is excluded", 0.0, 1.1, {}},
        {"no events", 3.0, 4.0, {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        expect_bands(event_bands(rate, row.start, row.end), row.bands);
    }
    EXPECT_TRUE(event_bands(csv("id,start_time_s\n0,1.0\n"), 0.0, 2.0).empty());
}

TEST(TraceOverlay, BaselineBlocksRunFromTheBlockAtTheWindowStartToItsEnd) {
    const Table baseline =
        csv("time_s,baseline_pA,stdev_pA\n"
            "0,100,2\n"
            "1,-50,1\n"
            "2,120,3\n"
            "3,130,3\n");
    // T = 6, H = 1: the hysteresis line at mean - sign(mean) 5 sigma.
    const auto segments = baseline_segments(baseline, 1.5, 2.5, 6.0, 1.0);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_DOUBLE_EQ(segments[0].start_s, 1.5);  // the window start, not the block's time
    EXPECT_DOUBLE_EQ(segments[0].end_s, 2.0);
    EXPECT_DOUBLE_EQ(segments[0].mean_pA, -50.0);
    EXPECT_DOUBLE_EQ(segments[0].threshold_level_pA, -44.0);  // towards zero
    EXPECT_DOUBLE_EQ(segments[0].hysteresis_level_pA, -45.0);
    EXPECT_DOUBLE_EQ(segments[1].start_s, 2.0);
    EXPECT_DOUBLE_EQ(segments[1].end_s, 2.5);
    EXPECT_DOUBLE_EQ(segments[1].threshold_level_pA, 102.0);
    EXPECT_DOUBLE_EQ(segments[1].hysteresis_level_pA, 105.0);

    // A window before the first block starts from the earliest block.
    const auto early = baseline_segments(baseline, -1.0, 0.5, 6.0, 1.0);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_DOUBLE_EQ(early[0].start_s, -1.0);
    EXPECT_DOUBLE_EQ(early[0].end_s, 0.5);
    EXPECT_DOUBLE_EQ(early[0].mean_pA, 100.0);
    EXPECT_TRUE(baseline_segments(csv("time_s\n0\n"), 0.0, 1.0, 6.0, 1.0).empty());
}

TEST(TraceExport, NumbersInScientificNotationWithEighteenDigits) {
    const std::vector<double> samples = {100.5, -3.0};
    EXPECT_EQ(trace_csv_text(1.0, 4.0, samples),
              "time_s,current_pA\n"
              "1.250000000000000000e+00,1.005000000000000000e+02\n"
              "1.500000000000000000e+00,-3.000000000000000000e+00\n");
    const std::vector<double> f = {0.0, 1.0}, d = {2e-3, 1.0 / 3.0}, r = {0.0, 0.1};
    const std::string psd = psd_csv_text(f, d, r);
    EXPECT_EQ(psd.substr(0, psd.find('\n')), "frequency_hz,psd_pA2_per_hz,rms_noise_pA");
    EXPECT_NE(psd.find("1.000000000000000000e+00,3.333333333333333148e-01,"
                       "1.000000000000000056e-01\n"),
              std::string::npos)
        << psd;
    // Every value reads back as the same double.
    EXPECT_EQ(std::stod("3.333333333333333148e-01"), 1.0 / 3.0);
}

}  // namespace
}  // namespace tessaline
