#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/analysis/EventClustering.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBDataManager.h"
#include "core/numerics/clustering/ClusteringTestSupport.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

// Events of two kinds: short shallow ones whose inner levels sit near 80 pA and long deep ones
// near 40 pA. Event i has 3 levels when i is even, 4 when odd (baselines 100 pA around them).
constexpr int N_EVENTS = 40;

// Events 0 and 1 of each group of four are short, 2 and 3 are long. Both kinds thus contain even
// and odd events, so the number of levels doesn't give the kind away, and 40 events split into 20
// and 20.
bool is_long(int i) {
    return i % 4 >= 2;
}

// The second term adds a repeatable spread of 0 to 1.48 pA. Event 2 with j = 0 has 14 % 5 = 4 and
// gives 41.48; event 0 gives exactly 80.
double inner_level(int i, int j) {
    return (is_long(i) ? 40.0 : 80.0) + 0.37 * ((i * 7 + j * 3) % 5);
}

// Joins list values with semicolons, since commas separate the columns: {100, 80, 100} becomes
// "100;80;100".
std::string join(const std::vector<double>& values) {
    std::ostringstream out;
    for (std::size_t k = 0; k < values.size(); ++k) out << (k ? ";" : "") << values[k];
    return out.str();
}

// Writes one header and one row for each event. The values are streamed by position, so a column
// added to the header needs its value at the same place in the row below.
std::string events_csv() {
    std::ostringstream csv;
    csv << "id,adj_id,type,start_time_s,duration_us,threshold,event_delay_s,baseline_before_pA,"
           "baseline_after_pA,effective_baseline_pA,area_pC,average_blockage_pA,"
           "relative_average_blockage,max_blockage_pA,relative_max_blockage,"
           "max_blockage_duration_us,min_blockage_pA,relative_min_blockage,"
           "min_blockage_duration_us,n_levels,level_current_pA,level_duration_us,blockages_pA,"
           "stdev_pA,residual_pA,max_deviation_pA,first_level,last_level,count,event_shape,"
           "trimmed_shape,trimmed_n_levels,rc_const1_us,rc_const2_us,intra_crossings,"
           "intra_crossing_times_us\n";
    for (int i = 0; i < N_EVENTS; ++i) {
        const int n_levels = i % 2 == 0 ? 3 : 4;
        std::vector<double> current{100.0};
        // Two of the levels are the baselines at either end, which leaves one inner level for even
        // events and two for odd ones.
        for (int j = 0; j < n_levels - 2; ++j) current.push_back(inner_level(i, j));
        current.push_back(100.0);
        std::vector<double> durations(current.size(), 10.0);
        std::vector<double> blockages;
        for (double c : current) blockages.push_back(100.0 - c);
        const std::vector<double> stdev(current.size(), 1.5);
        // Short events last 20 to 21.2 us and long ones 200 to 212 us, so the kinds stay a factor
        // of about ten apart.
        const double duration = (is_long(i) ? 200.0 : 20.0) * (1.0 + 0.01 * (i % 7));
        // Taken from the first inner level only. Event 1 has 80.74 pA there, hence a blockage of
        // 19.26 pA, although its second inner level is 80 pA.
        const double blockage = 100.0 - current[1];
        // The row ends with a comma, which leaves the last column, the crossing times, empty to
        // match the zero crossings before it.
        csv << i << ',' << i << ",0," << 0.5 * i << ',' << duration << ",5.0,0.5,100.0,100.0,100.0,"
            << 1e-5 * duration << ',' << blockage << ',' << blockage / 100 << ',' << blockage << ','
            << blockage / 100 << ',' << duration << ',' << blockage << ',' << blockage / 100 << ','
            << duration << ',' << n_levels << ',' << join(current) << ',' << join(durations) << ','
            << join(blockages) << ',' << join(stdev) << ",1.2," << blockage << ',' << current[1]
            << ',' << current[n_levels - 2] << ",1,0,0," << n_levels << ",0.0,0.0,0,\n";
    }
    return csv.str();
}

// Loads the generated events into a database-backed dataset for each test. Process id and test
// name make the folder unique, so tests running in parallel don't share files.
class EventClusteringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tessaline_clustering_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "events.csv") << events_csv();
        auto dataset = load_analysis_dataset(dir_, manager_);
        ASSERT_TRUE(dataset.ok()) << dataset.error();
        dataset_ = dataset.take();
        subset_ = dataset_->get_subset(FULL_DATASET_NAME);
        ASSERT_NE(subset_, nullptr);
    }
    void TearDown() override {
        // The dataset is null when loading failed in SetUp. Otherwise its database is released
        // before the folder is deleted.
        if (dataset_) dataset_->release_db();
        std::filesystem::remove_all(dir_);
    }

    // Reads one stored column as numbers. A failed fetch is recorded as a test failure but still
    // returns an empty vector, so callers compare sizes before they index.
    std::vector<double> column(const std::string& table, const std::string& name) {
        auto fetch = subset_->get_columns(table, {name});
        EXPECT_TRUE(!fetch.columns.empty() && fetch.columns.front().has_value()) << name;
        return fetch.columns.empty() || !fetch.columns.front() ? std::vector<double>{}
                                                               : *fetch.columns.front();
    }

    // The fixed seed makes the mixture fit repeatable, and two components match the two kinds of
    // events.
    static ClusterRequest gmm_request(std::vector<FeatureSpec> features, bool sublevels) {
        ClusterRequest request;
        request.method = ClusterMethod::GaussianMixtures;
        request.features = std::move(features);
        request.sublevels = sublevels;
        request.gaussian_mixture.n_components = 2;
        request.gaussian_mixture.n_init = 4;
        request.gaussian_mixture.seed = 5;
        return request;
    }

    std::filesystem::path dir_;
    DBDataManager manager_;
    std::shared_ptr<DBEventDataset> dataset_;
    std::shared_ptr<DBEventSubset> subset_;
};

// Clusters events by duration and blockage, checks that the stored labels and confidences equal
// the returned ones, then merges the two clusters into one.
TEST_F(EventClusteringTest, EventClustersAreWrittenAndMerged) {
    const auto request = gmm_request({{"duration_us", true, Normalization::Default},
                                      {"average_blockage_pA", false, Normalization::Default}},
                                     false);
    const auto outcome = update_cluster(*subset_, request);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    std::vector<int> truth;
    for (int i = 0; i < N_EVENTS; ++i) truth.push_back(is_long(i) ? 1 : 0);
    // The adjusted Rand index compares groupings and ignores how the clusters are numbered, so 1.0
    // means a perfect split even if 0 and 1 are swapped.
    EXPECT_DOUBLE_EQ(testing::adjusted_rand_index(outcome->labels, truth), 1.0);

    const auto stored = read_cluster_labels(*subset_, false);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored->labels, outcome->labels);
    EXPECT_EQ(stored->confidences, outcome->confidences);

    const auto options = cluster_merge_options(*subset_, false);
    ASSERT_TRUE(options.ok()) << options.error();
    EXPECT_EQ(*options, (std::vector<int>{0, 1}));

    // Which kind got label 0 isn't fixed, so the label of event 0 is taken and the other follows
    // from it.
    const int left = outcome->labels[0];
    const int right = 1 - left;
    const auto merged = merge_clusters(*subset_, left, right, false);
    ASSERT_TRUE(merged.ok()) << merged.error();
    // The return value counts the relabelled events, which is the half that carried the left
    // label.
    EXPECT_EQ(*merged, static_cast<std::size_t>(N_EVENTS / 2));
    const auto after = read_cluster_labels(*subset_, false);
    ASSERT_TRUE(after.ok()) << after.error();
    for (int i = 0; i < N_EVENTS; ++i) {
        // All events now carry the right label. Those that moved get confidence 1, while those
        // that already had it keep their fitted confidence.
        EXPECT_EQ(after->labels[i], right);
        if (outcome->labels[i] == left)
            EXPECT_EQ(after->confidences[i], 1.0);
        else
            EXPECT_EQ(after->confidences[i], outcome->confidences[i]);
    }
}

// Clusters the inner levels with HDBSCAN and checks that baseline rows receive the reserved label
// -2 and confidence 1 instead of joining a cluster. Each kind supplies 30 inner levels, well above
// the minimum cluster size of 10.
TEST_F(EventClusteringTest, SublevelClustersKeepBaselinesApart) {
    ClusterRequest request;
    request.method = ClusterMethod::Hdbscan;
    request.features = {{"level_current_pA", false, Normalization::None},
                        {"duration_us", true, Normalization::None}};
    request.sublevels = true;
    request.hdbscan.min_cluster_size = 10;
    request.hdbscan.min_samples = 3;
    // The kinds lie 40 pA apart; the small steps inside a kind merge below this distance.
    request.hdbscan.cluster_selection_epsilon = 5.0;
    const auto outcome = update_cluster(*subset_, request);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // Only inner levels are clustered: 20 events with one and 20 with two give 60 labels. The
    // sublevels table also holds the 80 baseline rows.
    ASSERT_EQ(outcome->labels.size(),
              static_cast<std::size_t>(N_EVENTS / 2 * 1 + N_EVENTS / 2 * 2));

    const auto labels = column(SUBLEVELS_TABLE, SUBLEVEL_LABELS_COLUMN);
    const auto confidences = column(SUBLEVELS_TABLE, SUBLEVEL_CONFIDENCE_COLUMN);
    const auto current = column(SUBLEVELS_TABLE, "level_current_pA");
    ASSERT_EQ(labels.size(), current.size());
    ASSERT_EQ(confidences.size(), current.size());
    // -10 marks a cluster whose label hasn't been seen yet. It must be a value that no row can
    // carry.
    int shallow = -10;
    int deep = -10;
    for (std::size_t r = 0; r < labels.size(); ++r) {
        // Exact comparison works because the generator writes the baselines as the whole number
        // 100, and inner levels stay below 82.
        if (current[r] == 100.0) {
            EXPECT_EQ(labels[r], -2.0) << "row " << r;
            EXPECT_EQ(confidences[r], 1.0) << "row " << r;
            continue;
        }
        // The limit of 60 lies between the highest deep level, 41.48, and the lowest shallow one,
        // 80. The reference lets the first row of a kind set its label, which every later row of
        // that kind must match.
        int& expected = current[r] > 60.0 ? shallow : deep;
        if (expected == -10) expected = static_cast<int>(labels[r]);
        EXPECT_EQ(labels[r], expected) << "row " << r;
        EXPECT_GE(labels[r], 0.0);
    }
    EXPECT_NE(shallow, deep);

    const auto options = cluster_merge_options(*subset_, true);
    ASSERT_TRUE(options.ok()) << options.error();
    // Two options means that the baseline label -2 isn't offered for merging.
    EXPECT_EQ(options->size(), 2U);
    ASSERT_TRUE(merge_clusters(*subset_, deep, shallow, true).ok());
    // After merging deep into shallow, the baseline rows must still have their own label.
    for (double label : column(SUBLEVELS_TABLE, SUBLEVEL_LABELS_COLUMN)) {
        EXPECT_TRUE(label == -2.0 || label == shallow);
    }
}

TEST_F(EventClusteringTest, RejectedRunsWriteNothing) {
    struct Case {
        const char* name;
        ClusterRequest request;
        const char* message;  // part of the error text
    };
    auto with_k = [](ClusterRequest request, int k) {
        request.gaussian_mixture.n_components = k;
        return request;
    };
    const std::vector<Case> cases{
        {"sublevel column for events", gmm_request({{"level_current_pA"}, {"duration_us"}}, false),
         "None of the columns may be a sublevel column to cluster events"},
        {"no sublevel column for sublevels", gmm_request({{"duration_us"}, {"area_pC"}}, true),
         "At least one of the feature columns must be a sublevel column to cluster sublevels"},
        {"unknown column", gmm_request({{"duration_us"}, {"no_such_column"}}, false),
         "no_such_column"},
        // intra_crossings is 0 for every event: its logarithm is not finite.
        {"log of zeros", gmm_request({{"duration_us"}, {"intra_crossings", true}}, false),
         "intra_crossings"},
        {"more clusters than points",
         with_k(gmm_request({{"duration_us"}, {"area_pC"}}, false), 41),
         "41 clusters to 40 points"},
    };
    auto snapshot = [&] {
        std::vector<std::vector<double>> columns;
        for (const char* name : {CLUSTER_ID_COLUMN, CLUSTER_CONFIDENCE_COLUMN})
            columns.push_back(column(EVENTS_TABLE, name));
        for (const char* name : {SUBLEVEL_LABELS_COLUMN, SUBLEVEL_CONFIDENCE_COLUMN})
            columns.push_back(column(SUBLEVELS_TABLE, name));
        return columns;
    };
    const auto before = snapshot();
    auto same = [](const std::vector<std::vector<double>>& a,
                   const std::vector<std::vector<double>>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].size() != b[i].size()) return false;
            for (std::size_t j = 0; j < a[i].size(); ++j) {
                if (!(a[i][j] == b[i][j] || (std::isnan(a[i][j]) && std::isnan(b[i][j]))))
                    return false;
            }
        }
        return true;
    };
    for (const auto& c : cases) {
        const auto outcome = update_cluster(*subset_, c.request);
        ASSERT_FALSE(outcome.ok()) << c.name;
        EXPECT_NE(outcome.error().find(c.message), std::string::npos)
            << c.name << ": " << outcome.error();
        EXPECT_TRUE(same(snapshot(), before)) << c.name;
    }
    // Labels that do not fit the sublevel rows are refused before anything is written.
    EXPECT_TRUE(test::fails_with(build_sublevel_column(*subset_, {0, 1}, {1.0, 1.0}),
                                 "got 2 labels for 60 inner sublevels; nothing written"));
    EXPECT_TRUE(same(snapshot(), before));
    EXPECT_TRUE(is_sublevel_column(*subset_, "level_current_pA"));
    EXPECT_FALSE(is_sublevel_column(*subset_, "duration_us"));
}

TEST_F(EventClusteringTest, CancelledRunsWriteNothing) {
    const auto before = column(EVENTS_TABLE, CLUSTER_ID_COLUMN);
    for (ClusterMethod method : {ClusterMethod::GaussianMixtures, ClusterMethod::Hdbscan}) {
        auto request = gmm_request({{"duration_us", true}, {"average_blockage_pA"}}, false);
        request.method = method;
        request.hdbscan.min_cluster_size = 5;
        int calls = 0;
        Feedback feedback;
        feedback.set_progress_listener([&](std::uint64_t, std::uint64_t) {
            if (++calls >= 2) feedback.cancel();  // stop at the second report
        });
        const auto outcome = update_cluster(*subset_, request, &feedback);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), CLUSTERING_CANCELLED);
        const auto after = column(EVENTS_TABLE, CLUSTER_ID_COLUMN);
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i)
            EXPECT_TRUE(after[i] == before[i] || (std::isnan(after[i]) && std::isnan(before[i])));
    }
}

TEST_F(EventClusteringTest, PlotDataSplitsLoggedFeaturesByLabel) {
    ClusterRequest request;
    request.method = ClusterMethod::Hdbscan;
    request.features = {{"level_current_pA", false, Normalization::None},
                        {"duration_us", true, Normalization::None}};
    request.hdbscan.min_cluster_size = 10;
    request.hdbscan.min_samples = 3;
    request.hdbscan.cluster_selection_epsilon = 5.0;
    const auto outcome = update_cluster(*subset_, request);
    ASSERT_TRUE(outcome.ok()) << outcome.error();

    // duration_us logged, level_current_pA as it is; one point per inner level.
    const auto data =
        cluster_plot_data(*subset_, {{"duration_us", true}, {"level_current_pA", false}}, true);
    ASSERT_TRUE(data.ok()) << data.error();
    ASSERT_EQ(data->series.size(), 2U);
    EXPECT_LT(data->series[0].label, data->series[1].label);
    EXPECT_EQ(data->largest_label, data->series[1].label);
    EXPECT_EQ(data->dropped, 0U);
    std::size_t points = 0;
    for (const auto& series : data->series) {
        ASSERT_EQ(series.coordinates.size(), 2U);
        ASSERT_EQ(series.coordinates[0].size(), series.coordinates[1].size());
        points += series.coordinates[0].size();
        const bool deep = series.coordinates[1].front() < 60.0;
        for (std::size_t i = 0; i < series.coordinates[0].size(); ++i) {
            // Long deep events last about 200 us, short shallow ones 20 us.
            EXPECT_NEAR(series.coordinates[0][i], deep ? std::log10(200.0) : std::log10(20.0),
                        0.05);
            EXPECT_EQ(series.coordinates[1][i] < 60.0, deep);
        }
    }
    EXPECT_EQ(points, outcome->labels.size());
}

}  // namespace
}  // namespace tessaline
