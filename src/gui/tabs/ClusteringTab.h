#pragma once
// Clustering tab: Gaussian mixtures or HDBSCAN on chosen, normalised columns of a subset, for
// its events or its inner levels; the labels are written back into the subset's tables, drawn
// as a scatter plot of two or three features, and two clusters can be merged. The clustering
// itself is core's (src/core/analysis/EventClustering.h); this class asks, runs and draws.
#include <string>
#include <vector>

#include "core/analysis/EventClustering.h"
#include "gui/tabs/TabWidget.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace tessaline {

class AnalysisContext;
class Figure;
class Scatter3D;

class ClusteringTab : public TabWidget {
    Q_OBJECT
  public:
    explicit ClusteringTab(AnalysisContext& context, QWidget* parent = nullptr);
    ~ClusteringTab() override;

    // Builds the controls and the figure; called once, on the first analysis load.
    void layout_cluster_tab();
    bool laid_out() const { return figure_ != nullptr; }

    // Refills "Cluster Selection Parameters" with the entries of method (its defaults); with no
    // method, the one the method chooser shows.
    void update_cluster_ui(const std::string& method = {});
    // Enables "Update Sublevels" when a feature is a sublevel column, else "Update Event IDs".
    void update_cluster_options();
    // Clusters the chosen subset's inner sublevels (true) or events (false) and writes the
    // labels back. A long run shows progress and can be cancelled; then nothing is written.
    void update_cluster(bool sublevels = true);
    // Inner-sublevel labels and confidences expanded to every level of the subset and written.
    void build_sublevel_column(const std::vector<int>& labels, const std::string& subset_name,
                               const std::vector<double>& probs);
    void plot_clusters(bool sublevels = false);
    void update_cluster_merge_options();
    void merge_clusters();
    void add_feature();
    // Deletes the feature row whose "X" is button.
    void delete_feature(QPushButton* button);
    // At most three plot boxes on: with three on, the others are disabled.
    void disable_plots();

    void update_subset_choices(const std::vector<std::string>& subset_names) override;
    void analysis_replaced() override;

    // One row of "Feature Selection"; the first two rows have no delete button.
    struct FeatureRow {
        QComboBox* feature_col_options = nullptr;  // display names
        QCheckBox* feature_options_log = nullptr;
        QCheckBox* plot_options = nullptr;
        QComboBox* norm_options = nullptr;  // "Default", "Max", "Gauss", "MAD", "None"
        QPushButton* delete_feature_button = nullptr;
    };

    // Controls, for the program's own drivers and tests.
    QComboBox* subset_chooser() const { return cluster_subset_; }
    QComboBox* method_chooser() const { return method_chooser_; }
    QGroupBox* parameter_frame() const { return parameter_frame_; }
    // The entry labelled label in "Cluster Selection Parameters"; null when absent.
    QLineEdit* parameter_entry(const std::string& label) const;
    QPushButton* update_sublevels_button() const { return update_sublevels_button_; }
    QPushButton* update_events_button() const { return update_events_button_; }
    QComboBox* left_cluster_chooser() const { return left_cluster_; }
    QComboBox* right_cluster_chooser() const { return right_cluster_; }
    QComboBox* merge_type_chooser() const { return merge_type_; }
    QPushButton* merge_button() const { return merge_button_; }
    QPushButton* add_feature_button() const { return add_feature_button_; }
    const std::vector<FeatureRow>& feature_rows() const { return feature_rows_; }
    QGridLayout* feature_grid() const { return feature_grid_; }
    Figure* figure() const { return figure_; }
    Scatter3D* scatter3d() const { return scatter3d_; }
    QStackedWidget* plot_stack() const { return plot_stack_; }

    static const std::vector<std::string>& methods();
    static const std::vector<std::string>& normalizations();

  private:
    FeatureRow make_feature_row(const std::string& column_display, bool plotted, bool deletable);
    void place_feature_row(const FeatureRow& row, int grid_row);
    void place_add_button();
    std::vector<FeatureSpec> feature_specs() const;
    std::string display_of(const FeatureRow& row) const;
    ClusterRequest cluster_request(bool sublevels) const;
    void enable_merge_row(bool on);
    bool merging_sublevels() const;
    void clear_figure();

    AnalysisContext& context_;
    QComboBox* cluster_subset_ = nullptr;
    QComboBox* method_chooser_ = nullptr;
    QGroupBox* parameter_frame_ = nullptr;
    QPushButton* update_sublevels_button_ = nullptr;
    QPushButton* update_events_button_ = nullptr;
    QComboBox* left_cluster_ = nullptr;
    QComboBox* right_cluster_ = nullptr;
    QComboBox* merge_type_ = nullptr;
    QPushButton* merge_button_ = nullptr;
    QGroupBox* feature_frame_ = nullptr;
    QGridLayout* feature_grid_ = nullptr;
    QPushButton* add_feature_button_ = nullptr;
    std::vector<FeatureRow> feature_rows_;
    // Entries of "Cluster Selection Parameters": label and entry.
    std::vector<std::pair<std::string, QLineEdit*>> parameters_;
    QStackedWidget* plot_stack_ = nullptr;
    Figure* figure_ = nullptr;
    Scatter3D* scatter3d_ = nullptr;
};

}  // namespace tessaline
