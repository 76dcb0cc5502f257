#include "cusum/WorkingSignal.h"

#include <algorithm>

namespace tessaline::cusum {

WorkingSignal::WorkingSignal(SampleSource& source, BesselFilter filter)
    : source_(source), filter_(std::move(filter)), n_(source.size()) {
    if (filter_.on()) {
        tile_ = std::max<std::int64_t>(32768, 8 * filter_.margin());
    }
}

void WorkingSignal::fill_padded(std::int64_t from, std::int64_t to, double* out) {
    // Beyond [0, N) the edge sample is repeated.
    const std::int64_t lo = std::max<std::int64_t>(from, 0);
    const std::int64_t hi = std::min(to, n_);
    source_.read(lo, hi - lo, out + (lo - from));
    for (std::int64_t g = from; g < lo; ++g) out[g - from] = out[lo - from];
    for (std::int64_t g = hi; g < to; ++g) out[g - from] = out[hi - 1 - from];
}

void WorkingSignal::compute(std::int64_t g, std::int64_t n, float* out) {
    if (n <= 0) return;
    if (!filter_.on()) {
        constexpr std::int64_t block = 1 << 16;
        if (scratch_.size() < static_cast<std::size_t>(block)) scratch_.resize(block);
        for (std::int64_t done = 0; done < n; done += block) {
            const std::int64_t take = std::min(block, n - done);
            source_.read(g + done, take, scratch_.data());
            for (std::int64_t i = 0; i < take; ++i) out[done + i] = static_cast<float>(scratch_[i]);
        }
        return;
    }
    const std::int64_t margin = filter_.margin();
    const std::int64_t span = tile_ + 2 * margin;
    if (scratch_.size() < static_cast<std::size_t>(span)) scratch_.resize(span);
    if (cached_.size() < static_cast<std::size_t>(tile_)) cached_.resize(tile_);
    const std::int64_t end = g + n;
    for (std::int64_t t = g / tile_; t * tile_ < end; ++t) {
        const std::int64_t t0 = t * tile_;
        if (t != cached_tile_) {
            fill_padded(t0 - margin, t0 + tile_ + margin, scratch_.data());
            filter_.filter_zero_phase(scratch_.data(), span);
            for (std::int64_t i = 0; i < tile_; ++i) {
                cached_[i] = static_cast<float>(scratch_[margin + i]);
            }
            cached_tile_ = t;
        }
        const std::int64_t lo = std::max(g, t0);
        const std::int64_t hi = std::min(end, t0 + tile_);
        std::copy(cached_.begin() + (lo - t0), cached_.begin() + (hi - t0), out + (lo - g));
    }
}

}  // namespace tessaline::cusum
