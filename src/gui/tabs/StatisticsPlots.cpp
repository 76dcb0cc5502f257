// StatisticsTab: the five plots. The numbers come from core; here they are drawn.
#include <qcustomplot.h>

#include <QComboBox>
#include <QStackedWidget>
#include <algorithm>
#include <cmath>

#include "core/analysis/PlotSeries.h"
#include "core/common/Logging.h"
#include "core/common/TraceScope.h"
#include "core/datastore/DBEventSubset.h"
#include "gui/plotting/DenseScatter.h"
#include "gui/plotting/Figure.h"
#include "gui/plotting/PlotStyle.h"
#include "gui/plotting/Scatter3D.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/tabs/AnalysisContext.h"
#include "gui/tabs/StatisticsTab.h"

namespace tessaline {

namespace {

// Columns of one subset in the order asked; a column asked twice is fetched once.
std::vector<std::vector<double>> fetch(DBEventSubset& subset,
                                       const std::vector<std::string>& columns) {
    // Asked for {A, B, A}, unique becomes {A, B}, two columns are read and out holds A, B, A. The
    // lookup needs one fetched column per entry of unique, in the same order.
    std::vector<std::string> unique;
    for (const std::string& column : columns)
        if (std::find(unique.begin(), unique.end(), column) == unique.end())
            unique.push_back(column);
    std::vector<std::vector<double>> fetched = parse_db_col_set(subset, unique);
    std::vector<std::vector<double>> out;
    // Copies instead of moving, because a repeated column fills two slots and callers move each
    // slot out on its own.
    for (const std::string& column : columns)
        out.push_back(fetched[std::find(unique.begin(), unique.end(), column) - unique.begin()]);
    return out;
}

// plot_xy and plot_1d_histogram call this before touching the figure, so the earlier drawing and
// its export numbers stay. plot_3d_scatterplot has emptied last_plot_ by then.
void no_subsets(UserPrompts& prompts, const std::string& operation) {
    const std::string text = operation + ": No valid subsets present. Nothing to plot.";
    log_at(program_logger(), LogLevel::Info, text);
    prompts.error("No Subsets To Plot", text);
}

QColor with_alpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// A colour map that reads in grey scale and for colour-blind readers (perceptually uniform,
// dark for few counts, yellow for many).
QCPColorGradient count_gradient() {
    QCPColorGradient gradient;
    gradient.clearColorStops();
    gradient.setColorStopAt(0.0, QColor(0x44, 0x01, 0x54));
    gradient.setColorStopAt(0.25, QColor(0x3B, 0x52, 0x8B));
    gradient.setColorStopAt(0.5, QColor(0x21, 0x91, 0x8C));
    gradient.setColorStopAt(0.75, QColor(0x5E, 0xC9, 0x62));
    gradient.setColorStopAt(1.0, QColor(0xFD, 0xE7, 0x25));
    return gradient;
}

void show_legend(QCustomPlot& plot) {
    plot.legend->setVisible(true);
    plot.legend->setBrush(QColor(255, 255, 255, 210));
    plot.axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
}

}  // namespace

void StatisticsTab::show_2d() {
    plot_stack_->setCurrentWidget(figure_);
}

// Resets what earlier 2-D plots left behind: plottables with their legend entries, items, colour
// scales and a logarithmic Y axis. The axis rect is reused, so its ranges and labels stay until
// the caller sets them. Nothing is redrawn here.
QCPAxisRect* StatisticsTab::fresh_axes() {
    show_2d();
    QCustomPlot* plot = figure_->plot();
    plot->clearPlottables();
    plot->clearItems();
    QCPLayoutGrid* layout = plot->plotLayout();
    // Removing a colour scale leaves an empty grid cell, which simplify() then drops so that the
    // axis rect gets the full width again.
    for (int i = layout->elementCount() - 1; i >= 0; --i)
        if (auto* scale = qobject_cast<QCPColorScale*>(layout->elementAt(i))) layout->remove(scale);
    layout->simplify();
    plot->legend->setVisible(false);
    set_log_scale(*plot->xAxis, false);
    set_log_scale(*plot->yAxis, false);
    return plot->axisRect();
}

// Last step of a 2-D plot, after ranges and labels are set, because QCustomPlot shows such changes
// only on a replot.
void StatisticsTab::finish_2d_plot(QCPAxisRect* axis) {
    figure_->plot()->replot();
    figure_->reset_view_history();
    context_.set_current_plot(figure_, axis);
}

// Draws one point cloud per active subset on shared axes. Columns are fetched and filtered into a
// local data first, so an exception there leaves the previous drawing and last_plot_ as they were.
void StatisticsTab::plot_xy() {
    TESSALINE_TRACE("StatisticsTab.plot_xy");
    const std::vector<std::string> subsets = context_.get_valid_active_subsets();
    if (subsets.empty()) return no_subsets(context_.prompts(), "plot_xy");
    PlotData data{EXPORT_SCATTER, subsets, {}, {}, {}};
    for (const std::string& name : subsets) {
        auto subset = context_.get_subset(context_.active_dataset_name(), name);
        auto columns = fetch(*subset, {column_of(0), column_of(1)});
        PairedSeries paired =
            logscale_and_filter_multiple_columns(std::move(columns[0]), std::move(columns[1]),
                                                 std::nullopt, logged(0), logged(1), false);
        data.xdata.push_back(std::move(paired.x));
        data.ydata.push_back(std::move(paired.y));
    }

    QCPAxisRect* axis = fresh_axes();
    QCustomPlot* plot = figure_->plot();
    ScatterBounds bounds;
    for (std::size_t i = 0; i < subsets.size(); ++i) {
        auto* points = new DenseScatter(plot->xAxis, plot->yAxis);
        points->setName(QString::fromStdString(subsets[i]));
        // Dense clouds: small half-transparent dots; a few hundred points get markers one can see.
        const std::size_t n = data.xdata[i].size();
        // Both limits are exclusive: 50000 points get alpha 0.8 and diameter 4, 50001 get 0.5 and
        // 3, and 5000 still get diameter 7.
        points->set_colour(with_alpha(cycle_colour(i), n > 50000 ? 0.5 : 0.8));
        points->set_marker_diameter(n > 50000 ? 3.0 : n > 5000 ? 4.0 : 7.0);
        points->set_data(data.xdata[i], data.ydata[i]);
        bounds.add(*points);
    }
    if (bounds.found) {
        plot->xAxis->setRange(padded(bounds.x));
        plot->yAxis->setRange(padded(bounds.y));
    }
    plot->xAxis->setLabel(QString::fromStdString(axis_title(0)));
    plot->yAxis->setLabel(QString::fromStdString(axis_title(1)));
    show_legend(*plot);
    finish_2d_plot(axis);
    last_plot_ = std::move(data);
}

// Bins one column, adds its outline to the axis and returns the series, from which the caller
// takes ranges and export numbers. With logx the values are logged before binning, so the edges
// are in log units and the X axis stays linear. logy changes only the floor of the outline; the
// caller must set the axis scale.
HistogramSeries StatisticsTab::plot_1d_histogram_general(const std::vector<double>& data,
                                                         QCPAxisRect* axis,
                                                         const std::string& label,
                                                         long long numbins, double binmult,
                                                         bool logx, bool logy, int colour_index) {
    HistogramSeries series =
        histogram_series(logx ? logscale_and_filter(data) : data, numbins, binmult);
    // Unfilled step outline from the baseline up and along each bin. A logarithmic count axis has
    // no 0: empty bins and the baseline sit at half a count, below the first decade.
    const double floor_value = logy ? 0.5 : 0.0;
    QVector<double> keys, values;
    // There is one more edge than counts. Edges {0, 1, 2} with counts {3, 0} give (0,0) (0,3)
    // (1,3) (1,0) (2,0) (2,0): two points per bin and one at each end. With logy the zero heights
    // become 0.5. An empty series gives an empty curve, since front() and back() need an element.
    if (!series.counts.empty()) {
        keys.reserve(static_cast<qsizetype>(2 * series.counts.size() + 2));
        values.reserve(keys.capacity());
        keys << series.edges.front();
        values << floor_value;
        for (std::size_t b = 0; b < series.counts.size(); ++b) {
            const double count = std::max(series.counts[b], floor_value);
            keys << series.edges[b] << series.edges[b + 1];
            values << count << count;
        }
        keys << series.edges.back();
        values << floor_value;
    }
    // A curve joins points in the order given, so two points with the same key make a vertical
    // step; a graph would sort by key. The plot owns the curve and deletes it in
    // clearPlottables().
    auto* outline = new QCPCurve(axis->axis(QCPAxis::atBottom), axis->axis(QCPAxis::atLeft));
    outline->setData(keys, values);
    outline->setName(QString::fromStdString(label));
    QPen pen(cycle_colour(static_cast<std::size_t>(colour_index)));
    pen.setWidthF(plot_style().line_width * 0.75);
    outline->setPen(pen);
    outline->setBrush(Qt::NoBrush);
    return series;
}

void StatisticsTab::plot_1d_histogram(bool logy) {
    TESSALINE_TRACE("StatisticsTab.plot_1d_histogram");
    const std::vector<std::string> subsets = context_.get_valid_active_subsets();
    if (subsets.empty()) return no_subsets(context_.prompts(), "plot_1d_histogram");
    const long long bins = bins_of(0);
    std::vector<std::vector<double>> columns;
    for (const std::string& name : subsets)
        columns.push_back(
            parse_db_col(*context_.get_subset(context_.active_dataset_name(), name), column_of(0)));

    QCPAxisRect* axis = fresh_axes();
    QCustomPlot* plot = figure_->plot();
    PlotData data{EXPORT_HIST1D, subsets, {}, {}, {}};
    double lowest = 0.0, highest = 0.0, most = 0.0;
    bool found = false;
    for (std::size_t i = 0; i < subsets.size(); ++i) {
        HistogramSeries series = plot_1d_histogram_general(columns[i], axis, subsets[i], bins, 1.0,
                                                           logged(0), logy, static_cast<int>(i));
        if (!series.edges.empty()) {
            lowest = found ? std::min(lowest, series.edges.front()) : series.edges.front();
            highest = found ? std::max(highest, series.edges.back()) : series.edges.back();
            most = std::max(most, *std::max_element(series.counts.begin(), series.counts.end()));
            found = true;
        }
        data.xdata.push_back(std::move(series.centres));
        data.ydata.push_back(std::move(series.counts));
    }
    if (logy)
        set_log_scale(*plot->yAxis, true);
    else
        set_whole_number_scale(*plot->yAxis);
    if (found) plot->xAxis->setRange(padded(QCPRange(lowest, highest), 0.02));
    if (logy)
        plot->yAxis->setRange(0.5, std::max(most, 1.0) * 4.0);
    else
        plot->yAxis->setRange(0.0, std::max(most, 1.0) * 1.25);  // room for the legend
    plot->xAxis->setLabel(QString::fromStdString(axis_title(0)));
    plot->yAxis->setLabel(logy ? "Log(Count)" : "Count");
    show_legend(*plot);
    finish_2d_plot(axis);
    last_plot_ = std::move(data);
}

void StatisticsTab::plot_2d_histogram_general(const std::vector<double>& xdata,
                                              const std::vector<double>& ydata, QCPAxisRect* axis,
                                              long long xbins, long long ybins, double binmult) {
    const Histogram2DImage image = histogram2d_image(xdata, ydata, xbins, ybins, binmult);
    QCustomPlot* plot = figure_->plot();
    auto* map = new QCPColorMap(axis->axis(QCPAxis::atBottom), axis->axis(QCPAxis::atLeft));
    const int nx = static_cast<int>(image.x_bins), ny = static_cast<int>(image.y_bins);
    map->data()->setSize(nx, ny);
    // The map's range runs from the first to the last cell centre.
    auto centre_range = [](const std::vector<double>& edges) {
        const std::size_t n = edges.size() - 1;
        if (n == 1) return QCPRange(edges.front(), edges.back());
        return QCPRange(0.5 * (edges[0] + edges[1]), 0.5 * (edges[n - 1] + edges[n]));
    };
    map->data()->setRange(centre_range(image.x_edges), centre_range(image.y_edges));
    double highest = 0.0;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            const double value = image.image[static_cast<std::size_t>(i) * ny + j];
            map->data()->setCell(i, j, value);
            highest = std::max(highest, value);
        }
    // Each bin a cell in its own colour: interpolating colours gives ones not on the colour bar.
    map->setInterpolate(false);
    axis->axis(QCPAxis::atBottom)->setRange(image.x_edges.front(), image.x_edges.back());
    axis->axis(QCPAxis::atLeft)->setRange(image.y_edges.front(), image.y_edges.back());

    // A colour scale, so the figure can be read: log10 of the count, -1 for an empty bin. The
    // scale hands its gradient and range to the map, so they are set after linking.
    auto* scale = new QCPColorScale(plot);
    plot->plotLayout()->addElement(0, 1, scale);
    scale->setType(QCPAxis::atRight);
    map->setColorScale(scale);
    map->setGradient(count_gradient());
    map->setDataRange(QCPRange(-1.0, std::max(highest, 0.0) + 1e-9));
    // The bar reads in counts (1, 2, 5, 10, ... on its log scale; the bottom is an empty bin).
    auto counts = QSharedPointer<QCPAxisTickerText>::create();
    counts->addTick(-1.0, "0");
    for (double decade = 1.0; std::log10(decade) <= highest + 1e-9; decade *= 10.0)
        for (double mantissa : {1.0, 2.0, 5.0})
            if (std::log10(mantissa * decade) <= highest + 1e-9)
                counts->addTick(std::log10(mantissa * decade),
                                QString::number(mantissa * decade, 'g', 12));
    scale->axis()->setTicker(counts);
    scale->axis()->setLabel("Count");
    const PlotStyle& style = plot_style();
    scale->axis()->setLabelFont(QFont(style.font_family, style.label_pt));
    scale->axis()->setTickLabelFont(QFont(style.font_family, style.tick_pt));
    scale->setBarWidth(14);
    auto* margins = new QCPMarginGroup(plot);
    axis->setMarginGroup(QCP::msTop | QCP::msBottom, margins);
    scale->setMarginGroup(QCP::msTop | QCP::msBottom, margins);

    last_plot_.xdata = {image.x_centres};
    last_plot_.ydata = {image.y_centres};
    last_plot_.zdata = {image.counts};
}

void StatisticsTab::plot_2d_histogram() {
    TESSALINE_TRACE("StatisticsTab.plot_2d_histogram");
    const std::string name = stats_subset_->currentText().toStdString();
    const long long xbins = bins_of(0), ybins = bins_of(1);
    // Nothing to export until this plot has drawn.
    last_plot_ = PlotData{};
    QCPAxisRect* axis = fresh_axes();
    std::shared_ptr<DBEventSubset> subset;
    try {
        subset = context_.get_subset(context_.active_dataset_name(), name);
    } catch (const std::invalid_argument&) {
        context_.prompts().error("Subset Missing",
                                 "plot_2d_histogram: No subset to plot: '" + name + "'");
        figure_->plot()->replot();
        return;
    }
    if (subset->length() <= 0) {
        context_.prompts().error("Subset Missing",
                                 "plot_2d_histogram: Empty subset not plotted: '" + name + "'");
        figure_->plot()->replot();
        return;
    }
    auto columns = fetch(*subset, {column_of(0), column_of(1)});
    PairedSeries paired = logscale_and_filter_multiple_columns(
        std::move(columns[0]), std::move(columns[1]), std::nullopt, logged(0), logged(1), false);
    bool any_pair = false;
    for (std::size_t i = 0; i < paired.x.size() && !any_pair; ++i)
        any_pair = std::isfinite(paired.x[i]) && std::isfinite(paired.y[i]);
    if (!any_pair) {
        // Columns the event table lacked, or not yet filled (cluster labels), hold no values.
        context_.set_status_string("plot_2d_histogram: no event of '" + name +
                                   "' has values in both columns; nothing to plot");
        figure_->plot()->replot();
        return;
    }
    plot_2d_histogram_general(paired.x, paired.y, axis, xbins, ybins, 5.0);
    QCustomPlot* plot = figure_->plot();
    plot->xAxis->setLabel(QString::fromStdString(axis_title(0)));
    plot->yAxis->setLabel(QString::fromStdString(axis_title(1)));
    last_plot_.export_type = EXPORT_HIST2D;
    last_plot_.subsets = {name};
    finish_2d_plot(axis);
}

void StatisticsTab::plot_3d_scatterplot() {
    TESSALINE_TRACE("StatisticsTab.plot_3d_scatterplot");
    last_plot_ = PlotData{};
    const std::vector<std::string> subsets = context_.get_valid_active_subsets();
    if (subsets.empty()) return no_subsets(context_.prompts(), "plot_3d_scatterplot");
    PlotData data{EXPORT_3D_SCATTER, subsets, {}, {}, {}};
    std::vector<Scatter3D::Series> drawn;
    for (std::size_t i = 0; i < subsets.size(); ++i) {
        auto subset = context_.get_subset(context_.active_dataset_name(), subsets[i]);
        auto columns = fetch(*subset, {column_of(0), column_of(1), column_of(2)});
        PairedSeries paired = logscale_and_filter_multiple_columns(
            std::move(columns[0]), std::move(columns[1]), std::move(columns[2]), logged(0),
            logged(1), logged(2));
        drawn.push_back(
            {QString::fromStdString(subsets[i]), cycle_colour(i), paired.x, paired.y, *paired.z});
        data.xdata.push_back(std::move(paired.x));
        data.ydata.push_back(std::move(paired.y));
        data.zdata.push_back(std::move(*paired.z));
    }
    if (!scatter3d_) {
        scatter3d_ = new Scatter3D(context_.prompts(), plot_stack_);
        plot_stack_->addWidget(scatter3d_);
    }
    plot_stack_->setCurrentWidget(scatter3d_);
    scatter3d_->set_data(std::move(drawn), QString::fromStdString(axis_title(0)),
                         QString::fromStdString(axis_title(1)),
                         QString::fromStdString(axis_title(2)));
    last_plot_ = std::move(data);
}

}  // namespace tessaline
