#pragma once
// The capture-rate fit of one subset: its events' start times, sorted, fitted by
// fit_capture_rate.
#include <cstdint>
#include <optional>

#include "core/common/Result.h"
#include "core/numerics/CaptureRate.h"

namespace tessaline {

class DBEventSubset;

// bins absent: automatic. Events without a start time take no part.
Result<CaptureRateFit> subset_capture_rate(DBEventSubset& subset, std::optional<std::int64_t> bins);

}  // namespace tessaline
