#pragma once
// Level segmentation of one event segment v[0, n): CUSUM edges, trimmed level means, merging
// of levels closer than the minimum step, and the two-state step fit for short events.
// Indices are relative to the segment start.
#include <cstdint>
#include <vector>

namespace tessaline::cusum {

struct Levels {
    std::vector<std::int64_t> edges;  // k + 1 entries, edges.front() = 0, edges.back() = n
    std::vector<double> means;        // k entries
};

// Two-sided CUSUM with an adaptive reference (delta, h in pA); edges closer than min_points
// to the previous one are not taken.
std::vector<std::int64_t> cusum_edges(const double* v, std::int64_t n, double delta, double h,
                                      std::int64_t min_points);
// Means with floor(min_points/2) (at most a quarter of the level) dropped beside inner edges.
std::vector<double> level_means(const double* v, const std::vector<std::int64_t>& edges,
                                std::int64_t min_points);
// Removes, smallest first, edges between levels closer than min_step pA.
void merge_levels(const double* v, Levels& levels, double min_step, std::int64_t min_points);
// Samples of level j that level_means averages: [first, second).
std::pair<std::int64_t, std::int64_t> kept_range(const std::vector<std::int64_t>& edges,
                                                 std::size_t j, std::int64_t min_points);

struct StepFit {
    bool valid = false;
    double base = 0.0, delta = 0.0, mu1 = 0.0, mu2 = 0.0, tau1 = 1.0, tau2 = 1.0;  // samples
    double at(double t) const;
};

// direction = d * sgn (+1: events lower the current). start/end: threshold crossings
// relative to the segment; tau0: start value of both rise times in samples.
StepFit fit_step(const double* v, std::int64_t n, std::int64_t start, std::int64_t end,
                 int direction, double tau0);

}  // namespace tessaline::cusum
