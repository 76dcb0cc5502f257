#pragma once
// Statistics tab: 1-D and 2-D histograms, 2-D and 3-D scatter plots of event columns for the
// active subsets, with per-axis log scaling, bin counts and export of the plotted numbers.
// The numbers come from core (src/core/analysis/PlotSeries.h); this class draws and asks.
#include <string>
#include <vector>

#include "core/analysis/PlotColumns.h"
#include "core/analysis/PlotDataExport.h"
#include "gui/tabs/TabWidget.h"

class QCheckBox;
class QComboBox;
class QCPAxisRect;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace tessaline {

class AnalysisContext;
class Figure;
class Scatter3D;
struct HistogramSeries;

class StatisticsTab : public TabWidget {
    Q_OBJECT
  public:
    explicit StatisticsTab(AnalysisContext& context, QWidget* parent = nullptr);
    ~StatisticsTab() override;

    // Builds the controls and the figure (once, on the first analysis load) with the column
    // choosers showing the given choices, then sets the controls' state for "2D Histogram".
    void layout_stats_panel(const AxisChoices& initial);
    bool laid_out() const { return figure_ != nullptr; }

    // Draws the plot chosen in the plot-type chooser.
    void update_plot();
    // Enables the controls the shown plot type uses.
    void disable_options();
    void plot_xy();
    void plot_1d_histogram(bool logy = false);
    void plot_2d_histogram();
    void plot_3d_scatterplot();
    // "Export Data": the numbers behind the last plot to a CSV file.
    void export_plot_data();

    void update_subset_choices(const std::vector<std::string>& subset_names) override;
    void analysis_replaced() override;

    // The last plot's numbers (export_type, per-subset series and subset names).
    const PlotData& last_plot() const { return last_plot_; }

    // Controls, for the program's own drivers and tests.
    QComboBox* plot_type_chooser() const { return graph_list_; }
    QComboBox* subset_chooser() const { return stats_subset_; }
    QComboBox* column_chooser(int axis) const { return col_options_[axis]; }
    QCheckBox* log_box(int axis) const { return log_var_[axis]; }
    QLineEdit* bins_entry(int axis) const { return bins_[axis]; }
    QPushButton* update_button() const { return update_button_; }
    QPushButton* export_button() const { return export_button_; }
    Figure* figure() const { return figure_; }
    Scatter3D* scatter3d() const { return scatter3d_; }

    // Plot types as the chooser lists them.
    static const std::vector<std::string>& plot_types();

  private:
    // The column behind the shown choice of axis 0 (X), 1 (Y) or 2 (Z).
    std::string column_of(int axis) const;
    std::string display_of(int axis) const;
    bool logged(int axis) const;
    // The bin entry as a whole number; throws EntryError otherwise.
    long long bins_of(int axis) const;
    std::string axis_title(int axis) const;    // display name or "Log({0})"
    std::string export_title(int axis) const;  // display name or "log10({0})"
    // Clears the figure to one fresh 2-D axis rect and shows it.
    QCPAxisRect* fresh_axes();
    void show_2d();
    void finish_2d_plot(QCPAxisRect* axis);

    HistogramSeries plot_1d_histogram_general(const std::vector<double>& data, QCPAxisRect* axis,
                                              const std::string& label, long long numbins,
                                              double binmult, bool logx, bool logy,
                                              int colour_index);
    void plot_2d_histogram_general(const std::vector<double>& xdata,
                                   const std::vector<double>& ydata, QCPAxisRect* axis,
                                   long long xbins, long long ybins, double binmult);

    AnalysisContext& context_;
    QComboBox* graph_list_ = nullptr;
    QComboBox* stats_subset_ = nullptr;
    QPushButton* update_button_ = nullptr;
    QComboBox* col_options_[3] = {};
    QCheckBox* log_var_[3] = {};
    QLineEdit* bins_[3] = {};
    QPushButton* export_button_ = nullptr;
    QStackedWidget* plot_stack_ = nullptr;
    Figure* figure_ = nullptr;
    Scatter3D* scatter3d_ = nullptr;
    PlotData last_plot_;
};

}  // namespace tessaline
