#include "core/analysis/EventClustering.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>

#include "core/datastore/DBEventDataSetBase.h"
#include "core/numerics/clustering/SublevelLabels.h"

namespace tessaline {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The per-event fetch, inner rows only; every column must come back.
// The event id ("id") and level index ("idx", sublevels only) of each fetched row.
struct PointIds {
    std::vector<std::int64_t> event_ids;
    std::vector<std::int64_t> level_indices;
};

Result<std::vector<std::vector<double>>> fetch_columns(DBEventDataSetBase& subset,
                                                       const std::vector<std::string>& names,
                                                       PointIds* ids = nullptr) {
    using R = Result<std::vector<std::vector<double>>>;
    ColumnFetch fetch;
    try {
        fetch = subset.parse_db_columns_by_event_id(names, false, ids != nullptr);
    } catch (const std::exception& e) {
        return R::failure(e.what());
    }
    // The table form (asked for the ids) holds the columns by name.
    if (ids != nullptr) {
        fetch.columns.clear();
        for (const auto& name : names) {
            if (!fetch.table.has_column(name)) {
                fetch.columns.emplace_back();
                continue;
            }
            const Column& column = fetch.table.column(name);
            std::vector<double> values(column.size());
            for (std::size_t row = 0; row < column.size(); ++row)
                values[row] = column.as_double(row);
            fetch.columns.emplace_back(std::move(values));
        }
    }
    std::vector<std::vector<double>> columns;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i >= fetch.columns.size() || !fetch.columns[i]) {
            return R::failure("column '" + names[i] + "' was not found in subset '" +
                              subset.get_name() + "'");
        }
        columns.push_back(std::move(*fetch.columns[i]));
    }
    if (ids != nullptr && fetch.table.has_column("id")) {
        const bool levels = fetch.table.column_index("idx") < fetch.table.column_index("id") &&
                            fetch.table.has_column("idx");
        const Column& id = fetch.table.column("id");
        for (std::size_t row = 0; row < id.size(); ++row) {
            ids->event_ids.push_back(static_cast<std::int64_t>(id.as_double(row)));
            if (levels)
                ids->level_indices.push_back(
                    static_cast<std::int64_t>(fetch.table.column("idx").as_double(row)));
        }
    }
    return columns;
}

// Labels are stored as Int64 but come back through fetch_columns as doubles, which is why
// read_cluster_labels checks for whole numbers before casting.
Column int_column(const std::vector<int>& values) {
    Column column(ColumnType::Int64);
    column.reserve(values.size());
    for (int v : values) column.push_int(v);
    return column;
}

Column double_column(const std::vector<double>& values) {
    Column column(ColumnType::Double);
    column.reserve(values.size());
    for (double v : values) column.push_double(v);
    return column;
}

// Both result columns of one table, or neither; the data store says why a write failed.
Status write_pair(DBEventDataSetBase& subset, const std::string& table,
                  const std::string& label_column, const std::vector<int>& labels,
                  const std::string& confidence_column, const std::vector<double>& confidences) {
    try {
        // Labels and confidences go in one call, so that a new label column is not paired with
        // confidences from an earlier run.
        const Status written = subset.set_columns(
            table,
            {{label_column, int_column(labels)}, {confidence_column, double_column(confidences)}});
        if (!written) {
            return Status::failure("writing the cluster labels into table '" + table +
                                   "' failed: " + written.message());
        }
    } catch (const std::exception& e) {
        return Status::failure(e.what());
    }
    return Status::success();
}

}  // namespace

std::string_view cluster_method_name(ClusterMethod method) {
    return method == ClusterMethod::Hdbscan ? "HDBscan" : "Gaussian Mixtures";
}

// The match is exact and case-sensitive: "HDBSCAN" gives nullopt. These strings must stay equal to
// those in cluster_method_name, or a name shown by one is not understood by the other.
std::optional<ClusterMethod> parse_cluster_method(std::string_view text) {
    if (text == "Gaussian Mixtures") return ClusterMethod::GaussianMixtures;
    if (text == "HDBscan") return ClusterMethod::Hdbscan;
    return std::nullopt;
}

// Goes by name alone, so a column that exists in both "sublevels" and another table counts as a
// sublevel column.
bool is_sublevel_column(DBEventDataSetBase& subset, const std::string& column) {
    return contains(subset.get_column_list_by_table(SUBLEVELS_TABLE), column);
}

Status check_feature_columns(DBEventDataSetBase& subset, const std::vector<FeatureSpec>& features,
                             bool sublevels) {
    if (features.empty()) return Status::failure("no feature columns were given");
    const auto tables = subset.get_table_list();
    bool any_sublevel = false;
    for (const auto& feature : features) {
        // A feature may live in any table of the subset. With sublevels on, event columns can
        // therefore be mixed in, as long as one feature comes from "sublevels".
        const bool known = std::any_of(tables.begin(), tables.end(), [&](const std::string& t) {
            return contains(subset.get_column_list_by_table(t), feature.column);
        });
        if (!known) {
            return Status::failure("column '" + feature.column + "' was not found in subset '" +
                                   subset.get_name() + "'");
        }
        any_sublevel = any_sublevel || is_sublevel_column(subset, feature.column);
    }
    if (sublevels && !any_sublevel) {
        return Status::failure(
            "At least one of the feature columns must be a sublevel column to cluster sublevels");
    }
    // A sublevel feature has a value per level, not per event, so its labels could not be matched
    // one to one with the rows of "events".
    if (!sublevels && any_sublevel) {
        return Status::failure("None of the columns may be a sublevel column to cluster events");
    }
    return Status::success();
}

Result<ClusterOutcome> compute_clusters(DBEventDataSetBase& subset, const ClusterRequest& request,
                                        Feedback* feedback) {
    using R = Result<ClusterOutcome>;
    if (auto status = check_feature_columns(subset, request.features, request.sublevels); !status) {
        return R::failure(status.message());
    }
    std::vector<std::string> names;
    for (const auto& feature : request.features) names.push_back(feature.column);
    PointIds ids;
    auto columns = fetch_columns(subset, names, request.point_ids ? &ids : nullptr);
    if (!columns) return R::failure(columns.error());
    auto points = prepare_points(*columns, request.features);
    if (!points) return R::failure(points.error());
    if (points->n_points == 0) return R::failure("there are no points to cluster");

    ClusterOutcome outcome;
    if (request.method == ClusterMethod::GaussianMixtures) {
        auto fit = fit_gaussian_mixture(*points, request.gaussian_mixture, feedback);
        if (!fit) return R::failure(fit.error());
        outcome.labels = std::move(fit->labels);
        outcome.confidences = std::move(fit->confidences);
    } else {
        auto result = run_hdbscan(*points, request.hdbscan, feedback);
        if (!result) return R::failure(result.error());
        outcome.labels = std::move(result->labels);
        outcome.confidences = std::move(result->probabilities);
    }
    if (ids.event_ids.size() == outcome.labels.size()) {
        outcome.event_ids = std::move(ids.event_ids);
        if (ids.level_indices.size() == outcome.labels.size())
            outcome.level_indices = std::move(ids.level_indices);
    }
    return outcome;
}

Status write_clusters(DBEventDataSetBase& subset, const ClusterOutcome& outcome, bool sublevels) {
    if (sublevels) return build_sublevel_column(subset, outcome.labels, outcome.confidences);
    return write_pair(subset, EVENTS_TABLE, CLUSTER_ID_COLUMN, outcome.labels,
                      CLUSTER_CONFIDENCE_COLUMN, outcome.confidences);
}

Result<ClusterOutcome> update_cluster(DBEventDataSetBase& subset, const ClusterRequest& request,
                                      Feedback* feedback) {
    auto outcome = compute_clusters(subset, request, feedback);
    if (!outcome) return outcome;
    if (feedback && !feedback->commit())
        return Result<ClusterOutcome>::failure(CLUSTERING_CANCELLED);
    if (auto status = write_clusters(subset, *outcome, request.sublevels); !status) {
        return Result<ClusterOutcome>::failure(status.message());
    }
    return outcome;
}

Status build_sublevel_column(DBEventDataSetBase& subset, const std::vector<int>& labels,
                             const std::vector<double>& confidences) {
    // The key column ties each sublevel row to its event. When the metadata names none for this
    // table, "id" is used.
    const std::string* key = subset.table_metadata()._key_column_names.get(SUBLEVELS_TABLE);
    const std::string key_column = key != nullptr ? *key : "id";
    std::vector<double> row_event_ids;
    try {
        auto fetch = subset.get_columns(SUBLEVELS_TABLE, {key_column});
        if (fetch.columns.empty() || !fetch.columns.front()) {
            return Status::failure("subset '" + subset.get_name() + "' has no sublevel table");
        }
        row_event_ids = std::move(*fetch.columns.front());
    } catch (const std::exception& e) {
        return Status::failure(e.what());
    }
    // Runs of rows per event decide where the labels go. An event with four rows and inner labels
    // 0, 1 becomes -2, 0, 1, -2, with confidence 1 on the two outer rows. A failure here returns
    // before write_pair, so the table keeps its old columns.
    auto expanded = expand_sublevel_labels(row_event_ids, labels, confidences);
    if (!expanded) return Status::failure(expanded.error() + "; nothing written");
    return write_pair(subset, SUBLEVELS_TABLE, SUBLEVEL_LABELS_COLUMN, expanded->labels,
                      SUBLEVEL_CONFIDENCE_COLUMN, expanded->confidences);
}

Result<ClusterOutcome> read_cluster_labels(DBEventDataSetBase& subset, bool sublevels) {
    using R = Result<ClusterOutcome>;
    const std::vector<std::string> names =
        sublevels ? std::vector<std::string>{SUBLEVEL_LABELS_COLUMN, SUBLEVEL_CONFIDENCE_COLUMN}
                  : std::vector<std::string>{CLUSTER_ID_COLUMN, CLUSTER_CONFIDENCE_COLUMN};
    auto columns = fetch_columns(subset, names);
    if (!columns) return R::failure(columns.error());
    ClusterOutcome outcome;
    const auto& labels = (*columns)[0];
    for (double v : labels) {
        // Missing labels arrive as non-finite values and fail here, as does a fraction such as
        // 1.5. Negative whole labels pass. One bad value rejects the whole read, so a merge never
        // starts from partial labels.
        if (!std::isfinite(v) || v != std::floor(v)) {
            return R::failure("subset '" + subset.get_name() + "' has no " +
                              (sublevels ? "sublevel" : "event") +
                              " cluster labels yet; run the clustering first");
        }
        outcome.labels.push_back(static_cast<int>(v));
    }
    outcome.confidences = std::move((*columns)[1]);
    return outcome;
}

Result<ClusterPlotData> cluster_plot_data(DBEventDataSetBase& subset,
                                          const std::vector<FeatureSpec>& features,
                                          bool sublevels) {
    using R = Result<ClusterPlotData>;
    auto current = read_cluster_labels(subset, sublevels);
    if (!current) return R::failure(current.error());
    std::vector<std::string> names;
    for (const auto& feature : features) names.push_back(feature.column);
    // The labels are fetched with the features so that the rows pair up.
    names.push_back(sublevels ? SUBLEVEL_LABELS_COLUMN : CLUSTER_ID_COLUMN);
    auto columns = fetch_columns(subset, names);
    if (!columns) return R::failure(columns.error());
    const std::vector<double>& labels = columns->back();
    for (std::size_t f = 0; f < features.size(); ++f) {
        if ((*columns)[f].size() != labels.size()) {
            return R::failure("column '" + features[f].column + "' has " +
                              std::to_string((*columns)[f].size()) + " values for " +
                              std::to_string(labels.size()) + " labels");
        }
        if (features[f].log) apply_log_step((*columns)[f]);
    }
    ClusterPlotData data;
    std::map<int, std::size_t> series_of;  // label -> position in data.series
    for (double value : labels) {
        if (std::isfinite(value))
            data.largest_label = std::max(data.largest_label, static_cast<int>(value));
    }
    for (double value : labels) {
        if (std::isfinite(value)) series_of.emplace(static_cast<int>(value), 0);
    }
    for (auto& [label, position] : series_of) {
        position = data.series.size();
        data.series.push_back({label, std::vector<std::vector<double>>(features.size())});
    }
    for (std::size_t row = 0; row < labels.size(); ++row) {
        bool drawable = std::isfinite(labels[row]);
        for (std::size_t f = 0; f < features.size() && drawable; ++f) {
            drawable = std::isfinite((*columns)[f][row]);
        }
        if (!drawable) {
            ++data.dropped;
            continue;
        }
        auto& series = data.series[series_of.at(static_cast<int>(labels[row]))];
        for (std::size_t f = 0; f < features.size(); ++f) {
            series.coordinates[f].push_back((*columns)[f][row]);
        }
    }
    return data;
}

Result<std::vector<int>> cluster_merge_options(DBEventDataSetBase& subset, bool sublevels) {
    auto current = read_cluster_labels(subset, sublevels);
    if (!current) return Result<std::vector<int>>::failure(current.error());
    // The set both sorts and removes duplicates: labels 2, 0, 2, 1 give the options 0, 1, 2.
    const std::set<int> distinct(current->labels.begin(), current->labels.end());
    return std::vector<int>(distinct.begin(), distinct.end());
}

Result<std::size_t> merge_clusters(DBEventDataSetBase& subset, int left, int right,
                                   bool sublevels) {
    using R = Result<std::size_t>;
    auto current = read_cluster_labels(subset, sublevels);
    if (!current) return R::failure(current.error());
    // Edits the labels and confidences in place. For sublevels they hold inner rows only, the form
    // write_clusters expects, and the outer rows are added again on writing. If no item carries
    // `left`, the count is 0 and the same values are written back.
    const std::size_t changed = merge_labels(current->labels, current->confidences, left, right);
    if (auto status = write_clusters(subset, *current, sublevels); !status) {
        return R::failure(status.message());
    }
    return changed;
}

}  // namespace tessaline
