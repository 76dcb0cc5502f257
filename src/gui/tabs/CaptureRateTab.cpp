#include "gui/tabs/CaptureRateTab.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <stdexcept>

#include "core/analysis/SubsetCaptureRate.h"
#include "core/common/NumberFormat.h"
#include "core/common/TraceScope.h"
#include "core/datastore/DBEventSubset.h"
#include "gui/plotting/Figure.h"
#include "gui/plotting/LegendPlacement.h"
#include "gui/plotting/PlotStyle.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/EntryCheck.h"
#include "gui/tabs/AnalysisContext.h"

namespace tessaline {

CaptureRateTab::CaptureRateTab(AnalysisContext& context, QWidget* parent)
    : TabWidget("Capture Rate", "Capture Rate Controls", false, parent), context_(context) {}

CaptureRateTab::~CaptureRateTab() = default;

void CaptureRateTab::layout_rate_tab() {
    TESSALINE_TRACE("App.layout_rate_tab");
    if (laid_out()) return;
    QGroupBox* controls = control_frame();
    QGridLayout* grid = control_grid();
    rate_subset_ = new QComboBox(controls);
    // Editable only so a chosen subset that is gone stays shown; typing is not offered.
    rate_subset_->setEditable(true);
    rate_subset_->lineEdit()->setReadOnly(true);
    rate_subset_->addItem("Full Dataset");
    fit_button_ = new QPushButton("Fit Capture Rate", controls);
    bins_ = new QLineEdit(controls);
    bins_->setMaximumWidth(80);
    limit_to_whole_numbers(bins_, "Histogram Bins (empty: automatic)", 1, 1000000);
    grid->addWidget(rate_subset_, 0, 0);
    grid->addWidget(fit_button_, 0, 1);
    grid->addWidget(new QLabel("Histogram Bins", controls), 1, 0);
    grid->addWidget(bins_, 1, 1);
    dead_time_ = new QLineEdit(controls);
    dead_time_->setMaximumWidth(80);
    dead_time_->setPlaceholderText("estimated");
    dead_time_->setToolTip(
        "Delays shorter than this many seconds are left out of the maximum-likelihood rate; "
        "empty: the shortest delay");
    grid->addWidget(new QLabel("Dead Time (s)", controls), 2, 0);
    grid->addWidget(dead_time_, 2, 1);
    grid->setRowStretch(3, 1);

    figure_ = new Figure(context_.prompts(), plot_frame());
    plot_grid()->addWidget(figure_, 0, 0);

    connect(fit_button_, &QPushButton::clicked, this,
            guarded("App.capture_rate", [this] { capture_rate(); }));
    connect(rate_subset_, &QComboBox::textActivated, this,
            guarded("App.update_count",
                    [this](const QString& name) { context_.update_count(name.toStdString()); }));
}

void CaptureRateTab::update_subset_choices(const std::vector<std::string>& subset_names) {
    if (!rate_subset_) return;
    replace_entries(rate_subset_, subset_names);
}

std::optional<std::int64_t> CaptureRateTab::bins_of() const {
    if (bins_->text().trimmed().isEmpty()) return std::nullopt;
    return whole_number_in(*bins_, "Histogram Bins (empty: automatic)", 1, 1000000);
}

std::optional<double> CaptureRateTab::dead_time_of() const {
    const std::string text = dead_time_->text().trimmed().toStdString();
    if (text.empty()) return std::nullopt;
    const std::optional<double> seconds = parse_double(text);
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0)
        throw std::invalid_argument(
            "Dead Time (s) must be empty or a number of seconds of at least 0, not \"" + text +
            "\"");
    return seconds;
}

void CaptureRateTab::capture_rate() {
    TESSALINE_TRACE("App.capture_rate");
    const std::string subset_name = rate_subset_->currentText().toStdString();
    const auto subset = context_.get_subset(context_.active_dataset_name(), subset_name);
    const std::optional<std::int64_t> bins = bins_of();
    // Fitted before the figure is touched: a failure leaves the last picture as it was.
    const std::optional<double> dead_time = dead_time_of();
    Result<CaptureRateFit> fit = subset_capture_rate(*subset, bins);
    if (!fit) throw std::runtime_error("Capture rate of " + subset_name + ": " + fit.error());
    // The histogram fit stays the tab's result; the likelihood's curve is drawn when it has one.
    const Result<CaptureRateMle> mle = subset_capture_rate_mle(*subset, dead_time);

    QCustomPlot* plot = figure_->plot();
    plot->clearPlottables();
    plot->clearItems();
    QCPAxisRect* axis = plot->axisRect();
    axis->axis(QCPAxis::atBottom)->setLabel("Log(Interevent Delay (s))");
    axis->axis(QCPAxis::atLeft)->setLabel("Count");
    set_whole_number_scale(*axis->axis(QCPAxis::atLeft));

    const QVector<double> centres(fit->bin_centres.begin(), fit->bin_centres.end());
    const QVector<double> counts(fit->counts.begin(), fit->counts.end());
    // The curve on a fine grid across the histogram, not only through its bin centres.
    std::vector<double> grid;
    if (!fit->bin_centres.empty()) {
        constexpr int POINTS = 400;
        const double half_bin =
            fit->bin_centres.size() > 1 ? 0.5 * (fit->bin_centres[1] - fit->bin_centres[0]) : 0.5;
        const double first = fit->bin_centres.front() - half_bin;
        const double last = fit->bin_centres.back() + half_bin;
        for (int i = 0; i <= POINTS; ++i) grid.push_back(first + (last - first) * i / POINTS);
    }
    const std::vector<double> fitted_values = log_exp_pdf(grid, fit->rate_hz, fit->amplitude);
    const QVector<double> fine(grid.begin(), grid.end());
    const QVector<double> fitted(fitted_values.begin(), fitted_values.end());
    const double width = plot_style().line_width;

    QCPGraph* histogram =
        plot->addGraph(axis->axis(QCPAxis::atBottom), axis->axis(QCPAxis::atLeft));
    histogram->setLineStyle(QCPGraph::lsStepCenter);  // steps midway between the centres
    histogram->setPen(QPen(cycle_colour(0), width));
    histogram->setData(centres, counts, true);
    histogram->setName(QString::fromStdString(subset_name));

    last_legend_ = capture_rate_legend(subset_name, fit->rate_hz, fit->halfwidth_hz);
    QCPGraph* curve = plot->addGraph(axis->axis(QCPAxis::atBottom), axis->axis(QCPAxis::atLeft));
    curve->setPen(QPen(cycle_colour(1), width));
    curve->setData(fine, fitted, true);
    curve->setName(QString::fromStdString(last_legend_));

    last_mle_legend_.clear();
    if (mle) {
        // Expected counts per bin of the delays the likelihood used, on a fine grid so the
        // edge at the dead time shows.
        const double bin_width =
            centres.size() > 1 ? (centres.back() - centres.front()) / (centres.size() - 1) : 1.0;
        const double lo = centres.front() - bin_width / 2.0;
        const double hi = centres.back() + bin_width / 2.0;
        constexpr int POINTS = 400;
        std::vector<double> grid(POINTS + 1);
        for (int i = 0; i <= POINTS; ++i) grid[i] = lo + (hi - lo) * i / POINTS;
        const std::vector<double> curve = capture_rate_mle_curve(grid, *mle, bin_width);
        const QVector<double> u(grid.begin(), grid.end()), f(curve.begin(), curve.end());
        last_mle_legend_ = capture_rate_mle_legend(subset_name, *mle);
        QCPGraph* ml = plot->addGraph(axis->axis(QCPAxis::atBottom), axis->axis(QCPAxis::atLeft));
        QPen pen(cycle_colour(2), width);
        pen.setStyle(Qt::DashLine);
        ml->setPen(pen);
        ml->setData(u, f, true);
        ml->setName(QString::fromStdString(last_mle_legend_));
    }

    plot->legend->setVisible(true);
    QFont legend_font = plot->legend->font();
    legend_font.setPointSize(plot_style().legend_pt);
    plot->legend->setFont(legend_font);
    plot->rescaleAxes();
    // Counts from zero, with room above the highest bin for the legend: as much as it takes
    // once the plot is on show, its long lines broken where the plot is narrow.
    axis->axis(QCPAxis::atLeft)->setRange(0, axis->axis(QCPAxis::atLeft)->range().upper * 1.15);
    keep_legend_clear_of_data(*plot, *axis, false);
    figure_->reset_view_history();
    plot->replot();
    context_.set_current_plot(figure_, axis);
}

}  // namespace tessaline
