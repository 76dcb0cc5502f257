#include "cusum/BesselFilter.h"

#include <cmath>

#include "core/numerics/BesselFilter.h"

namespace tessaline::cusum {

BesselFilter::BesselFilter(int order, double cutoff_hz, double fs_hz) {
    const double wn = 2.0 * cutoff_hz / fs_hz;
    // The cascade below is unrolled for at most five sections.
    if (order < 1 || order > 10 || !(wn > 0.0) || !(wn < 1.0)) return;
    const BesselDesign design = design_bessel_lowpass(order, wn);
    for (const SecondOrderSection& s : design.sections) {
        sections_.push_back({s.b0, s.b1, s.b2, s.a1, s.a2});
    }
    const double rho_max = design.max_pole_magnitude();
    margin_ = static_cast<std::int64_t>(std::ceil(std::log(1e-10) / std::log(rho_max))) + 8 * order;

    // White-noise gain from the impulse response of the whole zero-phase filter.
    const std::int64_t len = 4 * margin_ + 1;
    std::vector<double> h(static_cast<std::size_t>(len), 0.0);
    h[static_cast<std::size_t>(2 * margin_)] = 1.0;
    pass(h.data(), len, false);
    pass(h.data(), len, true);
    double sum2 = 0.0;
    for (const double v : h) sum2 += v * v;
    noise_gain_ = std::sqrt(sum2);
}

namespace {

// The cascade for a fixed section count, so the states live in registers.
template <std::size_t COUNT>
void run_cascade(const Biquad* sections, double* x, std::int64_t n, bool backward) {
    double z1[COUNT], z2[COUNT];
    const std::int64_t first = backward ? n - 1 : 0;
    const std::int64_t step = backward ? -1 : 1;
    // Steady state for a constant input u (transposed direct form II); every section has unit
    // gain at DC, so each sees u.
    const double u = x[first];
    for (std::size_t k = 0; k < COUNT; ++k) {
        z2[k] = (sections[k].b2 - sections[k].a2) * u;
        z1[k] = (sections[k].b1 - sections[k].a1) * u + z2[k];
    }
    std::int64_t i = first;
    for (std::int64_t m = 0; m < n; ++m, i += step) {
        double value = x[i];
        for (std::size_t k = 0; k < COUNT; ++k) {
            const Biquad& s = sections[k];
            const double out = s.b0 * value + z1[k];
            z1[k] = s.b1 * value - s.a1 * out + z2[k];
            z2[k] = s.b2 * value - s.a2 * out;
            value = out;
        }
        x[i] = value;
    }
}

}  // namespace

void BesselFilter::pass(double* x, std::int64_t n, bool backward) const {
    if (n <= 0) return;
    // All sections advance together per sample: their recursions are independent chains, so
    // the CPU overlaps them instead of running one latency-bound pass per section.
    const Biquad* s = sections_.data();
    switch (sections_.size()) {
        case 1: run_cascade<1>(s, x, n, backward); break;
        case 2: run_cascade<2>(s, x, n, backward); break;
        case 3: run_cascade<3>(s, x, n, backward); break;
        case 4: run_cascade<4>(s, x, n, backward); break;
        case 5: run_cascade<5>(s, x, n, backward); break;
        default: break;  // orders above 10 are refused at design
    }
}

void BesselFilter::filter_zero_phase(double* x, std::int64_t n) const {
    if (!on()) return;
    pass(x, n, false);
    pass(x, n, true);
}

}  // namespace tessaline::cusum
