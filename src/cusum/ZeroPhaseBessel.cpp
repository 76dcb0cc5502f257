#include "cusum/ZeroPhaseBessel.h"

#include <cmath>

#include "core/numerics/BesselFilter.h"
#include "core/numerics/ZeroPhaseFilter.h"

namespace tessaline::cusum {

BesselFilter::BesselFilter(int order, double cutoff_hz, double fs_hz) {
    const double wn = 2.0 * cutoff_hz / fs_hz;
    if (order < 1 || order > 10 || !(wn > 0.0) || !(wn < 1.0)) return;
    const BesselDesign design = design_bessel_lowpass(order, wn);
    design_sections_ = design.sections;
    for (const SecondOrderSection& s : design.sections) {
        sections_.push_back({s.b0, s.b1, s.b2, s.a1, s.a2});
    }
    const double rho_max = design.max_pole_magnitude();
    margin_ = static_cast<std::int64_t>(std::ceil(std::log(1e-10) / std::log(rho_max))) + 8 * order;

    // White-noise gain from the impulse response of the whole zero-phase filter.
    const std::int64_t len = 4 * margin_ + 1;
    std::vector<double> h(static_cast<std::size_t>(len), 0.0);
    h[static_cast<std::size_t>(2 * margin_)] = 1.0;
    filter_zero_phase(h.data(), len);
    double sum2 = 0.0;
    for (const double v : h) sum2 += v * v;
    noise_gain_ = std::sqrt(sum2);
}

void BesselFilter::filter_zero_phase(double* x, std::int64_t n) const {
    if (!on() || n <= 0) return;
    // The core cascade: long spans run as tiles side by side in SIMD lanes.
    filtfilt_sos(design_sections_, std::span<double>(x, static_cast<std::size_t>(n)));
}

}  // namespace tessaline::cusum
