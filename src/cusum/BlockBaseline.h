#pragma once
// Open-pore baseline of a block: a Gaussian fitted to the histogram of w over [bmin, bmax].
#include <cstdint>
#include <optional>
#include <vector>

#include "core/common/Result.h"
#include "cusum/SampleSource.h"

namespace tessaline::cusum {

struct BaselineEstimate {
    double mean_pA = 0.0;
    double stdev_pA = 0.0;
};

class BaselineFitter {
  public:
    // event_sign: +1 when events move the current below the baseline, -1 above. The fit window
    // reaches further away from the event side, which skews the histogram.
    BaselineFitter(double bmin, double bmax, int event_sign);
    // Failed, saying why for the run's log, when too few samples lie in range or the fit does
    // not converge. codes: the 16-bit codes w[0, n) was read from, when counted (binned by code
    // then, and zeroed for reuse).
    Result<BaselineEstimate> fit(const float* w, std::int64_t n, CodeCounts* codes = nullptr);

  private:
    static constexpr int BINS = 4096;
    // Fill counts_ and return the samples outside [bmin, bmax).
    std::int64_t bin(const float* w, std::int64_t n);
    std::int64_t bin_codes(CodeCounts& codes);
    Result<BaselineEstimate> fit_counts(std::int64_t n, std::int64_t outside);
    double bmin_, bmax_, width_;
    int event_sign_;
    std::vector<std::uint32_t> counts_;
    std::vector<std::uint32_t> lanes_;  // 4 x BINS partial counts
};

}  // namespace tessaline::cusum
