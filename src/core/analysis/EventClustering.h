#pragma once
// Clustering of a subset's events or inner sublevels, as data operations on the subset: fetch
// the feature columns, prepare and cluster them, write the labels back through set_column,
// and merge two clusters. Nothing is written when a step fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Feedback.h"
#include "core/common/Result.h"
#include "core/numerics/clustering/FeaturePreparation.h"
#include "core/numerics/clustering/GaussianMixture.h"
#include "core/numerics/clustering/Hdbscan.h"

namespace tessaline {

class DBEventDataSetBase;

enum class ClusterMethod { GaussianMixtures, Hdbscan };

// "Gaussian Mixtures" and "HDBscan", as the method chooser shows them.
std::string_view cluster_method_name(ClusterMethod method);
std::optional<ClusterMethod> parse_cluster_method(std::string_view text);

struct ClusterRequest {
    ClusterMethod method = ClusterMethod::GaussianMixtures;
    std::vector<FeatureSpec> features;
    bool sublevels = true;  // one point per inner sublevel, else one per event
    GaussianMixtureOptions gaussian_mixture;
    HdbscanOptions hdbscan;
    // Also say which point is which (ClusterOutcome's ids); costs a table of the columns.
    bool point_ids = false;
};

struct ClusterOutcome {
    std::vector<int> labels;          // one per point
    std::vector<double> confidences;  // largest posterior, or HDBSCAN membership strength
    // With point_ids, which point is which: its event's id, and for sublevels the level's index
    // in the event (empty for events).
    std::vector<std::int64_t> event_ids;
    std::vector<std::int64_t> level_indices;
};

// Table names and result columns the clustering reads and writes.
inline constexpr const char* EVENTS_TABLE = "events";
inline constexpr const char* SUBLEVELS_TABLE = "sublevels";
inline constexpr const char* CLUSTER_ID_COLUMN = "cluster_id";
inline constexpr const char* CLUSTER_CONFIDENCE_COLUMN = "cluster_confidence";
inline constexpr const char* SUBLEVEL_LABELS_COLUMN = "sublevel_labels";
inline constexpr const char* SUBLEVEL_CONFIDENCE_COLUMN = "sublevel_label_confidence";

// True when the column belongs to the subset's "sublevels" table.
bool is_sublevel_column(DBEventDataSetBase& subset, const std::string& column);

// The run-button and status rules: sublevel clustering needs a sublevel column, event
// clustering allows none; unknown columns are named.
Status check_feature_columns(DBEventDataSetBase& subset, const std::vector<FeatureSpec>& features,
                             bool sublevels);

// Fetches, prepares and clusters; writes nothing. feedback follows the clustering step (see
// fit_gaussian_mixture and run_hdbscan); once it is cancelled, the failure CLUSTERING_CANCELLED.
Result<ClusterOutcome> compute_clusters(DBEventDataSetBase& subset, const ClusterRequest& request,
                                        Feedback* feedback = nullptr);

// Writes an outcome: "cluster_id"/"cluster_confidence" of "events", or the sublevel columns
// through build_sublevel_column.
Status write_clusters(DBEventDataSetBase& subset, const ClusterOutcome& outcome, bool sublevels);

// compute_clusters then write_clusters. The feedback is committed before the write, so a
// cancel either comes in time and nothing is written, or is refused.
Result<ClusterOutcome> update_cluster(DBEventDataSetBase& subset, const ClusterRequest& request,
                                      Feedback* feedback = nullptr);

// Inner-sublevel labels and confidences expanded to every row of "sublevels" (-2 and 1 for
// the first and last level of each event) and written. The per-event level counts are taken
// from the "sublevels" rows themselves, so the labels always land on the rows they came from.
Status build_sublevel_column(DBEventDataSetBase& subset, const std::vector<int>& labels,
                             const std::vector<double>& confidences);

// Labels (and confidences) as the merge row reads them: "sublevel_labels" of inner sublevels
// or "cluster_id" of events. Missing values are an error.
Result<ClusterOutcome> read_cluster_labels(DBEventDataSetBase& subset, bool sublevels);

// The points of the cluster plot: the features of the rows that carry a label (log step
// applied, no normalisation, so the plot shows the features in their own units) split by
// label in increasing order. Rows with a non-finite coordinate (the logarithm of a value of the
// other sign) cannot be drawn and are left out.
struct ClusterPlotSeries {
    int label = 0;
    std::vector<std::vector<double>> coordinates;  // one series per feature
};
struct ClusterPlotData {
    std::vector<ClusterPlotSeries> series;  // by increasing label
    int largest_label = -1;                 // of every labelled row, drawn or not
    std::size_t dropped = 0;                // rows left out
};
Result<ClusterPlotData> cluster_plot_data(DBEventDataSetBase& subset,
                                          const std::vector<FeatureSpec>& features, bool sublevels);

// Distinct labels in increasing order (the merge row's chooser entries).
Result<std::vector<int>> cluster_merge_options(DBEventDataSetBase& subset, bool sublevels);

// Every item labelled `left` gets `right` and confidence 1; written back. Returns the number
// of items relabelled.
Result<std::size_t> merge_clusters(DBEventDataSetBase& subset, int left, int right, bool sublevels);

}  // namespace tessaline
