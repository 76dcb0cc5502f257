// ClusteringTab: the cluster scatter plot. The points come from core; here they are drawn.
#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QStackedWidget>
#include <algorithm>
#include <stdexcept>

#include "core/analysis/PlotColumns.h"
#include "core/common/TraceScope.h"
#include "core/datastore/DBEventSubset.h"
#include "gui/plotting/DenseScatter.h"
#include "gui/plotting/Figure.h"
#include "gui/plotting/PlotStyle.h"
#include "gui/plotting/Scatter3D.h"
#include "gui/tabs/AnalysisContext.h"
#include "gui/tabs/ClusteringTab.h"

namespace tessaline {

namespace {

// Cluster k in the k-th colour of the cycle; noise (-1) in a grey of its own, the same before
// and after merges.
QColor cluster_colour(int label) {
    return label >= 0 ? cycle_colour(static_cast<std::size_t>(label)) : noise_colour();
}

// The legend goes into the corner of the axis rect that holds the fewest points.
Qt::Alignment emptiest_corner(const ClusterPlotData& data, const QCPRange& x, const QCPRange& y) {
    // The order here is the order of the counters below: 0 top right, 1 top left, 2 bottom right,
    // 3 bottom left. Change both together.
    const Qt::Alignment corners[] = {Qt::AlignTop | Qt::AlignRight, Qt::AlignTop | Qt::AlignLeft,
                                     Qt::AlignBottom | Qt::AlignRight,
                                     Qt::AlignBottom | Qt::AlignLeft};
    std::size_t counts[4] = {0, 0, 0, 0};
    for (const ClusterPlotSeries& series : data.series) {
        const auto& xs = series.coordinates[0];
        const auto& ys = series.coordinates[1];
        for (std::size_t i = 0; i < xs.size(); ++i) {
            // Positions become fractions of the axis range, so on a range of 0 to 10 a y of 7
            // gives 0.7 and lies in the top band. Points in the middle, such as fx of 0.5, count
            // for no corner.
            const double fx = (xs[i] - x.lower) / x.size(), fy = (ys[i] - y.lower) / y.size();
            const bool right = fx > 0.65, left = fx<0.35, top = fy> 0.6, bottom = fy < 0.4;
            if (top && right) ++counts[0];
            if (top && left) ++counts[1];
            if (bottom && right) ++counts[2];
            if (bottom && left) ++counts[3];
        }
    }
    // min_element returns the first of equal counts, so a tie goes to the earlier corner and top
    // right wins if all are equal.
    return corners[std::min_element(counts, counts + 4) - counts];
}

}  // namespace

void ClusteringTab::clear_figure() {
    if (!figure_) return;
    QCustomPlot* plot = figure_->plot();
    plot->clearPlottables();
    plot->legend->setVisible(false);
    plot->xAxis->setLabel(QString());
    plot->yAxis->setLabel(QString());
    // Brings the 2-D page forward, so a 3-D scatter that was on show disappears from view too.
    plot_stack_->setCurrentWidget(figure_);
    plot->replot();
}

void ClusteringTab::plot_clusters(bool sublevels) {
    TESSALINE_TRACE("App.plot_clusters");
    std::vector<FeatureSpec> plotted;
    std::vector<std::string> titles;
    for (const FeatureRow& row : feature_rows_) {
        if (!row.plot_options->isChecked()) continue;
        const std::string display = display_of(row);
        FeatureSpec feature;
        feature.column = context_.column_names().column_name(display);
        feature.log = row.feature_options_log->isChecked();
        plotted.push_back(feature);
        titles.push_back(feature.log ? "Log(" + display + ")" : display);
    }
    if (plotted.size() != 2 && plotted.size() != 3) return;

    auto subset = context_.get_subset(context_.active_dataset_name(),
                                      cluster_subset_->currentText().toStdString());
    Result<ClusterPlotData> data = cluster_plot_data(*subset, plotted, sublevels);
    if (!data) throw std::runtime_error("Cannot draw the clusters: " + data.error());

    if (plotted.size() == 3) {
        std::vector<Scatter3D::Series> drawn;
        for (ClusterPlotSeries& series : data->series) {
            drawn.push_back({QString::number(series.label), cluster_colour(series.label),
                             std::move(series.coordinates[0]), std::move(series.coordinates[1]),
                             std::move(series.coordinates[2])});
        }
        if (!scatter3d_) {
            scatter3d_ = new Scatter3D(context_.prompts(), plot_stack_);
            plot_stack_->addWidget(scatter3d_);
        }
        plot_stack_->setCurrentWidget(scatter3d_);
        scatter3d_->set_data(std::move(drawn), QString::fromStdString(titles[0]),
                             QString::fromStdString(titles[1]), QString::fromStdString(titles[2]));
        return;
    }

    plot_stack_->setCurrentWidget(figure_);
    QCustomPlot* plot = figure_->plot();
    plot->clearPlottables();
    plot->clearItems();
    set_log_scale(*plot->xAxis, false);
    set_log_scale(*plot->yAxis, false);
    std::size_t total = 0;
    for (const ClusterPlotSeries& series : data->series) total += series.coordinates[0].size();
    ScatterBounds bounds;
    for (ClusterPlotSeries& series : data->series) {
        auto* points = new DenseScatter(plot->xAxis, plot->yAxis);
        points->setName(QString::number(series.label));
        QColor colour = cluster_colour(series.label);
        colour.setAlphaF(0.5f);
        points->set_colour(colour);
        // Small dots for dense clouds, markers one can see for a few hundred points.
        points->set_marker_diameter(total > 50000 ? 3.0 : total > 5000 ? 4.0 : 7.0);
        points->set_data(series.coordinates[0], series.coordinates[1]);
        bounds.add(*points);
    }
    if (bounds.found) {
        bounds.x = padded(bounds.x);
        bounds.y = padded(bounds.y);
        plot->xAxis->setRange(bounds.x);
        plot->yAxis->setRange(bounds.y);
    }
    plot->xAxis->setLabel(QString::fromStdString(titles[0]));
    plot->yAxis->setLabel(QString::fromStdString(titles[1]));
    plot->legend->setVisible(!data->series.empty());
    plot->legend->setFont(QFont(plot_style().font_family, plot_style().legend_pt));
    plot->legend->setBrush(QColor(255, 255, 255, 210));
    plot->axisRect()->insetLayout()->setInsetAlignment(
        0,
        bounds.found ? emptiest_corner(*data, bounds.x, bounds.y) : Qt::AlignTop | Qt::AlignRight);
    plot->replot();
    figure_->reset_view_history();
    context_.set_current_plot(figure_, plot->axisRect());
}

}  // namespace tessaline
