#pragma once
// Feature preparation before clustering: the per-feature log step and the normalisations
// "Max", "Gauss", "MAD", "None" (and "Default", resolved through default_norms).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/Result.h"
#include "core/numerics/clustering/PointSet.h"

namespace tessaline {

enum class Normalization { Default, Max, Gauss, MAD, None };

// "Default", "Max", "Gauss", "MAD", "None" (exact text, as the chooser shows it).
std::optional<Normalization> parse_normalization(std::string_view text);
std::string_view normalization_name(Normalization norm);

// Database column name -> normalisation name used by "Default".
const std::vector<std::pair<std::string, std::string>>& default_norms();

// "Default" becomes the column's entry of default_norms; a column missing from that table
// gets "None" (values used as they are, the least surprising choice for unknown columns).
Normalization resolve_normalization(Normalization norm, std::string_view column);

// x' = (x - offset) / divisor.
struct NormalizationScale {
    double offset = 0.0;
    double divisor = 1.0;
};

// Scale of one feature for a resolved normalisation (Default is treated as None). A divisor
// of 0 ("MAD" of mostly equal values, "Max" whose 90th percentile of |x| is 0, "Gauss" of a
// constant) becomes 1 so the feature stays finite. Empty input gives {0, 1}.
NormalizationScale normalization_scale(std::span<const double> values, Normalization norm);

// log10(sign * v) for every value, sign being the sign of the mean; no value is dropped, so
// values of the other sign (or zeros) turn non-finite and the caller decides what to do.
void apply_log_step(std::vector<double>& values);

struct FeatureSpec {
    std::string column;  // database column name
    bool log = false;
    Normalization norm = Normalization::Default;
};

// Log step and normalisation of every feature, then the point matrix (row i = point i).
// Every column must have the same length; a non-finite value after the log step, a length
// mismatch or no features at all is an error naming the column.
Result<PointSet> prepare_points(const std::vector<std::vector<double>>& columns,
                                const std::vector<FeatureSpec>& features);

}  // namespace tessaline
