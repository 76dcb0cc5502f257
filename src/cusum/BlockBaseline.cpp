#include "cusum/BlockBaseline.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessaline::cusum {

namespace {

struct Gauss {
    double amplitude, mean, sigma;
};

// Least-squares Gaussian through histogram points by Levenberg-Marquardt; absent when it
// does not converge. The same damping scheme as LevelFit.cpp's minimise, for the same reason
// (once per baseline block, on the read-ahead threads, no allocation), not core's MINPACK port.
std::optional<Gauss> fit_gauss(const std::vector<double>& x, const std::vector<double>& y,
                               Gauss start) {
    Eigen::Vector3d p(start.amplitude, start.mean, start.sigma);
    const auto ssr_of = [&](const Eigen::Vector3d& q) {
        double s = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double z = (x[i] - q[1]) / q[2];
            const double r = y[i] - q[0] * std::exp(-0.5 * z * z);
            s += r * r;
        }
        return s;
    };
    double ssr = ssr_of(p);
    double lambda = 1e-3;
    for (int iter = 0; iter < 50; ++iter) {
        Eigen::Matrix3d jtj = Eigen::Matrix3d::Zero();
        Eigen::Vector3d jtr = Eigen::Vector3d::Zero();
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double z = (x[i] - p[1]) / p[2];
            const double e = std::exp(-0.5 * z * z);
            const Eigen::Vector3d j(e, p[0] * e * z / p[2], p[0] * e * z * z / p[2]);
            jtj += j * j.transpose();
            jtr += j * (y[i] - p[0] * e);
        }
        bool accepted = false;
        for (int tries = 0; tries < 20 && !accepted; ++tries) {
            Eigen::Matrix3d a = jtj;
            for (int k = 0; k < 3; ++k) a(k, k) *= 1.0 + lambda;
            const Eigen::Vector3d step = a.ldlt().solve(jtr);
            const Eigen::Vector3d q = p + step;
            const double s = q[2] > 0.0 ? ssr_of(q) : HUGE_VAL;
            if (s <= ssr) {
                const bool done =
                    (ssr - s) <= 1e-12 * ssr + 1e-300 || step.norm() <= 1e-10 * (p.norm() + 1e-300);
                p = q;
                ssr = s;
                lambda /= 10.0;
                accepted = true;
                if (done) return Gauss{p[0], p[1], std::abs(p[2])};
            } else {
                lambda *= 10.0;
            }
        }
        if (!accepted) return Gauss{p[0], p[1], std::abs(p[2])};  // at a minimum already
    }
    return std::nullopt;
}

// Histogram bin of w: floor((w - bmin) * inv) within [0, bins), bins outside (NaN included).
[[gnu::always_inline]] inline std::uint32_t bin_of(float w, double bmin, double inv,
                                                   std::uint32_t bins) {
    const double pos = (static_cast<double>(w) - bmin) * inv;
    return pos >= 0.0 && pos < static_cast<double>(bins)
               ? static_cast<std::uint32_t>(static_cast<std::int32_t>(pos))
               : bins;
}

// bin_of for each of w[0, m), in vector code.
__attribute__((target_clones("avx2", "default"))) void bin_indices(const float* w, std::int64_t m,
                                                                   double bmin, double inv,
                                                                   std::uint32_t bins,
                                                                   std::uint32_t* index) {
    for (std::int64_t k = 0; k < m; ++k) index[k] = bin_of(w[k], bmin, inv, bins);
}

}  // namespace

BaselineFitter::BaselineFitter(double bmin, double bmax, int event_sign)
    : bmin_(bmin),
      bmax_(bmax),
      width_((bmax - bmin) / BINS),
      event_sign_(event_sign),
      counts_(BINS),
      lanes_(4 * (BINS + 1)) {}

Result<BaselineEstimate> BaselineFitter::fit(const float* w, std::int64_t n, CodeCounts* codes) {
    const std::int64_t outside =
        codes != nullptr && codes->valid && codes->samples == n ? bin_codes(*codes) : bin(w, n);
    return fit_counts(n, outside);
}

std::int64_t BaselineFitter::bin_codes(CodeCounts& codes) {
    // Each code reads as one float, so its count goes to that float's bin: the same histogram
    // as binning every sample. The counters are zeroed on the way for the next chunk.
    std::fill(counts_.begin(), counts_.end(), 0u);
    const double inv = 1.0 / width_;
    std::int64_t outside = 0;
    std::uint32_t* const even = codes.counts.data();
    std::uint32_t* const odd = even + CodeCounts::CODES;
    for (std::size_t c = 0; c < CodeCounts::CODES; ++c) {
        const std::uint32_t count = even[c] + odd[c];
        if (count == 0) continue;
        even[c] = odd[c] = 0;
        const std::uint32_t b =
            bin_of(codes.value(static_cast<std::uint16_t>(c)), bmin_, inv, BINS);
        if (b < static_cast<std::uint32_t>(BINS)) {
            counts_[b] += count;
        } else {
            outside += count;
        }
    }
    codes.samples = 0;
    return outside;
}

std::int64_t BaselineFitter::bin(const float* w, std::int64_t n) {
    // Four interleaved counter arrays (sample i counts in array i & 3): consecutive samples
    // mostly hit the same bin, and one array would chain every increment through memory. Bin
    // indices are computed a block at a time in vector code; out-of-range samples count in a
    // spare bin after the last.
    std::fill(lanes_.begin(), lanes_.end(), 0u);
    const double inv = 1.0 / width_;
    constexpr std::size_t STRIDE = BINS + 1;
    std::uint32_t* const lane[4] = {lanes_.data(), lanes_.data() + STRIDE,
                                    lanes_.data() + 2 * STRIDE, lanes_.data() + 3 * STRIDE};
    constexpr std::int64_t BLOCK = 1024;  // a multiple of 4
    std::uint32_t index[BLOCK];
    for (std::int64_t i0 = 0; i0 < n; i0 += BLOCK) {
        const std::int64_t m = std::min(BLOCK, n - i0);
        bin_indices(w + i0, m, bmin_, inv, BINS, index);
        std::int64_t k = 0;
        for (; k + 4 <= m; k += 4) {
            ++lane[0][index[k]];
            ++lane[1][index[k + 1]];
            ++lane[2][index[k + 2]];
            ++lane[3][index[k + 3]];
        }
        for (; k < m; ++k) ++lane[k & 3][index[k]];
    }
    for (std::size_t b = 0; b < BINS; ++b) {
        counts_[b] = lane[0][b] + lane[1][b] + lane[2][b] + lane[3][b];
    }
    return std::int64_t{lane[0][BINS]} + lane[1][BINS] + lane[2][BINS] + lane[3][BINS];
}

Result<BaselineEstimate> BaselineFitter::fit_counts(std::int64_t n, std::int64_t outside) {
    const std::int64_t in_range = n - outside;
    if (in_range < std::max<std::int64_t>(1000, n / 20)) {
        return Failure{"too few samples within the baseline range"};
    }

    // Peak of a 5-bin running sum, then the full width at half maximum.
    int peak = 0;
    std::uint64_t best = 0;
    for (int b = 2; b + 2 < BINS; ++b) {
        std::uint64_t s = 0;
        for (int k = -2; k <= 2; ++k) s += counts_[static_cast<std::size_t>(b + k)];
        if (s > best) {
            best = s;
            peak = b;
        }
    }
    const double half = static_cast<double>(best) / 10.0;  // half of the 5-bin mean
    int lo = peak, hi = peak;
    const auto smooth = [&](int b) {
        std::uint64_t s = 0;
        for (int k = -2; k <= 2; ++k) {
            const int j = std::clamp(b + k, 0, BINS - 1);
            s += counts_[static_cast<std::size_t>(j)];
        }
        return static_cast<double>(s) / 5.0;
    };
    while (lo > 0 && smooth(lo) > half) --lo;
    while (hi < BINS - 1 && smooth(hi) > half) ++hi;
    const double s0 = std::max(width_, (hi - lo) * width_ / 2.3548);
    const int rebin = std::max(1, static_cast<int>(s0 / (8.0 * width_)));

    Gauss g{static_cast<double>(best) / 5.0 * rebin, bmin_ + (peak + 0.5) * width_, s0};
    for (int round = 0; round < 2; ++round) {
        // Window: 2 sigma toward the events, 3 sigma away from them.
        const double toward = g.mean - event_sign_ * 2.0 * g.sigma;
        const double away = g.mean + event_sign_ * 3.0 * g.sigma;
        const double wlo = std::min(toward, away), whi = std::max(toward, away);
        std::vector<double> xs, ys;
        for (int b = 0; b + rebin <= BINS; b += rebin) {
            const double centre = bmin_ + (b + rebin / 2.0) * width_;
            if (centre < wlo || centre > whi) continue;
            double c = 0.0;
            for (int k = 0; k < rebin; ++k) c += counts_[static_cast<std::size_t>(b + k)];
            xs.push_back(centre);
            ys.push_back(c);
        }
        if (xs.size() < 4) {
            return Failure{"the baseline peak is narrower than four histogram bins"};
        }
        const auto fitted = fit_gauss(xs, ys, g);
        if (!fitted) {
            return Failure{"the Gaussian fit to the baseline did not converge"};
        }
        g = *fitted;
    }
    if (!(g.sigma > 0.0) || g.sigma >= (bmax_ - bmin_) / 2.0) {
        return Failure{"the fitted noise width is unusable"};
    }
    if (g.mean < bmin_ || g.mean > bmax_) {
        return Failure{"the fitted baseline lies outside the baseline range"};
    }
    return BaselineEstimate{g.mean, g.sigma};
}

}  // namespace tessaline::cusum
