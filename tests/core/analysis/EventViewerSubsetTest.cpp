// Subset-level work of the event viewer and the capture-rate tab on a small analysis.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/analysis/EventDeletion.h"
#include "core/analysis/SubsetCaptureRate.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBDataManager.h"
#include "core/datastore/DBEventDataset.h"
#include "core/datastore/DBEventSubset.h"

namespace tessaline {
namespace {

// Holds just the columns the tests vary. events_csv fills the other columns with the same values
// in each row.
struct EventRow {
    int id;
    int type;
    double start_time_s;
};

// The events table the detection library writes, one plain three-level event per row.
std::string events_csv(const std::vector<EventRow>& rows) {
    std::ostringstream csv;
    csv << "id,adj_id,type,start_time_s,duration_us,threshold,event_delay_s,baseline_before_pA,"
           "baseline_after_pA,effective_baseline_pA,area_pC,average_blockage_pA,"
           "relative_average_blockage,max_blockage_pA,relative_max_blockage,"
           "max_blockage_duration_us,min_blockage_pA,relative_min_blockage,"
           "min_blockage_duration_us,n_levels,level_current_pA,level_duration_us,blockages_pA,"
           "stdev_pA,residual_pA,max_deviation_pA,first_level,last_level,count,event_shape,"
           "trimmed_shape,trimmed_n_levels,rc_const1_us,rc_const2_us,intra_crossings,"
           "intra_crossing_times_us\n";
    // The id goes out twice, once as adj_id, and the trailing comma leaves intra_crossing_times_us
    // empty. Values have to follow the header's column order, with per-level lists joined by
    // semicolons. event_delay_s is 0.5 whatever the start times are, so delays that fit the start
    // times can't come from that column.
    for (const EventRow& row : rows)
        csv << row.id << ',' << row.id << ',' << row.type << ',' << row.start_time_s
            << ",20,5.0,0.5,100.0,100.0,100.0,0.0002,20,0.2,20,0.2,20,20,0.2,20,3,100;80;100,10;10;"
               "10,"
               "0;20;0,1.5;1.5;1.5,1.2,20,80,80,1,0,0,3,0.0,0.0,0,\n";
    return csv.str();
}

class SubsetWork : public ::testing::Test {
  protected:
    // Returns void because ASSERT_TRUE can only be used in a function without a return value. A
    // second call in the same test reuses the folder and overwrites events.csv.
    void load(const std::vector<EventRow>& rows) {
        // The process id and the test name keep tests that run in parallel out of each other's
        // folders.
        dir_ = std::filesystem::temp_directory_path() /
               ("tessaline_subset_work_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader reads it.
        std::ofstream(dir_ / "events.csv") << events_csv(rows);
        auto dataset = load_analysis_dataset(dir_, manager_);
        ASSERT_TRUE(dataset.ok()) << dataset.error();
        dataset_ = dataset.take();
    }
    // dataset_ is still null if loading failed. The database is released first, and the folder the
    // dataset was loaded from is deleted after that.
    void TearDown() override {
        if (dataset_) dataset_->release_db();
        std::filesystem::remove_all(dir_);
    }
    // Looks the subset up by name on each call, so after a deletion it reads the subset now stored
    // under that name.
    SubsetEventIds ids_of(const std::string& subset) {
        return subset_event_ids(*dataset_->get_subset(subset));
    }

    std::filesystem::path dir_;
    // Declared before dataset_ and therefore destroyed after it, since the dataset is loaded
    // through this manager.
    DBDataManager manager_;
    std::shared_ptr<DBEventDataset> dataset_;
};

TEST_F(SubsetWork, DeletingTakesTheEventOutOfOneSubsetOnly) {
    load({{8, 0, 0.0}, {3, 1, 1.0}, {5, 0, 2.0}});
    auto copy = dataset_->get_subset(FULL_DATASET_NAME)
                    ->make_subset_via_sql("Copy", "SELECT * FROM events");
    ASSERT_TRUE(copy) << copy.error();
    ASSERT_TRUE(dataset_->add_subset("Copy", copy.take()).ok());

    const SubsetEventIds before = ids_of(FULL_DATASET_NAME);
    EXPECT_EQ(before.ids, (std::vector<std::int64_t>{8, 3, 5}));  // row order, not id order
    EXPECT_EQ(before.type_of(3), 1);
    EXPECT_EQ(before.position_of(5), 2);
    EXPECT_EQ(before.position_of(4), -1);

    auto left = delete_event_from_subset(*dataset_, FULL_DATASET_NAME, 3);
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(*left, 2);
    EXPECT_EQ(ids_of(FULL_DATASET_NAME).ids, (std::vector<std::int64_t>{8, 5}));
    EXPECT_EQ(ids_of("Copy").ids, (std::vector<std::int64_t>{8, 3, 5}));
    // The new subset is added under the old name in place of the removed one.
    EXPECT_EQ(dataset_->get_subset_list(), (std::vector<std::string>{"Copy", FULL_DATASET_NAME}));
}

TEST_F(SubsetWork, DeletingTheOnlyEventLeavesAnEmptySubset) {
    load({{1, 0, 0.0}, {2, 0, 1.0}});
    auto one = dataset_->get_subset(FULL_DATASET_NAME)
                   ->make_subset_via_sql("One", "SELECT * FROM events WHERE id = 2");
    ASSERT_TRUE(one) << one.error();
    ASSERT_TRUE(dataset_->add_subset("One", one.take()).ok());
    auto left = delete_event_from_subset(*dataset_, "One", 2);
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(*left, 0);
    EXPECT_TRUE(ids_of("One").ids.empty());
    EXPECT_FALSE(delete_event_from_subset(*dataset_, "Missing", 2));
}

TEST_F(SubsetWork, CaptureRateOfASubsetUsesItsSortedStartTimes) {
    // Delays at spread quantiles of an exponential (2 Hz), rounded to ms; rows stored latest
    // first, so the fit sees them only once sorted.
    std::vector<double> times{0.0};
    // Inverts the exponential distribution at p = (i + 0.5) / 60 with delay = -ln(1 - p) / 2. The
    // half step keeps p below 1, so the logarithm stays finite. The delays run from 0.004 s at i =
    // 0 to 2.394 s at i = 59.
    for (int i = 0; i < 60; ++i) {
        const double delay = std::round(-std::log1p(-(i + 0.5) / 60.0) / 2.0 * 1000.0) / 1000.0;
        // Rounding the sum again keeps it on the millisecond grid. The times stay near 30 s at
        // most, so they fit the six significant digits the CSV stream prints by default.
        times.push_back(std::round((times.back() + delay) * 1000.0) / 1000.0);
    }
    double shortest = 1e300;
    double longest = 0.0;
    // Delays are taken again as differences of the rounded times, because those are what the file
    // holds. The 61 times give 60 delays.
    for (std::size_t i = 1; i < times.size(); ++i) {
        shortest = std::min(shortest, times[i] - times[i - 1]);
        longest = std::max(longest, times[i] - times[i - 1]);
    }
    std::vector<EventRow> rows;
    // The test compares before it decrements, so the body sees 60 down to 0 and an unsigned index
    // still ends the loop.
    for (std::size_t i = times.size(); i-- > 0;)
        rows.push_back({static_cast<int>(i) + 1, 0, times[i]});
    load(rows);
    auto fit = subset_capture_rate(*dataset_->get_subset(FULL_DATASET_NAME), 20);
    ASSERT_TRUE(fit) << fit.error();
    ASSERT_EQ(fit->bin_centres.size(), 20u);
    // The 20 bins split the range from log10(shortest) to log10(longest) evenly, so the first and
    // last centres lie half a width inside the ends.
    const double width = (std::log10(longest) - std::log10(shortest)) / 20;
    EXPECT_NEAR(fit->bin_centres.front(), std::log10(shortest) + width / 2, 1e-9);
    EXPECT_NEAR(fit->bin_centres.back(), std::log10(longest) - width / 2, 1e-9);
    double total = 0;
    for (double count : fit->counts) total += count;
    // Every delay has to land in a bin, including the longest one, which sits on the upper edge.
    EXPECT_EQ(total, 60);
    EXPECT_GT(fit->rate_hz, 0.0);

    // Both events start at 1.0 s, so the only delay is 0, which has no logarithm, and no fit is
    // expected.
    load({{1, 0, 1.0}, {2, 0, 1.0}});
    EXPECT_FALSE(subset_capture_rate(*dataset_->get_subset(FULL_DATASET_NAME), std::nullopt));
}

}  // namespace
}  // namespace tessaline
