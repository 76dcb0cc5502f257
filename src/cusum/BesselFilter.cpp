#include "cusum/BesselFilter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace tessaline::cusum {

namespace {

using Complex = std::complex<double>;

// Roots of the reverse Bessel polynomial theta_n, scaled by theta_n(0)^(1/n) so the group
// delay at DC is 1 (phase normalisation). Durand-Kerner on the monic polynomial.
std::vector<Complex> bessel_poles(int n) {
    std::vector<double> coef(static_cast<std::size_t>(n) + 1);  // coef[k] of s^k
    for (int k = 0; k <= n; ++k) {
        // (2n-k)! / (2^(n-k) k! (n-k)!) computed in log space to stay exact enough for n <= 10.
        const double lg = std::lgamma(2.0 * n - k + 1) - (n - k) * std::log(2.0) -
                          std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0);
        coef[static_cast<std::size_t>(k)] = std::round(std::exp(lg));
    }
    const double lead = coef[static_cast<std::size_t>(n)];
    for (double& c : coef) c /= lead;
    std::vector<Complex> roots(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) roots[static_cast<std::size_t>(i)] = std::pow(Complex(0.4, 0.9), i) * 2.0;
    for (int iter = 0; iter < 500; ++iter) {
        double change = 0.0;
        for (int i = 0; i < n; ++i) {
            const Complex z = roots[static_cast<std::size_t>(i)];
            Complex p = 1.0;
            for (int k = n - 1; k >= 0; --k) p = p * z + coef[static_cast<std::size_t>(k)];
            Complex q = 1.0;
            for (int j = 0; j < n; ++j) {
                if (j != i) q *= z - roots[static_cast<std::size_t>(j)];
            }
            const Complex step = p / q;
            roots[static_cast<std::size_t>(i)] -= step;
            change = std::max(change, std::abs(step));
        }
        if (change < 1e-14) break;
    }
    const double norm = std::pow(coef[0], 1.0 / n);  // theta_n(0) of the monic polynomial
    for (Complex& r : roots) r /= norm;
    return roots;
}

}  // namespace

BesselFilter::BesselFilter(int order, double cutoff_hz, double fs_hz) {
    const double wn = 2.0 * cutoff_hz / fs_hz;
    if (order < 1 || order > 10 || !(wn > 0.0) || !(wn < 1.0)) return;
    const double warp = 4.0 * std::tan(std::numbers::pi * wn / 2.0);
    double rho_max = 0.0;
    std::vector<Complex> zpoles;
    for (const Complex& p : bessel_poles(order)) {
        if (p.imag() < -1e-9) continue;  // the conjugate half is implied
        const Complex s = warp * p;
        zpoles.push_back((4.0 + s) / (4.0 - s));
    }
    for (const Complex& z : zpoles) {
        rho_max = std::max(rho_max, std::abs(z));
        if (std::abs(z.imag()) > 1e-12) {
            const double a1 = -2.0 * z.real();
            const double a2 = std::norm(z);
            const double g = (1.0 + a1 + a2) / 4.0;
            sections_.push_back({g, 2.0 * g, g, a1, a2});
        } else {
            // Real pole: first-order section (1 + z^-1) g / (1 - r z^-1), g = (1 - r) / 2.
            const double r = z.real();
            const double g = (1.0 - r) / 2.0;
            sections_.push_back({g, g, 0.0, -r, 0.0});
        }
    }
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
