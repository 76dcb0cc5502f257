#include "gui/tabs/StatisticsTab.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <stdexcept>

#include "core/analysis/PlotSeries.h"
#include "core/common/NumberFormat.h"
#include "core/common/TraceScope.h"
#include "gui/dialogs/Separator.h"
#include "gui/plotting/Figure.h"
#include "gui/plotting/Scatter3D.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/EntryCheck.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/tabs/AnalysisContext.h"

namespace tessaline {

namespace {

// Bins per axis; the histograms refuse more than this in all anyway.
constexpr std::int64_t MAX_BINS = 10000;

std::string bins_field(int axis) {
    static const char* const names[] = {"X", "Y", "Z"};
    return std::string(names[axis]) + " Bins";
}

}  // namespace

// These strings are also the keys that disable_options and update_plot compare with, so a new or
// renamed type must be changed in all three places.
const std::vector<std::string>& StatisticsTab::plot_types() {
    static const std::vector<std::string> types{
        "2D Scatterplot", "1D Histogram", "1D Logged Histogram", "2D Histogram", "3D Scatterplot"};
    return types;
}

StatisticsTab::StatisticsTab(AnalysisContext& context, QWidget* parent)
    : TabWidget("Statistics", "Plotting Controls", false, parent), context_(context) {}

StatisticsTab::~StatisticsTab() = default;

void StatisticsTab::layout_stats_panel(const AxisChoices& initial) {
    TESSALINE_TRACE("StatisticsTab.layout_stats_panel");
    if (laid_out()) return;
    QGroupBox* controls = control_frame();
    QGridLayout* grid = control_grid();

    graph_list_ = new QComboBox(controls);
    for (const std::string& type : plot_types()) graph_list_->addItem(QString::fromStdString(type));
    graph_list_->setCurrentText("2D Histogram");
    stats_subset_ = new QComboBox(controls);
    // Editable only so a chosen subset that is gone stays shown; typing is not offered.
    stats_subset_->setEditable(true);
    stats_subset_->lineEdit()->setReadOnly(true);
    stats_subset_->addItem("Full Dataset");
    stats_subset_->setEnabled(false);
    update_button_ = new QPushButton("Update Plot", controls);
    grid->addWidget(graph_list_, 0, 0);
    grid->addWidget(stats_subset_, 0, 1);
    grid->addWidget(update_button_, 0, 2);
    grid->addWidget(separator(controls), 1, 0, 1, 3);
    grid->addWidget(new QLabel("Axis", controls), 2, 0);
    grid->addWidget(new QLabel("Log", controls), 2, 1);
    grid->addWidget(new QLabel("Bins", controls), 2, 2);
    grid->addWidget(separator(controls), 3, 0, 1, 3);

    const std::vector<std::string> shown = context_.column_names().display_names();
    const std::string choices[3] = {initial.x, initial.y, initial.z};
    for (int axis = 0; axis < 3; ++axis) {
        col_options_[axis] = new QComboBox(controls);
        for (const std::string& name : shown)
            col_options_[axis]->addItem(QString::fromStdString(name));
        col_options_[axis]->setCurrentText(QString::fromStdString(choices[axis]));
        col_options_[axis]->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        col_options_[axis]->setMinimumContentsLength(16);
        log_var_[axis] = new QCheckBox(controls);
        bins_[axis] = new QLineEdit("0", controls);
        bins_[axis]->setMaximumWidth(80);
        limit_to_whole_numbers(bins_[axis], bins_field(axis) + " (0: automatic)", 0, MAX_BINS);
        grid->addWidget(col_options_[axis], 4 + axis, 0);
        grid->addWidget(log_var_[axis], 4 + axis, 1, Qt::AlignCenter);
        grid->addWidget(bins_[axis], 4 + axis, 2);
    }
    export_button_ = new QPushButton("Export Data", controls);
    grid->addWidget(export_button_, 7, 0, 1, 3);
    grid->setRowStretch(8, 1);

    plot_stack_ = new QStackedWidget(plot_frame());
    figure_ = new Figure(context_.prompts(), plot_stack_);
    plot_stack_->addWidget(figure_);
    plot_grid()->addWidget(plot_stack_, 0, 0);

    connect(update_button_, &QPushButton::clicked, this,
            guarded("App.update_plot", [this] { update_plot(); }));
    connect(graph_list_, &QComboBox::currentTextChanged, this,
            guarded("App.disable_options", [this] { disable_options(); }));
    connect(stats_subset_, &QComboBox::textActivated, this,
            guarded("App.update_count",
                    [this](const QString& name) { context_.update_count(name.toStdString()); }));
    connect(export_button_, &QPushButton::clicked, this,
            guarded("App.export_plot_data", [this] { export_plot_data(); }));
    disable_options();
}

// Looks up the shown type in a table and applies its eight flags. The X column and X log box serve
// every plot type, so they have no flag and are switched on after the loop.
void StatisticsTab::disable_options() {
    TESSALINE_TRACE("StatisticsTab.disable_options");
    const std::string type = graph_list_->currentText().toStdString();
    // X bins, Y column, Y log, Y bins, Z column, Z log, Z bins, subset chooser.
    struct States {
        const char* type;
        bool on[8];
    };
    static const States table[] = {
        {"1D Histogram", {true, false, false, false, false, false, false, false}},
        {"1D Logged Histogram", {true, false, false, false, false, false, false, false}},
        {"2D Scatterplot", {false, true, true, false, false, false, false, false}},
        {"2D Histogram", {true, true, true, true, false, false, false, true}},
        {"3D Scatterplot", {false, true, true, false, true, true, false, false}},
    };
    for (const States& row : table) {
        if (type != row.type) continue;
        // Must keep the order of the flags in the table. For 2D Scatterplot flags 1 and 2 are on,
        // so of these eight only the Y column and the Y log box are enabled.
        QWidget* controls[8] = {bins_[0],        col_options_[1], log_var_[1], bins_[1],
                                col_options_[2], log_var_[2],     bins_[2],    stats_subset_};
        for (int i = 0; i < 8; ++i) controls[i]->setEnabled(row.on[i]);
    }
    col_options_[0]->setEnabled(true);
    log_var_[0]->setEnabled(true);
}

void StatisticsTab::update_plot() {
    TESSALINE_TRACE("StatisticsTab.update_plot");
    if (!laid_out()) return;
    const std::string type = graph_list_->currentText().toStdString();
    try {
        if (type == "2D Scatterplot")
            plot_xy();
        else if (type == "1D Histogram")
            plot_1d_histogram(false);
        else if (type == "1D Logged Histogram")
            plot_1d_histogram(true);
        else if (type == "2D Histogram")
            plot_2d_histogram();
        else if (type == "3D Scatterplot")
            plot_3d_scatterplot();
    } catch (const ColumnLengthError&) {
        // The status line names the problem, and the bare throw passes the same exception on, so
        // the guarded handler or another caller still sees the failure.
        context_.set_status_string("X and Y must have the same length");
        throw;
    }
}

void StatisticsTab::update_subset_choices(const std::vector<std::string>& subset_names) {
    // There is no chooser to fill before layout_stats_panel has run.
    if (stats_subset_) replace_entries(stats_subset_, subset_names);
}

void StatisticsTab::analysis_replaced() {
    // Numbers of the former analysis must not be exported; the empty export type makes
    // export_plot_data refuse.
    last_plot_ = PlotData{};
}

std::string StatisticsTab::display_of(int axis) const {
    return col_options_[axis]->currentText().toStdString();
}

std::string StatisticsTab::column_of(int axis) const {
    return context_.column_names().column_name(display_of(axis));
}

bool StatisticsTab::logged(int axis) const {
    return log_var_[axis]->isChecked();
}

long long StatisticsTab::bins_of(int axis) const {
    return whole_number_in(*bins_[axis], bins_field(axis), 0, MAX_BINS);
}

std::string StatisticsTab::axis_title(int axis) const {
    return logged(axis) ? "Log(" + display_of(axis) + ")" : display_of(axis);
}

std::string StatisticsTab::export_title(int axis) const {
    // A file's reader cannot see the figure: say which logarithm the numbers are.
    return logged(axis) ? "log10(" + display_of(axis) + ")" : display_of(axis);
}

void StatisticsTab::export_plot_data() {
    TESSALINE_TRACE("StatisticsTab.export_plot_data");
    if (last_plot_.export_type.empty()) {
        context_.set_status_string("Unable to export plot");
        return;
    }
    const std::optional<std::string> path = context_.prompts().ask_save_file(
        "Export Plot Data", context_.default_folder_for("analysis_folder"),
        "CSV files (*.csv);;All files (*)");
    if (!path || path->empty()) return;
    std::filesystem::path target(*path);
    if (!target.has_extension()) target += ".csv";
    ExportTitles titles{export_title(0), export_title(1), export_title(2), export_title(0)};
    const Status written = tessaline::export_plot_data(last_plot_, titles, target);
    if (!written) {
        context_.prompts().error("Export Data",
                                 "Could not write " + target.string() + ": " + written.message());
        return;
    }
    context_.set_status_string("Plot data written to " + target.string());
}

}  // namespace tessaline
