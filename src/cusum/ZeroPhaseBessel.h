#pragma once
// Digital Bessel low-pass (phase-normalised analog prototype, pre-warped bilinear transform)
// as cascaded double-precision biquads, applied forward and backward (zero phase).
#include <cstdint>
#include <vector>

#include "core/numerics/BesselFilter.h"

namespace tessaline::cusum {

struct Biquad {
    double b0, b1, b2, a1, a2;  // a0 = 1
};

class BesselFilter {
  public:
    BesselFilter() = default;  // off
    // order 1..10, cutoff and fs in Hz. Wn = 2 fc / fs outside (0, 1) leaves the filter off.
    BesselFilter(int order, double cutoff_hz, double fs_hz);

    bool on() const { return !sections_.empty(); }
    const std::vector<Biquad>& sections() const { return sections_; }
    // Samples for an edge transient to decay below 1e-10 of the signal swing.
    std::int64_t margin() const { return margin_; }
    // Noise gain of the zero-phase filter for white noise (sigma_out / sigma_in).
    double white_noise_gain() const { return noise_gain_; }

    // In place, forward then backward, each direction started from its steady state for its
    // first input; x is expected to carry its own margins.
    void filter_zero_phase(double* x, std::int64_t n) const;

  private:
    std::vector<Biquad> sections_;
    std::vector<SecondOrderSection> design_sections_;
    std::int64_t margin_ = 0;
    double noise_gain_ = 1.0;
};

}  // namespace tessaline::cusum
