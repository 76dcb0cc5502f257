// Replot time of a 4,000,000-point dot cloud in a 1200 x 800 plot. Target: <= 50 ms per replot.
// Run: QT_QPA_PLATFORM=offscreen build/bench/bench_dense_scatter [points] [picture.png]
// (the picture is for looking at the result by eye).
#include <qcustomplot.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "gui/plotting/DenseScatter.h"
#include "gui/plotting/PlotStyle.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const std::size_t points = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4'000'000;

    // An events-like cloud: dwell times log-normal, blockade depths in two populations.
    std::mt19937_64 random(42);
    std::lognormal_distribution<double> dwell_us(5.0, 1.0);
    std::normal_distribution<double> shallow(150.0, 20.0), deep(400.0, 40.0);
    std::vector<double> keys(points), values(points);
    for (std::size_t i = 0; i < points; ++i) {
        keys[i] = dwell_us(random);
        values[i] = (i % 3 == 0) ? deep(random) : shallow(random);
    }

    QCustomPlot plot;
    plot.resize(1200, 800);
    plot.show();
    auto* series = new tessaline::DenseScatter(plot.xAxis, plot.yAxis);
    series->set_marker_diameter(3);
    series->set_data(std::move(keys), std::move(values));
    tessaline::set_log_scale(*plot.xAxis, true);
    plot.rescaleAxes();
    plot.replot(QCustomPlot::rpImmediateRefresh);  // warm-up

    // CPU time of this thread too: on a busy machine wall time mostly measures the others.
    auto cpu_ms = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    };
    const int rounds = 10;
    double total_ms = 0.0, worst_ms = 0.0;
    const double cpu_start_ms = cpu_ms();
    for (int round = 0; round < rounds; ++round) {
        // Pan a little each time so nothing can be reused from the last frame.
        plot.yAxis->moveRange(round % 2 ? 5.0 : -5.0);
        const auto start = std::chrono::steady_clock::now();
        plot.replot(QCustomPlot::rpImmediateRefresh);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        total_ms += ms;
        worst_ms = std::max(worst_ms, ms);
    }
    const double cpu_mean_ms = (cpu_ms() - cpu_start_ms) / rounds;
    std::printf(
        "DenseScatter replot, %zu points, 1200x800: mean %.1f ms, worst %.1f ms, CPU %.1f ms "
        "(target <= 50 ms)\n",
        points, total_ms / rounds, worst_ms, cpu_mean_ms);
    if (argc > 2) plot.savePng(argv[2]);
    return 0;
}
