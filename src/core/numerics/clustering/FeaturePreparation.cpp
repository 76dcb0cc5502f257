#include "core/numerics/clustering/FeaturePreparation.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessaline {

namespace {

// Median of a copy (average of the two middle values for an even count).
double median_of(std::vector<double> values) {
    const std::size_t n = values.size();
    const std::size_t mid = n / 2;
    // A full sort isn't needed: this puts the element of rank mid in place with nothing larger
    // before it, so for an even count the lower middle value is the maximum of the front part. For
    // {10, 1, 4, 2}, upper is 4, lower is 2 and the result is 3.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid),
                     values.end());
    const double upper = values[mid];
    if (n % 2 == 1) return upper;
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    // Adding half the gap avoids the overflow that summing two huge values of the same sign could
    // cause.
    return lower + (upper - lower) / 2.0;
}

// Percentile with linear interpolation between closest ranks, fraction in [0, 1].
double percentile_of(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    // With {1, 2, 3, 4, 10} and fraction 0.9 the position is 3.6, so the result lies 0.6 of the
    // way from 4 to 10, which is 7.6. An empty vector would make size() - 1 wrap around.
    const double position = fraction * static_cast<double>(values.size() - 1);
    const auto lower = static_cast<std::size_t>(std::floor(position));
    // At fraction 1 lower is already the last index, so the clamp keeps the read in range.
    const std::size_t upper = std::min(lower + 1, values.size() - 1);
    const double weight = position - static_cast<double>(lower);
    return values[lower] + weight * (values[upper] - values[lower]);
}

}  // namespace

std::optional<Normalization> parse_normalization(std::string_view text) {
    // Matching goes through normalization_name, so each spelling is kept in one place; a new
    // enumerator must also join this list to be parsed.
    for (auto norm : {Normalization::Default, Normalization::Max, Normalization::Gauss,
                      Normalization::MAD, Normalization::None}) {
        if (normalization_name(norm) == text) return norm;
    }
    return std::nullopt;
}

std::string_view normalization_name(Normalization norm) {
    switch (norm) {
        case Normalization::Default:
            return "Default";
        case Normalization::Max:
            return "Max";
        case Normalization::Gauss:
            return "Gauss";
        case Normalization::MAD:
            return "MAD";
        case Normalization::None:
            return "None";
    }
    return "None";
}

const std::vector<std::pair<std::string, std::string>>& default_norms() {
    // Built once on the first call, so the returned reference stays valid for later callers.
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"id", "None"},
        {"adj_id", "None"},
        {"type", "None"},
        {"start_time_s", "None"},
        {"duration_us", "MAD"},
        {"threshold", "None"},
        {"event_delay_s", "MAD"},
        {"baseline_before_pA", "MAD"},
        {"baseline_after_pA", "MAD"},
        {"effective_baseline_pA", "MAD"},
        {"area_pC", "Gauss"},
        {"average_blockage_pA", "MAD"},
        {"relative_average_blockage", "None"},
        {"max_blockage_pA", "MAD"},
        {"relative_max_blockage", "None"},
        {"max_blockage_duration_us", "MAD"},
        {"n_levels", "None"},
        {"intra_crossings", "Max"},
        {"intra_crossing_times_us", "MAD"},
        {"cluster_id", "None"},
        {"cluster_prob", "None"},
        {"rc_const1_us", "MAD"},
        {"rc_const2_us", "MAD"},
        {"level_current_pA", "MAD"},
        {"level_duration_us", "MAD"},
        {"blockages_pA", "MAD"},
        {"residual_pA", "MAD"},
        {"stdev_pA", "MAD"},
        {"count", "None"},
        {"event_shape", "None"},
        {"max_deviation_pA", "MAD"},
        {"trimmed_shape", "None"},
        {"trimmed_n_levels", "None"},
        {"first_level", "MAD"},
        {"last_level", "MAD"},
        {"min_blockage_pA", "MAD"},
        {"relative_min_blockage", "None"},
        {"min_blockage_duration_us", "MAD"},
    };
    return table;
}

Normalization resolve_normalization(Normalization norm, std::string_view column) {
    if (norm != Normalization::Default) return norm;
    for (const auto& [name, value] : default_norms()) {
        // An entry whose text parse_normalization does not recognise gives None instead of an
        // error.
        if (name == column) return parse_normalization(value).value_or(Normalization::None);
    }
    return Normalization::None;
}

NormalizationScale normalization_scale(std::span<const double> values, Normalization norm) {
    NormalizationScale scale;
    if (values.empty()) return scale;
    const std::vector<double> copy(values.begin(), values.end());
    switch (norm) {
        case Normalization::Max: {
            std::vector<double> magnitudes(copy.size());
            std::transform(copy.begin(), copy.end(), magnitudes.begin(),
                           [](double v) { return std::abs(v); });
            // The centre is the median, while the divisor is the 90th percentile of the magnitudes
            // before centring. For {1, 2, 3, 4, 10} that gives offset 3 and divisor 7.6, so 10
            // maps to about 0.92.
            scale.offset = median_of(copy);
            scale.divisor = percentile_of(std::move(magnitudes), 0.9);
            break;
        }
        case Normalization::Gauss: {
            const double n = static_cast<double>(copy.size());
            const double mean = std::accumulate(copy.begin(), copy.end(), 0.0) / n;
            double sum_sq = 0.0;
            for (double v : copy) sum_sq += (v - mean) * (v - mean);
            scale.offset = mean;
            // Population standard deviation: the sum is divided by n, not n - 1, so a single value
            // gives 0 and not a division by zero.
            scale.divisor = std::sqrt(sum_sq / n);
            break;
        }
        case Normalization::MAD: {
            const double median = median_of(copy);
            std::vector<double> deviations(copy.size());
            std::transform(copy.begin(), copy.end(), deviations.begin(),
                           [median](double v) { return std::abs(v - median); });
            scale.offset = median;
            // The raw median deviation, without the factor that would match it to a standard
            // deviation. {1, 2, 3, 4, 10} has median 3 and deviations 2, 1, 0, 1, 7, so the
            // divisor is 1 and 10 maps to 7.
            scale.divisor = median_of(std::move(deviations));
            break;
        }
        case Normalization::Default:
        case Normalization::None:
            break;
    }
    // Only an exact zero is replaced; a tiny non-zero spread still divides.
    if (scale.divisor == 0.0) scale.divisor = 1.0;
    return scale;
}

void apply_log_step(std::vector<double>& values) {
    if (values.empty()) return;
    const double mean =
        std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    // A mostly negative column is flipped first, so {-100, -10} becomes {2, 1}. A mean of exactly
    // 0 gives sign 0, which turns every finite value into minus infinity.
    const double sign = mean > 0.0 ? 1.0 : (mean < 0.0 ? -1.0 : 0.0);
    for (double& v : values) v = std::log10(sign * v);
}

Result<PointSet> prepare_points(const std::vector<std::vector<double>>& columns,
                                const std::vector<FeatureSpec>& features) {
    if (features.empty()) return Result<PointSet>::failure("no feature columns were given");
    if (columns.size() != features.size()) {
        return Result<PointSet>::failure("got " + std::to_string(columns.size()) +
                                         " value columns for " + std::to_string(features.size()) +
                                         " features");
    }
    PointSet points;
    points.n_points = columns.front().size();
    points.n_dims = features.size();
    points.values.resize(points.n_points * points.n_dims);
    for (std::size_t f = 0; f < features.size(); ++f) {
        const auto& feature = features[f];
        if (columns[f].size() != points.n_points) {
            return Result<PointSet>::failure(
                "feature '" + feature.column + "' has " + std::to_string(columns[f].size()) +
                " values, expected " + std::to_string(points.n_points));
        }
        std::vector<double> values = columns[f];
        if (feature.log) apply_log_step(values);
        const auto bad =
            std::find_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
        if (bad != values.end()) {
            const auto row = std::to_string(bad - values.begin());
            return Result<PointSet>::failure(
                "feature '" + feature.column + "' has a non-finite value at row " + row +
                (feature.log ? " after the log step (values of both signs, or zeros)" : ""));
        }
        const auto scale =
            normalization_scale(values, resolve_normalization(feature.norm, feature.column));
        for (std::size_t i = 0; i < points.n_points; ++i) {
            points.values[i * points.n_dims + f] = (values[i] - scale.offset) / scale.divisor;
        }
    }
    return points;
}

}  // namespace tessaline
