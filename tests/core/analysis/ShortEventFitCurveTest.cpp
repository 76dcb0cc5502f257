// The short-event fit as the viewer draws it: which rows have one, the run's filters read from
// its analysis folder, and the curve placed over an event's trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/analysis/EventTrace.h"
#include "core/analysis/ShortEventFitCurve.h"
#include "core/common/Csv.h"
#include "core/common/Table.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

Table one_row(const std::string& header, const std::string& values) {
    Result<Table> table = read_csv_text(header + "\n" + values + "\n");
    EXPECT_TRUE(table.ok()) << table.error();
    return table.take();
}

TEST(ShortEventFitCurve, RowsWithAndWithoutAFit) {
    const std::string header =
        "id,short_fit_depth_pA,short_fit_depth_sd_pA,short_fit_dwell_us,short_fit_dwell_sd_us,"
        "short_fit_rise_us";
    const std::optional<ShortFitValues> fit =
        short_fit_of(one_row(header, "41,94.6,10.6,5.5,0.4,3.4"));
    ASSERT_TRUE(fit);
    EXPECT_DOUBLE_EQ(fit->depth_pA, 94.6);
    EXPECT_DOUBLE_EQ(fit->dwell_sd_us, 0.4);
    EXPECT_DOUBLE_EQ(fit->rise_us, 3.4);
    EXPECT_EQ(short_fit_legend(*fit), "Short-event fit: 94.6 \u00b1 10.6 pA, 5.5 \u00b1 0.4 us");
    // The library writes 0 for an event it did not fit; older tables have empty cells or none.
    for (const char* values : {"7,0,0,0,0,0", "7,,,,,", "7,nan,1,2,3,4", "7,50,1,0,1,2"}) {
        SCOPED_TRACE(values);
        EXPECT_FALSE(short_fit_of(one_row(header, values)));
    }
    EXPECT_FALSE(short_fit_of(one_row("id,short_fit_depth_pA", "7,50")));
    EXPECT_FALSE(short_fit_of(Table{}));
}

class ShortFitAnalysisFolder : public ::testing::Test {
  protected:
    ShortFitAnalysisFolder()
        : folder(fs::temp_directory_path() /
                 ("tessaline_short_fit_" + std::to_string(::getpid()))) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    ~ShortFitAnalysisFolder() override { fs::remove_all(folder); }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder / name) << text;
    }
    fs::path folder;
};

TEST_F(ShortFitAnalysisFolder, FiltersOfTheRun) {
    write("summary.txt",
          "threshold=6.0\ncutoff=0.0\npoles=0\nsampling_rate_hz=500000.0\nevent_filter_hz=150000.0"
          "\nevent_filter_order=6\n");
    write("provenance.json",
          R"({"library_config": "[Event Fitting Settings]\nrecording_filter_hz=100000.0\n)"
          R"(recording_filter_poles=2\n"})");
    FilterChain chain = analysis_filter_chain(folder);
    EXPECT_DOUBLE_EQ(chain.sampling_rate_hz, 500000.0);
    EXPECT_DOUBLE_EQ(chain.recording_hz, 100000.0);
    EXPECT_EQ(chain.recording_poles, 2);
    ASSERT_EQ(chain.zero_phase.size(), 1u);  // the data filter was off
    EXPECT_EQ(chain.zero_phase[0], (std::pair<int, double>{6, 150000.0}));

    // A provenance that is no JSON object, or none at all: the recording's filter is not known.
    for (const char* provenance : {"not json", "[1, 2]", R"({"library_config": 5})"}) {
        write("provenance.json", provenance);
        EXPECT_EQ(analysis_filter_chain(folder).recording_hz, 0.0) << provenance;
    }
    fs::remove(folder / "provenance.json");
    fs::remove(folder / "summary.txt");
    chain = analysis_filter_chain(folder);
    EXPECT_EQ(chain.sampling_rate_hz, 0.0);
    EXPECT_TRUE(chain.zero_phase.empty());
}

// A 3-sample pulse at sample 20.25 of an event file at 500 kHz through the amplifier.
EventTrace pulse_trace(const StepResponseTable& response, double base, double delta) {
    EventTrace trace;
    for (int i = 0; i < 60; ++i) trace.time_us.push_back(1000.0 + 2.0 * i);
    std::vector<double> t(trace.time_us.size());
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<double>(i);
    trace.current = filtered_pulse(response, base, delta, 20.25, 23.25, t);
    trace.cusum.assign(t.size(), base);
    return trace;
}

TEST(ShortEventFitCurve, CurveLiesOnTheEventItWasFittedTo) {
    FilterChain chain;
    chain.sampling_rate_hz = 500000.0;
    chain.recording_hz = 100000.0;
    const Result<StepResponseTable> response = filter_step_response(chain);
    ASSERT_TRUE(response.ok());
    const ShortFitValues fit{88.0, 5.0, 6.0, 0.5, 3.5};
    // Blockages of either polarity, and an enhancement.
    for (const auto& [base, delta] : {std::pair{136.0, -88.0}, {-136.0, 88.0}, {100.0, 88.0}}) {
        SCOPED_TRACE(base);
        const EventTrace trace = pulse_trace(*response, base, delta);
        // Without a sampling rate the trace's spacing stands in.
        FilterChain without_rate = chain;
        without_rate.sampling_rate_hz = 0.0;
        for (const FilterChain& used : {chain, without_rate}) {
            const Result<ShortFitCurve> curve = short_fit_curve(trace, fit, used);
            ASSERT_TRUE(curve.ok()) << curve.error();
            ASSERT_EQ(curve->time_us.size(), (trace.size() - 1) * 8 + 1);
            EXPECT_DOUBLE_EQ(curve->time_us.front(), 1000.0);
            EXPECT_DOUBLE_EQ(curve->time_us.back(), trace.time_us.back());
            for (std::size_t i = 0; i < trace.size(); ++i)
                EXPECT_NEAR(curve->current[8 * i], trace.current[i], 0.05 * 88.0) << i;
            // A 3-sample pulse never reaches its depth through a 100 kHz filter.
            const auto [lo, hi] = std::minmax_element(curve->current.begin(), curve->current.end());
            const double reached = delta < 0 ? base - *lo : *hi - base;
            EXPECT_GT(reached, 0.8 * 88.0);
            EXPECT_LT(reached, 88.0);
        }
    }
}

TEST(ShortEventFitCurve, RefusesTracesWithoutAShape) {
    const ShortFitValues fit{88.0, 5.0, 6.0, 0.5, 3.5};
    EventTrace one;
    one.time_us = {0.0};
    one.current = {100.0};
    one.cusum = {100.0};
    EXPECT_FALSE(short_fit_curve(one, fit, FilterChain{}).ok());
    EventTrace backwards;
    backwards.time_us = {2.0, 0.0};
    backwards.current = {100.0, 100.0};
    backwards.cusum = {100.0, 100.0};
    EXPECT_FALSE(short_fit_curve(backwards, fit, FilterChain{}).ok());
    EventTrace fine = backwards;
    fine.time_us = {0.0, 2.0};
    FilterChain bad_order;
    bad_order.recording_hz = 100000.0;
    bad_order.recording_poles = 0;
    EXPECT_FALSE(short_fit_curve(fine, fit, bad_order).ok());
}

}  // namespace
}  // namespace tessaline
