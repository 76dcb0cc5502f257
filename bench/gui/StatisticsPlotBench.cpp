// The two heavy Statistics plots from their numbers to the screen: a log-scaled scatter of
// 1,000,000 events and a 1-D histogram of 10,000,000 sublevel values (automatic bins), every
// point drawn. Target: well under a second each, first draw included.
// Run: QT_QPA_PLATFORM=offscreen build/bench/bench_statistics_plots [events] [levels]
#include <qcustomplot.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "core/analysis/PlotSeries.h"
#include "gui/plotting/DenseScatter.h"
#include "gui/plotting/PlotStyle.h"

namespace {

// Times two plots by passing generated numbers through the series functions and drawing the
// results into one shared QCustomPlot. The data is made before any clock starts, so only the
// series work and drawing are measured. The order matters: the pan redraws the points left by the
// scatter step, and these are cleared before the histogram is timed.
double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The steady clock's epoch is arbitrary, so only differences between two calls mean anything.
double wall_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Both in milliseconds; CPU covers all threads of the process, so it can exceed wall time.
struct Timing {
    double wall = 0.0, cpu = 0.0;
};

template <class F>
Timing timed(F work) {
    const double wall = wall_ms(), cpu = cpu_ms();
    work();
    return {wall_ms() - wall, cpu_ms() - cpu};
}

}  // namespace

int main(int argc, char** argv) {
    // The final 0 keeps a platform already set by the caller. This must precede QApplication,
    // which picks its platform when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    tessaline::set_plot_style(tessaline::make_poster_style());
    const std::size_t events = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const std::size_t levels = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10'000'000;

    // Events-like numbers: log-normal dwell times, blockage currents below zero in two populations.
    std::mt19937_64 random(7);
    // Log-normal values are above zero, so their logarithm is defined.
    std::lognormal_distribution<double> dwell_us(5.0, 1.0);
    std::normal_distribution<double> shallow(-150.0, 20.0), deep(-400.0, 40.0);
    std::vector<double> duration(events), blockage(events), level_blockage(levels);
    for (std::size_t i = 0; i < events; ++i) {
        duration[i] = dwell_us(random);
        // Every third event, starting with index 0, is deep; for the levels below it is every
        // fourth.
        blockage[i] = i % 3 ? shallow(random) : deep(random);
    }
    for (std::size_t i = 0; i < levels; ++i)
        level_blockage[i] = i % 4 ? shallow(random) : deep(random);

    QCustomPlot plot;
    plot.resize(1200, 800);
    plot.show();
    tessaline::apply_plot_style(plot);

    // Scatter: log scaling of both axes (the blockage by the sign of its mean), then the draw.
    const Timing scatter = timed([&] {
        tessaline::PairedSeries series = tessaline::logscale_and_filter_multiple_columns(
            duration, blockage, std::nullopt, true, true, false);
        auto* points = new tessaline::DenseScatter(plot.xAxis, plot.yAxis);
        points->set_marker_diameter(3.0);
        points->set_data(std::move(series.x), std::move(series.y));
        plot.rescaleAxes();
        // An immediate refresh repaints before returning, so painting falls inside the timed span
        // instead of being queued.
        plot.replot(QCustomPlot::rpImmediateRefresh);
    });
    const Timing pan = timed([&] {
        plot.xAxis->moveRange(0.05);
        plot.replot(QCustomPlot::rpImmediateRefresh);
    });
    std::printf(
        "scatter of %zu events (log scaling + first draw): wall %.0f ms, CPU %.0f ms; "
        "pan replot: wall %.0f ms, CPU %.0f ms\n",
        events, scatter.wall, scatter.cpu, pan.wall, pan.cpu);

    // Done outside the timed work, so removing the scatter is not charged to the histogram.
    plot.clearPlottables();
    std::size_t bins = 0;
    const Timing histogram = timed([&] {
        tessaline::HistogramSeries series = tessaline::histogram_series(level_blockage, 0);
        bins = series.counts.size();
        QVector<double> keys, values;
        keys << series.edges.front();
        values << 0.0;
        // Each bin adds its two edges at the same height, between a zero point at either end.
        // Edges 0, 1, 2 with counts 3, 5 give (0,0) (0,3) (1,3) (1,5) (2,5) (2,0). This needs one
        // more edge than counts.
        for (std::size_t b = 0; b < series.counts.size(); ++b) {
            keys << series.edges[b] << series.edges[b + 1];
            values << series.counts[b] << series.counts[b];
        }
        keys << series.edges.back();
        values << 0.0;
        // A curve joins points in the order given, which the vertical steps need because their
        // keys repeat. The plot owns it from construction.
        auto* outline = new QCPCurve(plot.xAxis, plot.yAxis);
        outline->setData(keys, values);
        plot.rescaleAxes();
        plot.replot(QCustomPlot::rpImmediateRefresh);
    });
    std::printf(
        "1-D histogram of %zu values (%zu automatic bins, count + first draw): wall %.0f ms, CPU "
        "%.0f ms\n",
        levels, bins, histogram.wall, histogram.cpu);
    return 0;
}
