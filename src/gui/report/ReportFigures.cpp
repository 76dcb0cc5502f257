#include "gui/report/ReportFigures.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/analysis/AnalysisReport.h"
#include "core/analysis/ReportDocument.h"
#include "core/numerics/CaptureRate.h"
#include "gui/plotting/DenseScatter.h"
#include "gui/plotting/PlotStyle.h"

namespace tessaline {

namespace {

// The Capture Rate tab fits "Full Dataset" unless told otherwise; the report fits all events.
constexpr const char* SUBSET_NAME = "Full Dataset";
// Shading of events on a trace: alpha of the fill, least width in pixels so short events show.
constexpr int SHADE_ALPHA = 70;
constexpr double SHADE_MIN_PIXELS = 2.5;

QVector<double> to_qvector(const std::vector<double>& v) {
    return QVector<double>(v.begin(), v.end());
}

QColor with_alpha(QColor colour, int alpha) {
    colour.setAlpha(alpha);
    return colour;
}

QPen line_pen(const QColor& colour, double width_factor = 1.0, Qt::PenStyle style = Qt::SolidLine) {
    QPen pen(colour, plot_style().line_width * width_factor);
    pen.setStyle(style);
    return pen;
}

// Binds the graph to the axes of the given panel; without them QCustomPlot would use the plot's
// default axes, which belong to the first panel.
QCPGraph* add_graph(QCustomPlot& plot, QCPAxisRect* rect) {
    return plot.addGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
}

QCPAxisRect* add_rect(QCustomPlot& plot, int row, int column) {
    auto* rect = new QCPAxisRect(&plot);
    plot.plotLayout()->addElement(row, column, rect);
    return rect;
}

void label_axes(QCPAxisRect* rect, const QString& x, const QString& y) {
    rect->axis(QCPAxis::atBottom)->setLabel(x);
    rect->axis(QCPAxis::atLeft)->setLabel(y);
}

// Counts over equal bins as a filled step outline, the way the Statistics tab draws histograms.
QCPGraph* step_histogram(QCustomPlot& plot, QCPAxisRect* rect, const std::vector<double>& edges,
                         const std::vector<double>& counts, const QColor& colour,
                         const QString& name, bool filled = true) {
    // There is one more edge than there are counts, and a left step holds each value until the
    // next key. Repeating the last count at the closing edge gives the last bin its width: edges
    // 0, 1, 2 with counts 5, 3 become values 5, 3, 3.
    QVector<double> keys = to_qvector(edges);
    QVector<double> values = to_qvector(counts);
    if (!values.isEmpty()) values.push_back(values.back());
    QCPGraph* graph = add_graph(plot, rect);
    // The last argument promises that the keys are already ascending, so QCustomPlot skips its
    // sort. The same promise is made at every setData call in these figures, so unsorted input
    // would draw wrongly.
    graph->setData(keys, values, true);
    graph->setLineStyle(QCPGraph::lsStepLeft);
    graph->setPen(line_pen(colour, 0.7));
    if (filled) graph->setBrush(with_alpha(colour, 90));
    graph->setName(name);
    return graph;
}

void pad_range(QCPAxis* axis, double fraction) {
    QCPRange r = axis->range();
    // A logarithmic axis is padded by a factor so that both margins look equally wide and the
    // lower end stays above zero. With a fraction of 0.05, the range 1 to 1000 gets the factor
    // 1.41 and becomes about 0.71 to 1413. The linear branch turns 0 to 10 with 0.15 into -1.5 to
    // 11.5.
    if (axis->scaleType() == QCPAxis::stLogarithmic) {
        const double factor = std::pow(r.upper / r.lower, fraction);
        axis->setRange(r.lower / factor, r.upper * factor);
    } else {
        const double pad = (r.upper - r.lower) * fraction;
        axis->setRange(r.lower - pad, r.upper + pad);
    }
}

void show_legend(QCustomPlot& plot, QCPAxisRect* rect, Qt::Alignment where) {
    plot.legend->setVisible(true);
    if (plot.legend->layout() != rect->insetLayout()) {
        // The legend lives in the first axis rect unless moved.
        if (auto* layout = qobject_cast<QCPLayoutInset*>(plot.legend->layout()))
            layout->take(plot.legend);
        // take() above released the legend without deleting it, so it can be handed to this
        // panel's inset layout, which then owns it.
        rect->insetLayout()->addElement(plot.legend, where);
    } else {
        // Index 0 is the legend itself, which is the first element in the inset layout of the
        // default axis rect.
        rect->insetLayout()->setInsetAlignment(0, where);
    }
    // Nearly opaque white keeps the entries readable where the legend covers data.
    plot.legend->setBrush(QColor(255, 255, 255, 220));
}

// Spans widened to a visible width at this figure's scale, then merged where they touch.
struct Span {
    double start, end;
};
// Returns the spans of either the accepted or the other events. Each span is compared only with
// the last one kept, so the report's spans must come in ascending start order. Merging matters
// because the fill is translucent: overlapping rectangles would look darker than single ones.
std::vector<Span> visible_spans(const AnalysisReport& report, bool accepted, double lower,
                                double upper, double min_width) {
    std::vector<Span> spans;
    for (std::size_t i = 0; i < report.span_start_s.size(); ++i) {
        if (is_accepted_event_type(report.span_type[i]) != accepted) continue;
        double s = report.span_start_s[i], e = report.span_end_s[i];
        // Only spans wholly outside the window are dropped. One that crosses its edge keeps its
        // full length and is cut by the item's clip rect when drawn.
        if (e < lower || s > upper) continue;
        // Short spans grow evenly around their middle so that they stay centred on the event. With
        // a least width of 0.02, the span 1.000 to 1.002 becomes 0.991 to 1.011.
        if (e - s < min_width) {
            const double mid = (s + e) / 2.0;
            s = mid - min_width / 2.0;
            e = mid + min_width / 2.0;
        }
        // Continuing that example, a span of 1.010 to 1.012 widens to 1.001 to 1.021, starts
        // before 1.011 and extends the previous one to 0.991 to 1.021. The maximum keeps the
        // longer end when the new span lies inside the old one.
        if (!spans.empty() && s <= spans.back().end)
            spans.back().end = std::max(spans.back().end, e);
        else
            spans.push_back({s, e});
    }
    return spans;
}

void shade_events(QCustomPlot& plot, QCPAxisRect* rect, const AnalysisReport& report, double lower,
                  double upper, int width_px) {
    // Converts the least width from pixels to axis units: 10 s shown over 1000 pixels gives 0.025
    // s. The lower bound of one pixel avoids a division by zero.
    const double min_width = SHADE_MIN_PIXELS * (upper - lower) / std::max(1, width_px);
    // Accepted events come second, so their colour lies on top where the two kinds overlap.
    for (bool accepted : {false, true}) {
        const QColor colour = *colour_from_code(accepted ? "g" : "r");
        for (const Span& span : visible_spans(report, accepted, lower, upper, min_width)) {
            auto* item = new QCPItemRect(&plot);
            item->setClipAxisRect(rect);
            item->setLayer("grid");  // behind the trace
            // Both corners follow the time axis horizontally but use a fraction of the panel
            // height vertically, 0 at the top and 1 at the bottom. The band therefore fills the
            // full height whatever the current range is. The types are set before the coordinates,
            // because changing a type converts the coordinates already there.
            for (QCPItemPosition* p : {item->topLeft, item->bottomRight}) {
                p->setAxisRect(rect);
                p->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
                p->setTypeX(QCPItemPosition::ptPlotCoords);
                p->setTypeY(QCPItemPosition::ptAxisRectRatio);
            }
            item->topLeft->setCoords(span.start, 0.0);
            item->bottomRight->setCoords(span.end, 1.0);
            item->setPen(Qt::NoPen);
            item->setBrush(with_alpha(colour, SHADE_ALPHA));
        }
    }
}

bool draw_capture_rate(QCustomPlot& plot, const AnalysisReport& report) {
    if (!report.capture_rate) return false;
    const auto& section = *report.capture_rate;
    const auto& fit = section.fit;
    QCPAxisRect* rect = plot.axisRect();
    QCPGraph* counts = add_graph(plot, rect);
    counts->setData(to_qvector(fit.bin_centres), to_qvector(fit.counts), true);
    counts->setLineStyle(QCPGraph::lsStepCenter);
    counts->setPen(line_pen(cycle_colour(0)));
    counts->setName(SUBSET_NAME);

    // The model drawn smoothly over the histogram's span.
    const double lower = section.edges.empty() ? fit.bin_centres.front() : section.edges.front();
    const double upper = section.edges.empty() ? fit.bin_centres.back() : section.edges.back();
    QVector<double> u, f;
    constexpr int POINTS = 400;
    for (int k = 0; k <= POINTS; ++k) {
        u.push_back(lower + (upper - lower) * k / POINTS);
        f.push_back(log_exp_pdf(u.back(), fit.rate_hz, fit.amplitude));
    }
    QCPGraph* model = add_graph(plot, rect);
    model->setData(u, f, true);
    model->setPen(line_pen(cycle_colour(1)));
    model->setName(
        QString::fromStdString(capture_rate_legend(SUBSET_NAME, fit.rate_hz, fit.halfwidth_hz)));
    if (const auto& mle = section.mle) {
        // Expected counts per bin of the delays the likelihood used.
        const double width = fit.bin_centres.size() > 1
                                 ? (upper - lower) / static_cast<double>(fit.bin_centres.size())
                                 : 1.0;
        const std::vector<double> grid(u.begin(), u.end());
        const std::vector<double> curve = capture_rate_mle_curve(grid, *mle, width);
        const QVector<double> ml(curve.begin(), curve.end());
        QCPGraph* ml_model = add_graph(plot, rect);
        ml_model->setData(u, ml, true);
        QPen pen = line_pen(cycle_colour(2));
        pen.setStyle(Qt::DashLine);
        ml_model->setPen(pen);
        ml_model->setName(QString::fromStdString(capture_rate_mle_legend(SUBSET_NAME, *mle)));
    }

    label_axes(rect, "Log(Interevent Delay (s))", "Count");
    plot.rescaleAxes();
    pad_range(rect->axis(QCPAxis::atBottom), 0.03);
    const QCPRange y = rect->axis(QCPAxis::atLeft)->range();
    rect->axis(QCPAxis::atLeft)->setRange(0.0, y.upper * 1.12);
    // The legend goes on the side away from the peak.
    const auto peak = std::max_element(fit.counts.begin(), fit.counts.end()) - fit.counts.begin();
    const bool peak_right = fit.bin_centres[static_cast<std::size_t>(peak)] > (lower + upper) / 2.0;
    show_legend(plot, rect, Qt::AlignTop | (peak_right ? Qt::AlignLeft : Qt::AlignRight));
    return true;
}

// Block values held until the next block starts; the last block lasts as long as the one before.
void block_steps(const std::vector<double>& time_s, const std::vector<double>& values,
                 QVector<double>& keys, QVector<double>& out) {
    // Both outputs are overwritten, so a caller can reuse the same vectors for another series.
    keys = to_qvector(time_s);
    out = to_qvector(values);
    if (time_s.size() >= 2) {
        // Starts at 0, 10 and 25 get a closing key at 25 + 15 = 40 with the last value repeated. A
        // single block has no predecessor to take a length from and stays one point.
        keys.push_back(time_s.back() + (time_s.back() - time_s[time_s.size() - 2]));
        out.push_back(values.back());
    }
}

bool draw_baseline(QCustomPlot& plot, const AnalysisReport& report) {
    if (!report.baseline) return false;
    const auto& b = *report.baseline;
    QCPAxisRect* top = plot.axisRect();
    QCPAxisRect* bottom = add_rect(plot, 1, 0);
    // Sharing the left and right margins keeps the two time axes aligned even when their tick
    // labels differ in width.
    auto* group = new QCPMarginGroup(&plot);
    top->setMarginGroup(QCP::msLeft | QCP::msRight, group);
    bottom->setMarginGroup(QCP::msLeft | QCP::msRight, group);

    QVector<double> keys, values;
    block_steps(b.time_s, b.baseline_pA, keys, values);
    QCPGraph* baseline = add_graph(plot, top);
    baseline->setData(keys, values, true);
    baseline->setLineStyle(QCPGraph::lsStepLeft);
    baseline->setPen(line_pen(*colour_from_code("g"), 0.8));

    block_steps(b.time_s, b.stdev_pA, keys, values);
    QCPGraph* stdev = add_graph(plot, bottom);
    stdev->setData(keys, values, true);
    stdev->setLineStyle(QCPGraph::lsStepLeft);
    stdev->setPen(line_pen(cycle_colour(0), 0.8));

    apply_plot_style(plot);
    label_axes(top, "", "Baseline (pA)");
    label_axes(bottom, "Time (s)", "Noise σ (pA)");
    plot.rescaleAxes();
    for (QCPAxisRect* rect : {top, bottom}) {
        pad_range(rect->axis(QCPAxis::atLeft), 0.15);
        // A constant series still needs a visible range.
        QCPAxis* y = rect->axis(QCPAxis::atLeft);
        if (y->range().size() < 1e-9) y->setRange(y->range().lower - 1.0, y->range().upper + 1.0);
    }
    return true;
}

bool draw_timing(QCustomPlot& plot, const AnalysisReport& report) {
    if (!report.timing) return false;
    const auto& t = *report.timing;
    QCPAxisRect* top = plot.axisRect();
    QCPAxisRect* bottom = add_rect(plot, 1, 0);
    auto* group = new QCPMarginGroup(&plot);
    top->setMarginGroup(QCP::msLeft | QCP::msRight, group);
    bottom->setMarginGroup(QCP::msLeft | QCP::msRight, group);

    if (!t.bin_edges_s.empty()) {
        // Both outlines are left unfilled so that the one drawn second does not hide the first.
        step_histogram(plot, top, t.bin_edges_s, t.accepted_per_s, *colour_from_code("g"),
                       "Accepted", false);
        step_histogram(plot, top, t.bin_edges_s, t.rejected_per_s, *colour_from_code("r"),
                       "Rejected", false);
    }
    std::vector<double> times, local;
    for (std::size_t i = 0; i < t.start_s.size(); ++i) {
        // Start, type and local baseline are parallel arrays, so one index must be valid in all
        // three.
        if (!is_accepted_event_type(t.type[i])) continue;
        times.push_back(t.start_s[i]);
        local.push_back(t.local_baseline_pA[i]);
    }
    auto* points = new DenseScatter(bottom->axis(QCPAxis::atBottom), bottom->axis(QCPAxis::atLeft));
    points->set_data(times, local);
    points->set_colour(*colour_from_code("g"));
    points->set_marker_diameter(5.0);
    // The legend sits in the upper panel and names only the two rate curves drawn there.
    points->removeFromLegend();

    apply_plot_style(plot);
    label_axes(top, "", "Events per second");
    label_axes(bottom, "Time (s)", "Local Baseline (pA)");
    plot.rescaleAxes();
    // The lower panel takes over the upper one's time range, so an event and its rate stand at the
    // same horizontal position. This must follow rescaleAxes, which gives each panel a range of
    // its own.
    const QCPRange x = top->axis(QCPAxis::atBottom)->range();
    bottom->axis(QCPAxis::atBottom)->setRange(x);
    top->axis(QCPAxis::atLeft)->setRange(0.0, top->axis(QCPAxis::atLeft)->range().upper * 1.25);
    pad_range(bottom->axis(QCPAxis::atLeft), 0.15);
    QCPAxis* y = bottom->axis(QCPAxis::atLeft);
    if (y->range().size() < 1e-9) y->setRange(y->range().lower - 1.0, y->range().upper + 1.0);
    show_legend(plot, top, Qt::AlignTop | Qt::AlignRight);
    return true;
}

bool draw_scatter(QCustomPlot& plot, const AnalysisReport& report) {
    if (report.dwell_us.empty()) return false;
    QCPAxisRect* rect = plot.axisRect();
    for (std::int64_t type : {0, 1}) {
        std::vector<double> x, y;
        for (std::size_t i = 0; i < report.dwell_us.size(); ++i) {
            // The negated comparison also drops NaN durations, which "<= 0" would let through.
            // Zero and negative values have no place on the logarithmic axis.
            if (report.accepted_type[i] != type || !(report.dwell_us[i] > 0.0)) continue;
            x.push_back(report.dwell_us[i]);
            y.push_back(report.blockage_pA[i]);
        }
        // A type without usable events gets no points and so no legend entry.
        if (x.empty()) continue;
        auto* points = new DenseScatter(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
        // The count is taken before the vectors are moved from, since x has no dependable size
        // afterwards.
        const std::size_t n = x.size();
        points->set_data(std::move(x), std::move(y));
        points->set_colour(cycle_colour(static_cast<std::size_t>(type)));
        points->set_marker_diameter(6.0);
        points->setName(QString("%1 (type %2): %3")
                            .arg(type == 0 ? "CUSUM levels" : "Step fit")
                            .arg(type)
                            .arg(n));
    }
    // The scale must be set before rescaling and padding: a logarithmic axis rescales to positive
    // values only, and pad_range chooses its method by the scale type.
    set_log_scale(*rect->axis(QCPAxis::atBottom), true);
    label_axes(rect, "Duration (us)", "Average Blockage (pA)");
    plot.rescaleAxes();
    pad_range(rect->axis(QCPAxis::atBottom), 0.05);
    pad_range(rect->axis(QCPAxis::atLeft), 0.08);
    show_legend(plot, rect, Qt::AlignTop | Qt::AlignRight);
    return true;
}

bool draw_histogram(QCustomPlot& plot, const std::optional<Histogram1D>& h, const QString& x_label,
                    bool log_x, const QColor& colour) {
    if (!h) return false;
    QCPAxisRect* rect = plot.axisRect();
    step_histogram(plot, rect, h->edges, h->counts, colour, "");
    if (log_x) set_log_scale(*rect->axis(QCPAxis::atBottom), true);
    label_axes(rect, x_label, "Count");
    plot.rescaleAxes();
    // Counts start at zero, with 8 percent of free space above the tallest bin.
    rect->axis(QCPAxis::atLeft)->setRange(0.0, rect->axis(QCPAxis::atLeft)->range().upper * 1.08);
    pad_range(rect->axis(QCPAxis::atBottom), 0.02);
    return true;
}

bool draw_examples(QCustomPlot& plot, const AnalysisReport& report) {
    if (report.examples.empty()) return false;
    const int n = static_cast<int>(report.examples.size());
    const int columns = std::min(n, 4);
    // The division rounds up so that a partly filled last row counts: 6 examples give 4 columns
    // and (6 + 3) / 4 = 2 rows, while 3 examples give 3 columns and one row.
    const int rows = (n + columns - 1) / columns;
    std::vector<QCPAxisRect*> rects;
    // Room above the first row for its panel titles.
    plot.plotLayout()->setMargins(QMargins(0, 12, 0, 0));
    auto* group = new QCPMarginGroup(&plot);
    for (int i = 0; i < n; ++i) {
        // The first panel reuses the axis rect the plot already has. The others are placed row by
        // row, so with 4 columns panel 5 goes to row 1, column 1.
        QCPAxisRect* rect = i == 0 ? plot.axisRect() : add_rect(plot, i / columns, i % columns);
        // Only the outer panels carry axis labels; the shared margins stop those labels from
        // making the inner panels a different size.
        rect->setMarginGroup(QCP::msLeft | QCP::msBottom, group);
        rects.push_back(rect);
    }
    for (int i = 0; i < n; ++i) {
        const ExampleEvent& example = report.examples[static_cast<std::size_t>(i)];
        const EventTrace& trace = example.trace;
        QCPAxisRect* rect = rects[static_cast<std::size_t>(i)];
        // As the Event Viewer draws it: the sign of the first sample turns currents into
        // magnitudes.
        const double sign = event_sign(trace);
        // The same sign is applied to the measured current and both fits, so they stay on top of
        // each other. With a sign of -1, a sample of -120 is drawn at 120.
        auto signed_values = [sign](const std::vector<double>& v) {
            QVector<double> out;
            out.reserve(static_cast<qsizetype>(v.size()));
            for (double x : v) out.push_back(sign * x);
            return out;
        };
        const QVector<double> time = to_qvector(trace.time_us);
        QCPGraph* current = add_graph(plot, rect);
        current->setData(time, signed_values(trace.current), true);
        current->setPen(line_pen(cycle_colour(0), 0.4));
        QCPGraph* cusum = add_graph(plot, rect);
        cusum->setData(time, signed_values(trace.cusum), true);
        cusum->setPen(line_pen(cycle_colour(1), 0.7));
        // The step fit is optional, and an empty one would not match the time values.
        if (!trace.stepfit.empty()) {
            QCPGraph* step = add_graph(plot, rect);
            step->setData(time, signed_values(trace.stepfit), true);
            step->setPen(line_pen(cycle_colour(2), 0.7));
        }
    }
    apply_plot_style(plot);
    const PlotStyle& style = plot_style();
    for (int i = 0; i < n; ++i) {
        const ExampleEvent& example = report.examples[static_cast<std::size_t>(i)];
        QCPAxisRect* rect = rects[static_cast<std::size_t>(i)];
        // With 6 examples in 4 columns, only panels 4 and 5 get the time label and only panels 0
        // and 4 the current label. Panels above a gap in the last row stay without a time label.
        rect->axis(QCPAxis::atBottom)->setLabel(i / columns == rows - 1 ? "Time (us)" : "");
        rect->axis(QCPAxis::atLeft)->setLabel(i % columns == 0 ? "Current (pA)" : "");
        // Each panel names its event on a bare top axis.
        QCPAxis* top = rect->axis(QCPAxis::atTop);
        top->setVisible(true);
        top->setTicks(false);
        top->setTickLabels(false);
        top->setBasePen(Qt::NoPen);
        top->setLabelFont(QFont(style.font_family, style.tick_pt + 1));
        top->setLabelPadding(2);
        top->setLabel(QString("Event %1 · %2 · %3 µs")
                          .arg(example.id)
                          .arg(example.type == 1 ? QString("step fit")
                                                 : QString("%1 levels").arg(example.n_levels))
                          .arg(QString::fromStdString(page_number(example.duration_us, 3))));
        // Each panel is scaled to its own event, so heights cannot be compared between panels by
        // eye. Time gets no padding and the trace runs from edge to edge; current gets 8 percent.
        for (auto* axis : {rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft)}) {
            axis->rescale(true);
            pad_range(axis, axis == rect->axis(QCPAxis::atLeft) ? 0.08 : 0.0);
        }
    }
    return true;
}

bool draw_overview(QCustomPlot& plot, const AnalysisReport& report) {
    if (!report.recording) return false;
    const TraceEnvelope& e = report.recording->envelope;
    QCPAxisRect* rect = plot.axisRect();
    QCPGraph* low = add_graph(plot, rect);
    low->setData(to_qvector(e.time_s), to_qvector(e.min_pA), true);
    low->setPen(QPen(cycle_colour(0), 1.0));
    QCPGraph* high = add_graph(plot, rect);
    high->setData(to_qvector(e.time_s), to_qvector(e.max_pA), true);
    high->setPen(QPen(cycle_colour(0), 1.0));
    high->setBrush(cycle_colour(0));
    // Filling the maximum curve down to the minimum curve shows the envelope as a solid band, so
    // short extremes in the recording remain visible. The fill uses the brush of the upper graph.
    high->setChannelFillGraph(low);
    label_axes(rect, "Time (s)", "Current (pA)");
    plot.rescaleAxes();
    // Shows the recording from zero to its full duration, where rescaling alone would stop at the
    // first and last envelope points.
    rect->axis(QCPAxis::atBottom)->setRange(0.0, e.duration_s);
    pad_range(rect->axis(QCPAxis::atLeft), 0.06);
    shade_events(plot, rect, report, 0.0, e.duration_s, plot.width());
    return true;
}

bool draw_detail(QCustomPlot& plot, const AnalysisReport& report) {
    if (!report.recording || report.recording->detail.time_s.empty()) return false;
    const TraceWindow& w = report.recording->detail;
    QCPAxisRect* rect = plot.axisRect();
    QCPGraph* trace = add_graph(plot, rect);
    trace->setData(to_qvector(w.time_s), to_qvector(w.current_pA), true);
    trace->setPen(QPen(cycle_colour(0), 1.0));
    trace->setName("Current");
    // Leaves the legend to the baseline and threshold lines.
    trace->removeFromLegend();
    const double lower = w.time_s.front(), upper = w.time_s.back();

    // The Raw Data tab's lines: the baseline block at the window's start and its threshold.
    bool legend = false;
    if (report.baseline) {
        const auto& b = *report.baseline;
        // Ends as the last block that starts at or before the window, given ascending times:
        // starts 0, 10, 20 and a window from 12 select index 1. If all blocks start later, the
        // first one is used.
        std::size_t block = 0;
        for (std::size_t i = 0; i < b.time_s.size(); ++i)
            if (b.time_s[i] <= lower) block = i;
        // The index check covers a baseline without blocks, where index 0 would already be out of
        // range.
        if (block < b.time_s.size() && std::isfinite(b.baseline_pA[block])) {
            const double mu = b.baseline_pA[block];
            const double sigma = b.stdev_pA[block];
            // The levels are drawn as two-point graphs because rescaleAxes takes graphs into
            // account, so the lines stay in view even when the trace does not reach them.
            auto hline = [&](double level, const char* code, const QString& name) {
                QCPGraph* line = add_graph(plot, rect);
                line->setData(QVector<double>{lower, upper}, QVector<double>{level, level}, true);
                line->setPen(line_pen(*colour_from_code(code), 0.6, Qt::DashLine));
                line->setName(name);
            };
            hline(mu, "g", QString("Baseline: %1 pA").arg(mu, 0, 'f', 1));
            if (report.threshold_sigma && std::isfinite(sigma)) {
                // The threshold lies on the zero side of the baseline for either polarity. With
                // sigma 2 and a threshold of 5, a baseline of 100 gives 90 and one of -100 gives
                // -90.
                const double level = mu - (mu >= 0 ? 1.0 : -1.0) * *report.threshold_sigma * sigma;
                hline(level, "r", QString("Threshold: %1 pA").arg(level, 0, 'f', 1));
            }
            legend = true;
        }
    }
    label_axes(rect, "Time (s)", "Current (pA)");
    plot.rescaleAxes();
    rect->axis(QCPAxis::atBottom)->setRange(lower, upper);
    pad_range(rect->axis(QCPAxis::atLeft), 0.06);
    shade_events(plot, rect, report, lower, upper, plot.width());
    if (legend) show_legend(plot, rect, Qt::AlignBottom | Qt::AlignRight);
    return true;
}

}  // namespace

// The two histogram figures share one function: durations get a logarithmic axis, level currents a
// linear one, which can also show zero and negative values.
bool draw_report_figure(QCustomPlot& plot, const AnalysisReport& report, std::string_view id) {
    // Single-panel figures keep the style Figure gave their axis rect; the others apply it
    // once their panels exist and before adjusting single elements.
    bool drawn = false;
    if (id == FIGURE_CAPTURE_RATE)
        drawn = draw_capture_rate(plot, report);
    else if (id == FIGURE_BASELINE)
        drawn = draw_baseline(plot, report);
    else if (id == FIGURE_TIMING)
        drawn = draw_timing(plot, report);
    else if (id == FIGURE_SCATTER)
        drawn = draw_scatter(plot, report);
    else if (id == FIGURE_LEVELS)
        drawn = draw_histogram(plot, report.level_histogram, "Level Current (pA)", false,
                               cycle_colour(0));
    else if (id == FIGURE_DWELL)
        drawn =
            draw_histogram(plot, report.dwell_histogram, "Duration (us)", true, cycle_colour(1));
    else if (id == FIGURE_EXAMPLES)
        drawn = draw_examples(plot, report);
    else if (id == FIGURE_OVERVIEW)
        drawn = draw_overview(plot, report);
    else if (id == FIGURE_DETAIL)
        drawn = draw_detail(plot, report);
    return drawn;
}

}  // namespace tessaline
