#pragma once
// Digital Bessel low-pass design: analog prototype with phase normalisation (phase midpoint at
// the cutoff, so the asymptotes match a Butterworth filter of the same order and cutoff),
// frequency pre-warping and the bilinear transform. Design is separate from filtering state.
#include <complex>
#include <vector>

namespace tessaline {

// One biquad, a0 normalised to 1: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct SecondOrderSection {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct BesselDesign {
    // Transfer-function form, a[0] == 1; b and a have order + 1 entries.
    std::vector<double> b;
    std::vector<double> a;
    // Zeros, poles and gain of the digital filter (all zeros at z = -1 for a low-pass).
    std::vector<std::complex<double>> zeros;
    std::vector<std::complex<double>> poles;
    double gain = 1.0;
    // The same filter as a cascade of biquads (a first-order section last for odd orders,
    // stored with b2 = a2 = 0); the cascade has unit gain at DC.
    std::vector<SecondOrderSection> sections;

    double max_pole_magnitude() const;
};

// Beyond this the prototype's roots cannot be found to 1e-10 in extended precision.
inline constexpr int BESSEL_MAX_ORDER = 20;

// order in 1..BESSEL_MAX_ORDER; wn the cutoff as a fraction of the Nyquist frequency, 0 < wn < 1.
// Throws std::invalid_argument for parameters outside those ranges.
BesselDesign design_bessel_lowpass(int order, double wn);

// Poles of the analog prototype with phase normalisation (cutoff 1 rad/s, gain 1), ordered as
// conjugate pairs (upper half-plane member first) followed by the real pole of odd orders.
std::vector<std::complex<double>> bessel_prototype_poles(int order);

}  // namespace tessaline
