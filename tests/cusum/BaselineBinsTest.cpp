// The baseline histogram's bins come from float arithmetic with an exact fallback near every
// bin edge; they must be the bins of the double rule for every sample, at the edges above all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "cusum/BaselineFit.h"

namespace tessaline::cusum {
namespace {

std::uint32_t double_rule(float w, double bmin, double inv, std::uint32_t bins) {
    const double pos = (static_cast<double>(w) - bmin) * inv;
    return pos >= 0.0 && pos < bins ? static_cast<std::uint32_t>(pos) : bins;
}

TEST(BaselineBins, FloatBinsEqualTheDoubleRuleAtEveryEdge) {
    constexpr std::uint32_t BINS = 4096;
    const struct {
        double bmin, bmax;
    } ranges[] = {{-1000.0, 1000.0}, {0.0, 600.0},      {-2000.0, 2000.0}, {100.1, 100.7},
                  {-5.0, 5.0},       {-1e-3, 1e-3},     {-300.0, -10.0},
                  {1e6, 1e6 + 10.0},  // far from zero: the exact rule throughout
                  {-1e12, 1e12}};
    std::mt19937 rng(29);
    for (const auto& r : ranges) {
        const double inv = 1.0 / ((r.bmax - r.bmin) / BINS);
        std::vector<float> w;
        const double span = r.bmax - r.bmin;
        std::uniform_real_distribution<double> any(r.bmin - span / 2, r.bmax + span / 2);
        for (int i = 0; i < 100000; ++i) w.push_back(static_cast<float>(any(rng)));
        // Floats on and next to every bin edge, as the double rule places it.
        for (std::uint32_t b = 0; b <= BINS; ++b) {
            float f = static_cast<float>(r.bmin + b / inv);
            for (int k = 0; k < 3; ++k) f = std::nextafter(f, -HUGE_VALF);
            for (int k = 0; k < 7; ++k) {
                w.push_back(f);
                f = std::nextafter(f, HUGE_VALF);
            }
        }
        for (const float special : {std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::denorm_min(), 0.0f, -0.0f})
            w.push_back(special);
        std::vector<std::uint32_t> got(w.size());
        bin_indices(w.data(), static_cast<std::int64_t>(w.size()), r.bmin, inv, BINS, got.data());
        for (std::size_t i = 0; i < w.size(); ++i) {
            ASSERT_EQ(got[i], double_rule(w[i], r.bmin, inv, BINS))
                << "range " << r.bmin << ".." << r.bmax << " sample " << w[i];
        }
    }
}

}  // namespace
}  // namespace tessaline::cusum
