#include "core/numerics/BesselFilter.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace tessaline {

namespace {

using ComplexLd = std::complex<long double>;

// Coefficients a_k of the reverse Bessel polynomial theta_n(s) = sum a_k s^k,
// a_k = (2n - k)! / (2^(n - k) k! (n - k)!), built by the ratio a_{k+1} / a_k to stay in range.
std::vector<long double> reverse_bessel_coefficients(int n) {
    std::vector<long double> a(static_cast<std::size_t>(n) + 1);
    a[static_cast<std::size_t>(n)] = 1.0L;
    for (int k = n; k > 0; --k) {
        // a_{k-1} / a_k = (2n - k + 1) k / (2 (n - k + 1))
        const long double ratio = static_cast<long double>(2 * n - k + 1) * k /
                                  (2.0L * static_cast<long double>(n - k + 1));
        a[static_cast<std::size_t>(k - 1)] = a[static_cast<std::size_t>(k)] * ratio;
    }
    return a;
}

ComplexLd horner(const std::vector<long double>& monic, ComplexLd z, ComplexLd* derivative) {
    ComplexLd p = 1.0L;
    ComplexLd dp = 0.0L;
    for (std::size_t i = monic.size() - 1; i-- > 0;) {
        dp = dp * z + p;
        p = p * z + monic[i];
    }
    *derivative = dp;
    return p;
}

}  // namespace

std::vector<std::complex<double>> bessel_prototype_poles(int order) {
    if (order < 1 || order > BESSEL_MAX_ORDER)
        throw std::invalid_argument("Bessel order must be between 1 and " +
                                    std::to_string(BESSEL_MAX_ORDER) + ", got " +
                                    std::to_string(order));
    const auto n = static_cast<std::size_t>(order);
    const std::vector<long double> a = reverse_bessel_coefficients(order);
    // Phase normalisation divides the delay-normalised poles by a_0^(1/n); the polynomial in the
    // scaled variable t = s / c has balanced coefficients a_k c^(k - n), which keeps the roots
    // O(1).
    const long double c = std::pow(a[0], 1.0L / static_cast<long double>(order));
    std::vector<long double> monic(n + 1);
    for (std::size_t k = 0; k <= n; ++k)
        monic[k] = a[k] * std::pow(c, static_cast<long double>(k) - static_cast<long double>(n));

    // Starting values from the companion matrix, then simultaneous Aberth refinement in long
    // double so no two estimates settle on the same root.
    Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(order, order);
    for (int i = 1; i < order; ++i) companion(i, i - 1) = 1.0;
    for (int i = 0; i < order; ++i)
        companion(i, order - 1) = -static_cast<double>(monic[static_cast<std::size_t>(i)]);
    const Eigen::VectorXcd eig = companion.eigenvalues();
    std::vector<ComplexLd> roots(n);
    for (std::size_t i = 0; i < n; ++i)
        roots[i] = ComplexLd(eig(static_cast<Eigen::Index>(i)).real(),
                             eig(static_cast<Eigen::Index>(i)).imag());
    for (int iteration = 0; iteration < 100; ++iteration) {
        long double largest_step = 0.0L;
        for (std::size_t i = 0; i < n; ++i) {
            ComplexLd dp;
            const ComplexLd p = horner(monic, roots[i], &dp);
            if (p == ComplexLd(0.0L)) continue;
            const ComplexLd ratio = p / dp;
            ComplexLd repulsion = 0.0L;
            for (std::size_t j = 0; j < n; ++j)
                if (j != i) repulsion += 1.0L / (roots[i] - roots[j]);
            const ComplexLd step = ratio / (1.0L - ratio * repulsion);
            roots[i] -= step;
            largest_step =
                std::max(largest_step, std::abs(step) / std::max(1.0L, std::abs(roots[i])));
        }
        if (largest_step < 1e-18L) break;
    }

    // Conjugate pairs (upper member first, by increasing imaginary part), the real pole last.
    std::sort(roots.begin(), roots.end(),
              [](const ComplexLd& l, const ComplexLd& r) { return l.imag() < r.imag(); });
    std::vector<std::complex<double>> upper;
    for (std::size_t i = n - n / 2; i < n; ++i)
        upper.emplace_back(static_cast<double>(roots[i].real()),
                           static_cast<double>(roots[i].imag()));
    const std::complex<double> real_pole(static_cast<double>(roots[n / 2].real()), 0.0);
    for (std::size_t i = 0; i < n / 2; ++i)
        if (std::abs(roots[i] - std::conj(roots[n - 1 - i])) > 1e-9L * std::abs(roots[i]))
            throw std::runtime_error("Bessel prototype: roots are not conjugate pairs for order " +
                                     std::to_string(order));
    std::vector<std::complex<double>> poles;
    for (const auto& z : upper) {
        poles.push_back(z);
        poles.push_back(std::conj(z));
    }
    if (n % 2 == 1) poles.push_back(real_pole);
    return poles;
}

BesselDesign design_bessel_lowpass(int order, double wn) {
    if (!(wn > 0.0 && wn < 1.0))
        throw std::invalid_argument(
            "Bessel cutoff must lie strictly between 0 and 1 (fraction "
            "of the Nyquist frequency), got " +
            std::to_string(wn));
    const std::vector<std::complex<double>> analog = bessel_prototype_poles(order);

    // Pre-warp for a sampling frequency of 2 (Nyquist 1), then the bilinear transform
    // z = (2 fs + s) / (2 fs - s); the n zeros at infinity map to z = -1.
    constexpr double FS2 = 4.0;
    const double warped = FS2 * std::tan(std::numbers::pi * wn / 2.0);
    BesselDesign design;
    std::complex<double> denominator_product = 1.0;
    for (const auto& p : analog) {
        const std::complex<double> scaled = p * warped;
        design.poles.push_back((FS2 + scaled) / (FS2 - scaled));
        denominator_product *= (FS2 - scaled);
    }
    design.zeros.assign(analog.size(), std::complex<double>(-1.0, 0.0));
    design.gain = std::pow(warped, order) / denominator_product.real();

    const auto n = analog.size();
    std::vector<std::complex<double>> a(n + 1, 0.0);
    a[0] = 1.0;
    for (const auto& p : design.poles)
        for (std::size_t i = n; i > 0; --i) a[i] -= p * a[i - 1];
    design.a.resize(n + 1);
    design.b.resize(n + 1);
    double binomial = 1.0;
    for (std::size_t i = 0; i <= n; ++i) {
        design.a[i] = a[i].real();
        design.b[i] = design.gain * binomial;
        binomial = binomial * static_cast<double>(n - i) / static_cast<double>(i + 1);
    }

    // Biquads from conjugate pairs, each with the double zero at -1 and unit gain at DC.
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        const std::complex<double> p = design.poles[i];
        SecondOrderSection s;
        s.a1 = -2.0 * p.real();
        s.a2 = std::norm(p);
        const double g = (1.0 + s.a1 + s.a2) / 4.0;
        s.b0 = g;
        s.b1 = 2.0 * g;
        s.b2 = g;
        design.sections.push_back(s);
    }
    if (n % 2 == 1) {
        const double p = design.poles.back().real();
        SecondOrderSection s;
        s.a1 = -p;
        const double g = (1.0 - p) / 2.0;
        s.b0 = g;
        s.b1 = g;
        design.sections.push_back(s);
    }
    return design;
}

double BesselDesign::max_pole_magnitude() const {
    double m = 0.0;
    for (const auto& p : poles) m = std::max(m, std::abs(p));
    return m;
}

}  // namespace tessaline
