#include "gui/tabs/ClusteringTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "core/analysis/PlotColumns.h"
#include "core/common/Feedback.h"
#include "core/common/NumberFormat.h"
#include "core/common/TraceScope.h"
#include "core/datastore/DBEventSubset.h"
#include "gui/plotting/Figure.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/EntryCheck.h"
#include "gui/tabs/AnalysisContext.h"

namespace tessaline {

namespace {

// Upper bounds of the whole-number parameters; the mixture's are shared with the command line.
// Each sizes work and memory (one k-means start of every point per "Stability" run, one
// posterior per point and cluster).
constexpr std::int64_t MAX_CLUSTERS = MAX_GMM_COMPONENTS;
constexpr std::int64_t MAX_STABILITY = MAX_GMM_INITIALISATIONS;
constexpr std::int64_t MAX_MIN_SIZE = 0xfffffffeLL;

// The entries of "Cluster Selection Parameters" per method: label, default text and limits
// (whole numbers unless not whole; no highest for a real number).
struct ParameterDefault {
    const char* label;
    const char* text;
    std::int64_t lowest;
    std::int64_t highest;
    bool whole = true;
};
const std::vector<ParameterDefault>& parameter_defaults(const std::string& method) {
    static const std::vector<ParameterDefault> gaussian{
        {"Number of Clusters", "4", 1, MAX_CLUSTERS}, {"Stability", "100", 1, MAX_STABILITY}};
    static const std::vector<ParameterDefault> hdbscan{{"Min Cluster Size", "30", 2, MAX_MIN_SIZE},
                                                       {"Min Samples", "1", 1, MAX_MIN_SIZE},
                                                       {"Sensitivity", "1.0", 0, 0, false}};
    static const std::vector<ParameterDefault> none;
    if (method == "Gaussian Mixtures") return gaussian;
    if (method == "HDBscan") return hdbscan;
    return none;
}

QComboBox* read_only_chooser(QWidget* parent) {
    auto* chooser = new QComboBox(parent);
    // Editable only so a chosen subset that is gone stays shown; typing is not offered.
    chooser->setEditable(true);
    // The line edit exists only once the chooser is editable, so setEditable(true) has to come
    // first.
    chooser->lineEdit()->setReadOnly(true);
    return chooser;
}

// Only the layout lets go of the widget: it keeps its parent and stays alive, so it can be placed
// again or deleted by the caller. Null is accepted because the first two feature rows have no
// delete button.
void remove_from_grid(QGridLayout* grid, QWidget* widget) {
    if (!widget) return;
    grid->removeWidget(widget);
}

}  // namespace

// These texts fill the chooser, are read back by parse_cluster_method and select the list in
// parameter_defaults, so a new name must be known to both.
const std::vector<std::string>& ClusteringTab::methods() {
    static const std::vector<std::string> names{"Gaussian Mixtures", "HDBscan"};
    return names;
}

// The chosen text goes through parse_normalization in feature_specs, which throws for a name it
// cannot parse.
const std::vector<std::string>& ClusteringTab::normalizations() {
    static const std::vector<std::string> names{"Default", "Max", "Gauss", "MAD", "None"};
    return names;
}

ClusteringTab::ClusteringTab(AnalysisContext& context, QWidget* parent)
    : TabWidget("Clustering", "Cluster Controls", false, parent), context_(context) {}

ClusteringTab::~ClusteringTab() = default;

void ClusteringTab::layout_cluster_tab() {
    TESSALINE_TRACE("App.layout_cluster_tab");
    if (laid_out()) return;
    QGroupBox* controls = control_frame();
    QGridLayout* grid = control_grid();

    cluster_subset_ = read_only_chooser(controls);
    cluster_subset_->addItem("Full Dataset");
    method_chooser_ = new QComboBox(controls);
    for (const std::string& method : methods())
        method_chooser_->addItem(QString::fromStdString(method));
    method_chooser_->setCurrentText("Gaussian Mixtures");
    grid->addWidget(cluster_subset_, 0, 0, 1, 2);
    grid->addWidget(method_chooser_, 0, 2, 1, 2);

    parameter_frame_ = new QGroupBox("Cluster Selection Parameters", controls);
    new QGridLayout(parameter_frame_);
    grid->addWidget(parameter_frame_, 1, 0, 1, 4);

    update_sublevels_button_ = new QPushButton("Update Sublevels", controls);
    update_events_button_ = new QPushButton("Update Event IDs", controls);
    grid->addWidget(update_sublevels_button_, 2, 0, 1, 2);
    grid->addWidget(update_events_button_, 2, 2, 1, 2);

    left_cluster_ = new QComboBox(controls);
    right_cluster_ = new QComboBox(controls);
    for (QComboBox* chooser : {left_cluster_, right_cluster_}) {
        chooser->addItem("0");
        chooser->setMinimumContentsLength(4);
    }
    merge_type_ = new QComboBox(controls);
    merge_type_->addItems({"Merge Sublevels", "Merge Event IDs"});
    merge_button_ = new QPushButton("Merge Clusters", controls);
    grid->addWidget(left_cluster_, 3, 0);
    grid->addWidget(right_cluster_, 3, 1);
    grid->addWidget(merge_type_, 3, 2);
    grid->addWidget(merge_button_, 3, 3);
    enable_merge_row(false);

    feature_frame_ = new QGroupBox("Feature Selection", controls);
    feature_grid_ = new QGridLayout(feature_frame_);
    const char* headers[] = {"Feature", "Log", "Plot", "Normalization", "Delete"};
    for (int column = 0; column < 5; ++column)
        feature_grid_->addWidget(new QLabel(headers[column], feature_frame_), 0, column);
    grid->addWidget(feature_frame_, 4, 0, 1, 4);
    grid->setRowStretch(5, 1);

    const std::vector<std::string> shown = context_.column_names().display_names();
    add_feature_button_ = new QPushButton("Add Feature", feature_frame_);
    for (int row = 0; row < 2; ++row) {
        const std::string display =
            shown.empty() ? std::string() : shown[std::min<std::size_t>(row, shown.size() - 1)];
        feature_rows_.push_back(make_feature_row(display, true, false));
        place_feature_row(feature_rows_.back(), row + 1);
    }
    place_add_button();

    plot_stack_ = new QStackedWidget(plot_frame());
    figure_ = new Figure(context_.prompts(), plot_stack_);
    plot_stack_->addWidget(figure_);
    plot_grid()->addWidget(plot_stack_, 0, 0);

    connect(method_chooser_, &QComboBox::currentTextChanged, this,
            guarded("App.update_cluster_ui",
                    [this](const QString& method) { update_cluster_ui(method.toStdString()); }));
    connect(cluster_subset_, &QComboBox::textActivated, this,
            guarded("App.update_count",
                    [this](const QString& name) { context_.update_count(name.toStdString()); }));
    connect(update_sublevels_button_, &QPushButton::clicked, this,
            guarded("App.update_cluster", [this] { update_cluster(true); }));
    connect(update_events_button_, &QPushButton::clicked, this,
            guarded("App.update_cluster", [this] { update_cluster(false); }));
    connect(
        merge_type_, &QComboBox::textActivated, this,
        guarded("App.update_cluster_merge_options", [this] { update_cluster_merge_options(); }));
    connect(merge_button_, &QPushButton::clicked, this,
            guarded("App.merge_clusters", [this] { merge_clusters(); }));
    connect(add_feature_button_, &QPushButton::clicked, this,
            guarded("App.add_feature", [this] { add_feature(); }));

    update_cluster_ui();
    update_cluster_options();
    disable_plots();
}

// Parameters ----------------------------------------------------------------------------------

void ClusteringTab::update_cluster_ui(const std::string& method) {
    TESSALINE_TRACE("App.update_cluster_ui");
    auto* grid = static_cast<QGridLayout*>(parameter_frame_->layout());
    // Switching the method starts from its defaults.
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();  // never the sender: the method chooser calls this
        delete item;
    }
    parameters_.clear();
    const std::string chosen =
        method.empty() ? method_chooser_->currentText().toStdString() : method;
    int row = 0;
    for (const ParameterDefault& parameter : parameter_defaults(chosen)) {
        auto* entry = new QLineEdit(parameter.text, parameter_frame_);
        entry->setMaximumWidth(100);
        if (parameter.whole)
            limit_to_whole_numbers(entry, parameter.label, parameter.lowest, parameter.highest);
        else
            limit_to_numbers(entry, parameter.label, static_cast<double>(parameter.lowest),
                             std::nullopt);
        grid->addWidget(new QLabel(parameter.label, parameter_frame_), row, 0);
        grid->addWidget(entry, row, 1);
        parameters_.emplace_back(parameter.label, entry);
        ++row;
    }
    grid->setColumnStretch(2, 1);
}

// Finds an entry by its exact label and gives null if the current method has no such parameter.
// The pointer holds only until the next update_cluster_ui, which deletes the entries.
QLineEdit* ClusteringTab::parameter_entry(const std::string& label) const {
    for (const auto& [name, entry] : parameters_)
        if (name == label) return entry;
    return nullptr;
}

namespace {

// Turns a missing entry into an exception, so the callers never handle a null pointer. Spaces
// around the text are dropped.
std::string entry_text(const ClusteringTab& tab, const std::string& label) {
    QLineEdit* entry = tab.parameter_entry(label);
    if (!entry) throw std::invalid_argument(label + ": no such parameter for this method");
    return entry->text().trimmed().toStdString();
}

int whole_number(const ClusteringTab& tab, const std::string& label, std::int64_t lowest,
                 std::int64_t highest) {
    return static_cast<int>(whole_number_in(entry_text(tab, label), label, lowest, highest));
}

}  // namespace

ClusterRequest ClusteringTab::cluster_request(bool sublevels) const {
    ClusterRequest request;
    const std::string method = method_chooser_->currentText().toStdString();
    const std::optional<ClusterMethod> parsed = parse_cluster_method(method);
    if (!parsed) throw std::invalid_argument("Unknown clustering method: '" + method + "'");
    request.method = *parsed;
    request.features = feature_specs();
    request.sublevels = sublevels;
    if (request.method == ClusterMethod::GaussianMixtures) {
        request.gaussian_mixture.n_components =
            whole_number(*this, "Number of Clusters", 1, MAX_CLUSTERS);
        request.gaussian_mixture.n_init = whole_number(*this, "Stability", 1, MAX_STABILITY);
        // No fixed seed: repeated runs may number the clusters differently.
        request.gaussian_mixture.seed = std::random_device{}();
    } else {
        request.hdbscan.min_cluster_size = whole_number(*this, "Min Cluster Size", 2, MAX_MIN_SIZE);
        request.hdbscan.min_samples = whole_number(*this, "Min Samples", 1, MAX_MIN_SIZE);
        request.hdbscan.cluster_selection_epsilon =
            number_in(entry_text(*this, "Sensitivity"), "Sensitivity", 0.0, std::nullopt);
    }
    return request;
}

// Feature rows ---------------------------------------------------------------------------------

ClusteringTab::FeatureRow ClusteringTab::make_feature_row(const std::string& column_display,
                                                          bool plotted, bool deletable) {
    // Creates and connects the widgets only. The caller has to append the row to feature_rows_ and
    // place it in the grid.
    FeatureRow row;
    row.feature_col_options = new QComboBox(feature_frame_);
    for (const std::string& name : context_.column_names().display_names())
        row.feature_col_options->addItem(QString::fromStdString(name));
    // The chooser is not editable, so a name that is not in the list changes nothing and the first
    // column stays selected.
    row.feature_col_options->setCurrentText(QString::fromStdString(column_display));
    row.feature_col_options->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    row.feature_col_options->setMinimumContentsLength(16);
    row.feature_options_log = new QCheckBox(feature_frame_);
    row.plot_options = new QCheckBox(feature_frame_);
    // Ticked before toggled is connected below, so disable_plots does not run while this row is
    // still missing from feature_rows_.
    row.plot_options->setChecked(plotted);
    row.norm_options = new QComboBox(feature_frame_);
    for (const std::string& name : normalizations())
        row.norm_options->addItem(QString::fromStdString(name));
    row.norm_options->setCurrentText("Default");
    if (deletable) {
        row.delete_feature_button = new QPushButton("X", feature_frame_);
        row.delete_feature_button->setMaximumWidth(32);
        // The callback keeps the button rather than an index, because the indexes of later rows
        // shift whenever a row is deleted.
        QPushButton* button = row.delete_feature_button;
        connect(button, &QPushButton::clicked, this,
                guarded("App.delete_feature", [this, button] { delete_feature(button); }));
    }
    // Only the column decides whether a row is a sublevel feature, so the log and normalization
    // controls need no such connection.
    connect(row.feature_col_options, &QComboBox::textActivated, this,
            guarded("App.update_cluster_options", [this] { update_cluster_options(); }));
    connect(row.plot_options, &QCheckBox::toggled, this,
            guarded("App.disable_plots", [this] { disable_plots(); }));
    return row;
}

// Grid row 0 holds the headings, so the feature at index i belongs in grid row i + 1.
void ClusteringTab::place_feature_row(const FeatureRow& row, int grid_row) {
    feature_grid_->addWidget(row.feature_col_options, grid_row, 0);
    feature_grid_->addWidget(row.feature_options_log, grid_row, 1, Qt::AlignCenter);
    feature_grid_->addWidget(row.plot_options, grid_row, 2, Qt::AlignCenter);
    feature_grid_->addWidget(row.norm_options, grid_row, 3);
    if (row.delete_feature_button)
        feature_grid_->addWidget(row.delete_feature_button, grid_row, 4, Qt::AlignCenter);
}

// The button sits one row below the last feature: with two features that is grid row 3. Callers
// must therefore change feature_rows_ first and call this afterwards.
void ClusteringTab::place_add_button() {
    remove_from_grid(feature_grid_, add_feature_button_);
    feature_grid_->addWidget(add_feature_button_, static_cast<int>(feature_rows_.size()) + 1, 0, 1,
                             5);
}

void ClusteringTab::add_feature() {
    TESSALINE_TRACE("App.add_feature");
    // The new row starts unticked, so adding it cannot push the plotted features beyond three.
    feature_rows_.push_back(
        make_feature_row(context_.column_names().display_name("n_levels"), false, true));
    // After the push the size equals the grid row wanted: the third feature goes to row 3, where
    // the add button stood until place_add_button moves it down.
    place_feature_row(feature_rows_.back(), static_cast<int>(feature_rows_.size()));
    place_add_button();
    update_cluster_options();
    // If three features are already ticked, this greys out the box of the new row.
    disable_plots();
}

void ClusteringTab::delete_feature(QPushButton* button) {
    TESSALINE_TRACE("App.delete_feature");
    // The pressed button's position among the delete buttons, plus the two rows that have none.
    std::size_t position = 0;
    bool found = false;
    for (const FeatureRow& row : feature_rows_) {
        if (!row.delete_feature_button) continue;
        if (row.delete_feature_button == button) {
            found = true;
            break;
        }
        ++position;
    }
    if (!found) return;
    // With five rows, the buttons belong to indexes 2, 3 and 4. A press on the second one stops at
    // position 1, and 1 + 2 gives index 3.
    const std::size_t index = position + 2;
    if (index >= feature_rows_.size()) return;
    // A copy of the pointers, because the widgets are still used while the entry itself is about
    // to be erased from the vector.
    FeatureRow removed = feature_rows_[index];
    // All five pointers are set here: index is at least 2, and the rows from there on were made by
    // add_feature with a delete button.
    for (QWidget* widget :
         {static_cast<QWidget*>(removed.feature_col_options),
          static_cast<QWidget*>(removed.feature_options_log),
          static_cast<QWidget*>(removed.plot_options), static_cast<QWidget*>(removed.norm_options),
          static_cast<QWidget*>(removed.delete_feature_button)}) {
        remove_from_grid(feature_grid_, widget);
        widget->hide();
        widget->deleteLater();  // the clicked button is still in its signal
    }
    feature_rows_.erase(feature_rows_.begin() + static_cast<std::ptrdiff_t>(index));
    // Each later row moves up by one: after index 2 is erased, the row formerly at index 3 goes
    // from grid row 4 to 3. It is taken out of the grid before it is placed again.
    for (std::size_t i = index; i < feature_rows_.size(); ++i) {
        const FeatureRow& row = feature_rows_[i];
        for (QWidget* widget :
             {static_cast<QWidget*>(row.feature_col_options),
              static_cast<QWidget*>(row.feature_options_log),
              static_cast<QWidget*>(row.plot_options), static_cast<QWidget*>(row.norm_options),
              static_cast<QWidget*>(row.delete_feature_button)})
            remove_from_grid(feature_grid_, widget);
        place_feature_row(row, static_cast<int>(i) + 1);
    }
    place_add_button();
    // Deleting a ticked row can bring the count from three to two, which makes the remaining boxes
    // available again.
    disable_plots();
    update_cluster_options();
}

void ClusteringTab::disable_plots() {
    TESSALINE_TRACE("App.disable_plots");
    // At three ticked boxes the unticked ones are disabled, so a fourth cannot be added, while the
    // ticked ones stay enabled so that one can be taken back. Unticking one gives two and enables
    // all boxes. setEnabled does not emit toggled, so this does not call itself.
    const auto on =
        std::count_if(feature_rows_.begin(), feature_rows_.end(),
                      [](const FeatureRow& row) { return row.plot_options->isChecked(); });
    for (const FeatureRow& row : feature_rows_)
        row.plot_options->setEnabled(on != 3 || row.plot_options->isChecked());
}

std::string ClusteringTab::display_of(const FeatureRow& row) const {
    return row.feature_col_options->currentText().toStdString();
}

std::vector<FeatureSpec> ClusteringTab::feature_specs() const {
    std::vector<FeatureSpec> features;
    for (const FeatureRow& row : feature_rows_) {
        FeatureSpec feature;
        feature.column = context_.column_names().column_name(display_of(row));
        feature.log = row.feature_options_log->isChecked();
        const std::string norm = row.norm_options->currentText().toStdString();
        const std::optional<Normalization> parsed = parse_normalization(norm);
        if (!parsed) throw std::invalid_argument("Unknown normalization: '" + norm + "'");
        feature.norm = *parsed;
        features.push_back(std::move(feature));
    }
    return features;
}

// Runs ------------------------------------------------------------------------------------------

void ClusteringTab::update_cluster_options() {
    TESSALINE_TRACE("App.update_cluster_options");
    auto subset = context_.get_subset(context_.active_dataset_name(),
                                      cluster_subset_->currentText().toStdString());
    // One sublevel column is enough to make this a sublevel run. Exactly one of the two run
    // buttons is enabled afterwards, and with no rows or only event columns it is the one for
    // events.
    bool any_sublevel = false;
    for (const FeatureRow& row : feature_rows_)
        any_sublevel =
            any_sublevel ||
            is_sublevel_column(*subset, context_.column_names().column_name(display_of(row)));
    update_sublevels_button_->setEnabled(any_sublevel);
    update_events_button_->setEnabled(!any_sublevel);
}

void ClusteringTab::update_cluster(bool sublevels) {
    TESSALINE_TRACE("App.update_cluster");
    merge_type_->setCurrentText(sublevels ? "Merge Sublevels" : "Merge Event IDs");
    const std::string subset_name = cluster_subset_->currentText().toStdString();
    auto subset = context_.get_subset(context_.active_dataset_name(), subset_name);
    const ClusterRequest request = cluster_request(sublevels);
    bool any_sublevel = false;
    for (const FeatureSpec& feature : request.features)
        any_sublevel = any_sublevel || is_sublevel_column(*subset, feature.column);
    if (sublevels && !any_sublevel) {
        context_.set_status_string(
            "At least one of the feature columns must be a sublevel column to cluster sublevels");
        return;
    }
    if (!sublevels && any_sublevel) {
        context_.set_status_string(
            "None of the columns may be a sublevel column to cluster events");
        return;
    }

    std::optional<Result<ClusterOutcome>> outcome;
    // Once the labels are being written, a cancel comes too late to leave them out.
    const bool finished = context_.run_with_cancellable_progress(
        "Clustering " + std::string(sublevels ? "sublevels" : "events") + " of " + subset_name,
        [&](Feedback& feedback) {
            outcome = tessaline::update_cluster(*subset, request, &feedback);
        });
    if (!finished) {
        context_.set_status_string("Clustering cancelled; no labels were written");
        return;
    }
    if (!outcome) throw std::runtime_error("Clustering failed: the work did not run");
    if (!*outcome) throw std::runtime_error("Clustering failed: " + outcome->error());

    enable_merge_row(true);
    update_cluster_merge_options();
    plot_clusters(sublevels);
}

void ClusteringTab::build_sublevel_column(const std::vector<int>& labels,
                                          const std::string& subset_name,
                                          const std::vector<double>& probs) {
    TESSALINE_TRACE("App.build_sublevel_column");
    auto subset = context_.get_subset(context_.active_dataset_name(), subset_name);
    // The member has the same name as the core function and hides it, so the call needs the
    // namespace in front.
    const Status status = tessaline::build_sublevel_column(*subset, labels, probs);
    if (!status) throw std::runtime_error("Sublevel labels not written: " + status.message());
}

// Merge row -------------------------------------------------------------------------------------

void ClusteringTab::enable_merge_row(bool on) {
    for (QWidget* widget :
         {static_cast<QWidget*>(left_cluster_), static_cast<QWidget*>(right_cluster_),
          static_cast<QWidget*>(merge_type_), static_cast<QWidget*>(merge_button_)})
        widget->setEnabled(on);
}

bool ClusteringTab::merging_sublevels() const {
    // Compares with the entry text added in layout_cluster_tab, so the two strings must stay
    // identical.
    return merge_type_->currentText() == "Merge Sublevels";
}

void ClusteringTab::update_cluster_merge_options() {
    TESSALINE_TRACE("App.update_cluster_merge_options");
    // Emptied before the query, so if the options cannot be had both lists stay empty, and
    // merge_clusters then asks for a choice instead of using old labels.
    left_cluster_->clear();
    right_cluster_->clear();
    auto subset = context_.get_subset(context_.active_dataset_name(),
                                      cluster_subset_->currentText().toStdString());
    const Result<std::vector<int>> options = cluster_merge_options(*subset, merging_sublevels());
    if (!options) {
        context_.set_status_string(options.error());
        return;
    }
    for (int label : *options) {
        left_cluster_->addItem(QString::number(label));
        right_cluster_->addItem(QString::number(label));
    }
}

void ClusteringTab::merge_clusters() {
    TESSALINE_TRACE("App.merge_clusters");
    bool left_ok = false, right_ok = false;
    // toInt reports through the flag whether the text was a number. An empty chooser gives 0 with
    // the flag false, and without the flag that could not be told from the real cluster 0.
    const int left = left_cluster_->currentText().toInt(&left_ok);
    const int right = right_cluster_->currentText().toInt(&right_ok);
    if (!left_ok || !right_ok) {
        context_.set_status_string("Choose the two clusters to merge");
        return;
    }
    const bool sublevels = merging_sublevels();
    auto subset = context_.get_subset(context_.active_dataset_name(),
                                      cluster_subset_->currentText().toStdString());
    // The left cluster goes into the right one, so the order of the arguments matters; the result
    // is the number of events or sublevels reported below. The namespace is needed because the
    // member hides the core function.
    const Result<std::size_t> merged = tessaline::merge_clusters(*subset, left, right, sublevels);
    if (!merged) throw std::runtime_error("Merging clusters failed: " + merged.error());
    context_.set_status_string("Merged cluster " + std::to_string(left) + " into " +
                               std::to_string(right) + " (" + std::to_string(*merged) + " " +
                               (sublevels ? "sublevels" : "events") + ")");
    // Redraws from the stored labels, with the same kind of data that was merged.
    plot_clusters(sublevels);
}

// Shared state ----------------------------------------------------------------------------------

void ClusteringTab::update_subset_choices(const std::vector<std::string>& subset_names) {
    // Null until the tab is laid out; the names can arrive earlier and are then ignored.
    if (!cluster_subset_) return;
    replace_entries(cluster_subset_, subset_names);
}

void ClusteringTab::analysis_replaced() {
    if (!laid_out()) return;
    // The new dataset has no labels yet, and perhaps other columns.
    enable_merge_row(false);
    const std::vector<std::string> shown = context_.column_names().display_names();
    for (const FeatureRow& row : feature_rows_) {
        // Remembered before clear() empties the chooser, so the same column can be selected again
        // if the new dataset has it. If it does not, the first column stays selected.
        const QString current = row.feature_col_options->currentText();
        // Holds back the chooser's signals while its list is rebuilt; the block ends with each
        // pass of the loop.
        const QSignalBlocker quiet(row.feature_col_options);
        row.feature_col_options->clear();
        for (const std::string& name : shown)
            row.feature_col_options->addItem(QString::fromStdString(name));
        row.feature_col_options->setCurrentText(current);
    }
    // The points on show belong to the replaced dataset, so they are removed and the flat figure
    // comes to the front.
    clear_figure();
}

}  // namespace tessaline
