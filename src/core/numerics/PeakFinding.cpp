#include "core/numerics/PeakFinding.h"

namespace tessaline {

namespace {

// Local maxima: a sample higher than its left neighbour and, after a possible flat run, higher
// than the next different sample on the right; the peak of a plateau is its middle (left of the
// middle for an even run). Signal ends never hold a peak.
std::vector<std::size_t> local_maxima(std::span<const double> x) {
    std::vector<std::size_t> peaks;
    const std::size_t n = x.size();
    if (n < 3) return peaks;
    std::size_t i = 1;
    const std::size_t i_max = n - 1;
    while (i < i_max) {
        if (x[i - 1] < x[i]) {
            std::size_t ahead = i + 1;
            while (ahead < i_max && x[ahead] == x[i]) ++ahead;
            if (x[ahead] < x[i]) {
                const std::size_t left_edge = i;
                const std::size_t right_edge = ahead - 1;
                peaks.push_back((left_edge + right_edge) / 2);
                i = ahead;
            }
        }
        ++i;
    }
    return peaks;
}

bool within(double v, const std::optional<double>& lo, const std::optional<double>& hi) {
    return (!lo || v >= *lo) && (!hi || v <= *hi);
}

}  // namespace

Peaks find_peaks(std::span<const double> x, const PeakCriteria& criteria) {
    Peaks out;
    const std::size_t n = x.size();
    for (std::size_t peak : local_maxima(x)) {
        const double height = x[peak];
        if (!within(height, criteria.height_min, criteria.height_max)) continue;

        // Bases: walk outwards while no higher sample is met, remembering the lowest point.
        std::size_t left_base = peak;
        double left_min = height;
        for (std::size_t i = peak + 1; i-- > 0 && x[i] <= height;) {
            if (x[i] < left_min) {
                left_min = x[i];
                left_base = i;
            }
        }
        std::size_t right_base = peak;
        double right_min = height;
        for (std::size_t i = peak; i < n && x[i] <= height; ++i) {
            if (x[i] < right_min) {
                right_min = x[i];
                right_base = i;
            }
        }
        const double prominence = height - std::max(left_min, right_min);
        if (!within(prominence, criteria.prominence_min, criteria.prominence_max)) continue;

        // Width at height - rel_height * prominence, interpolated, not beyond the bases.
        const double width_height = height - prominence * criteria.rel_height;
        std::size_t i = peak;
        while (left_base < i && width_height < x[i]) --i;
        double left_ip = static_cast<double>(i);
        if (x[i] < width_height) left_ip += (width_height - x[i]) / (x[i + 1] - x[i]);
        i = peak;
        while (i < right_base && width_height < x[i]) ++i;
        double right_ip = static_cast<double>(i);
        if (x[i] < width_height) right_ip -= (width_height - x[i]) / (x[i - 1] - x[i]);
        const double width = right_ip - left_ip;
        if (!within(width, criteria.width_min, criteria.width_max)) continue;

        out.indices.push_back(peak);
        out.heights.push_back(height);
        out.prominences.push_back(prominence);
        out.left_bases.push_back(left_base);
        out.right_bases.push_back(right_base);
        out.widths.push_back(width);
        out.width_heights.push_back(width_height);
        out.left_ips.push_back(left_ip);
        out.right_ips.push_back(right_ip);
    }
    return out;
}

}  // namespace tessaline
