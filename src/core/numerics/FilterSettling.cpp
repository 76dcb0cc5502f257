#include "core/numerics/FilterSettling.h"

#include <cmath>
#include <complex>
#include <limits>

#include "core/numerics/BesselFilter.h"

namespace tessaline {

double bessel_settling_samples(int order, double wn) {
    constexpr double unbounded = std::numeric_limits<double>::infinity();
    if (order < 1 || order > BESSEL_MAX_ORDER || !(wn > 0.0) || !std::isfinite(wn))
        return unbounded;
    // Bilinear transform with pre-warping: z = (4 + p') / (4 - p'), p' = 4 tan(pi wn / 2) p.
    // ln|z| = log1p(x) - log1p(-x) with x = 8 Re p' / (16 + |p'|^2) keeps its precision when
    // |p'| is tiny, where |z| itself would round to 1.
    const double k = 4.0 * std::tan(M_PI * std::min(wn, 0.999999) / 2.0);
    double slowest = -std::numeric_limits<double>::infinity();  // ln rho_max, negative
    for (const std::complex<double>& pole : bessel_prototype_poles(order)) {
        const std::complex<double> warped = k * pole;
        const double x = 8.0 * warped.real() / (16.0 + std::norm(warped));
        slowest = std::max(slowest, std::log1p(x) - std::log1p(-x));
    }
    if (!(slowest < 0.0)) return unbounded;
    return std::ceil(std::log(1e-10) / slowest) + 8.0 * order;
}

}  // namespace tessaline
