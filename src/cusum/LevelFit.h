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

// How levels are measured next to their edges. A level starts and ends inside the system's
// own step response: the active filters' (settle samples to within 1 % of the step, known from
// their design) and whatever shaped the recording (unknown; samples still more than 3 noise
// from the level are taken as transition).
struct LevelRule {
    std::int64_t min_points = 1;  // the shortest level, baselines included
    std::int64_t settle = 0;      // half-width of the active filters' step response
    double noise = 0.0;           // sigma of v; 0 turns the adaptive trim off
};

// Two-sided CUSUM with an adaptive reference (delta, h in pA); every level, the first and the
// last included, is at least min_points long.
std::vector<std::int64_t> cusum_edges(const double* v, std::int64_t n, double delta, double h,
                                      std::int64_t min_points);
// Means of the kept samples of each level (see kept_range).
std::vector<double> level_means(const double* v, const std::vector<std::int64_t>& edges,
                                const LevelRule& rule);
// Removes transitions: inner levels whose mean lies strictly between their neighbours' and
// that are shorter than 2 Lm or whose samples drift from the level before toward the next. Each
// becomes one edge where a sharp step would leave the same area.
void remove_transitions(const double* v, Levels& levels, const LevelRule& rule);
// Removes, smallest first, edges between levels closer than min_step pA.
void merge_levels(const double* v, Levels& levels, double min_step, const LevelRule& rule);
// Samples of level j that level_means averages, [first, second): beside each inner edge
// max(floor(Lm/2), settle) samples are dropped, then any further samples that still lie more
// than 3 noise from the level; at most a quarter of the level goes on each side.
std::pair<std::int64_t, std::int64_t> kept_range(const double* v,
                                                 const std::vector<std::int64_t>& edges,
                                                 std::size_t j, const LevelRule& rule);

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
