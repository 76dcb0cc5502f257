#pragma once
// Peak finding with height, prominence and width limits. Definitions follow the common
// scientific-Python convention: a plateau's peak is its middle sample (left of middle for even
// lengths), bases are the lowest points before a higher sample or the signal's end on each side,
// prominence is height minus the higher base, widths are measured at height - rel_height *
// prominence with linear interpolation, inside the bases.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace tessaline {

struct PeakCriteria {
    std::optional<double> height_min, height_max;
    std::optional<double> prominence_min, prominence_max;
    std::optional<double> width_min, width_max;  // in samples
    double rel_height = 0.5;                     // where widths are measured, in prominences
};

// One entry per peak that met every criterion, in increasing index order.
struct Peaks {
    std::vector<std::size_t> indices;
    std::vector<double> heights;
    std::vector<double> prominences;
    std::vector<std::size_t> left_bases, right_bases;
    std::vector<double> widths;               // in samples
    std::vector<double> width_heights;        // height at which each width was measured
    std::vector<double> left_ips, right_ips;  // interpolated crossing positions, in samples

    std::size_t size() const { return indices.size(); }
};

// Limits are inclusive. NaN samples are not supported (they never form or bound a peak reliably).
Peaks find_peaks(std::span<const double> x, const PeakCriteria& criteria = {});

}  // namespace tessaline
