#pragma once
// The capture-rate estimates of one subset from its events' start times, sorted: the histogram
// fit (fit_capture_rate) and the maximum-likelihood rate above a dead time (capture_rate_mle).
#include <cstdint>
#include <optional>

#include "core/common/Result.h"
#include "core/numerics/CaptureRate.h"

namespace tessaline {

class DBEventSubset;

// bins absent: automatic. Events without a start time take no part.
Result<CaptureRateFit> subset_capture_rate(DBEventSubset& subset, std::optional<std::int64_t> bins);

// dead_time_s absent: estimated from the delays.
Result<CaptureRateMle> subset_capture_rate_mle(DBEventSubset& subset,
                                               std::optional<double> dead_time_s);

}  // namespace tessaline
