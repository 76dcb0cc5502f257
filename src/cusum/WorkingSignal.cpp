#include "cusum/WorkingSignal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace tessaline::cusum {

namespace {

// Extremes of each group of GROUP samples of w[0, n), into low and high; NaN never wins a
// comparison, so it is left out. Whole groups in vectors of eight (order does not matter: the
// extremes of non-NaN values are exact, and -0 and +0 compare alike).
__attribute__((target_clones("avx2", "default"))) void group_extremes(const float* w,
                                                                      std::int64_t n, float* low,
                                                                      float* high) {
    using Floats = float __attribute__((vector_size(8 * sizeof(float))));
    constexpr std::int64_t GROUP = GroupExtremes::GROUP;
    std::int64_t k = 0;
    for (; (k + 1) * GROUP <= n; ++k) {
        Floats lo = Floats{} + HUGE_VALF, hi = Floats{} - HUGE_VALF;
        for (std::int64_t i = 0; i < GROUP; i += 8) {
            Floats v;
            std::memcpy(&v, w + k * GROUP + i, sizeof v);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        float l = lo[0], h = hi[0];
        for (int j = 1; j < 8; ++j) {
            l = lo[j] < l ? lo[j] : l;
            h = hi[j] > h ? hi[j] : h;
        }
        low[k] = l;
        high[k] = h;
    }
    if (k * GROUP < n) {
        float l = HUGE_VALF, h = -HUGE_VALF;
        for (std::int64_t i = k * GROUP; i < n; ++i) {
            l = w[i] < l ? w[i] : l;
            h = w[i] > h ? w[i] : h;
        }
        low[k] = l;
        high[k] = h;
    }
}

}  // namespace

WorkingSignal::WorkingSignal(SampleSource& source, BesselFilter filter, int threads)
    : source_(source),
      filter_(std::move(filter)),
      n_(source.size()),
      threads_(std::max(1, threads)) {
    if (filter_.on()) {
        // Long tiles let the cascade run four or eight stretches of each tile side by side in SIMD
        // lanes.
        tile_ = std::max<std::int64_t>(1 << 18, 8 * filter_.margin());
    }
}

void WorkingSignal::fill_padded(std::int64_t from, std::int64_t to, double* out) {
    // Beyond [0, N) the edge sample is repeated.
    const std::int64_t lo = std::max<std::int64_t>(from, 0);
    const std::int64_t hi = std::min(to, n_);
    // In blocks, so the source's raw bytes stay in cache while they are converted.
    constexpr std::int64_t block = 1 << 16;
    for (std::int64_t g = lo; g < hi; g += block) {
        source_.read(g, std::min(block, hi - g), out + (g - from));
    }
    for (std::int64_t g = from; g < lo; ++g) out[g - from] = out[lo - from];
    for (std::int64_t g = hi; g < to; ++g) out[g - from] = out[hi - 1 - from];
}

void WorkingSignal::filter_tiles(std::int64_t first_tile, std::int64_t count,
                                 float* const* dst_of) {
    const std::int64_t margin = filter_.margin();
    const std::int64_t span = tile_ + 2 * margin;
    // Tiles are independent and each is filtered the same way on any thread. Each worker reads
    // its tile's span (with margins) into its own buffer, so the span is still in cache when it
    // is filtered; side by side where the source allows it, else one reader at a time.
    const bool concurrent = source_.concurrent_reads();
    std::atomic<std::int64_t> next{0};
    std::mutex read_mutex, mutex;
    double read_cpu = 0.0, filter_cpu = 0.0;
    double read_wall = 0.0;
    std::exception_ptr failure;
    const int helpers = static_cast<int>(std::min<std::int64_t>(threads_, count)) - 1;
    // Kept between calls: fresh megabytes per chunk would cost page faults every time.
    if (scratch_.size() < static_cast<std::size_t>(helpers + 1))
        scratch_.resize(static_cast<std::size_t>(helpers + 1));
    for (auto& s : scratch_) s.resize(static_cast<std::size_t>(span));
    const auto work = [&](std::vector<double>& scratch) {
        const double cpu0 = thread_cpu_seconds();
        double reading = 0.0, reading_wall = 0.0;
        try {
            for (std::int64_t k = next++; k < count; k = next++) {
                const std::int64_t t0 = (first_tile + k) * tile_;
                {
                    std::unique_lock lock(read_mutex, std::defer_lock);
                    if (!concurrent) lock.lock();
                    const double r0 = thread_cpu_seconds();
                    const auto w0 = std::chrono::steady_clock::now();
                    fill_padded(t0 - margin, t0 + tile_ + margin, scratch.data());
                    reading += thread_cpu_seconds() - r0;
                    reading_wall +=
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - w0)
                            .count();
                }
                filter_.filter_zero_phase(scratch.data(), span);
                float* dst = dst_of[k];
                for (std::int64_t i = 0; i < tile_; ++i)
                    dst[i] = static_cast<float>(scratch[static_cast<std::size_t>(margin + i)]);
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        read_cpu += reading;
        read_wall += reading_wall;
        filter_cpu += thread_cpu_seconds() - cpu0 - reading;
    };
    const StageClock clock(times_, STAGE_FILTER, false);
    std::vector<std::thread> pool;
    for (int t = 0; t < helpers; ++t)
        pool.emplace_back(work, std::ref(scratch_[static_cast<std::size_t>(t + 1)]));
    work(scratch_[0]);
    for (auto& t : pool) t.join();
    times_.cpu_s[STAGE_READ] += read_cpu;
    times_.wall_s[STAGE_READ] += read_wall;
    times_.cpu_s[STAGE_FILTER] += filter_cpu;
    if (failure) std::rethrow_exception(failure);
}

void WorkingSignal::compute(std::int64_t g, std::int64_t n, float* out, CodeCounts* codes,
                            GroupExtremes* extremes) {
    if (extremes != nullptr) extremes->valid = false;
    if (n <= 0) return;
    if (codes != nullptr && filter_.on()) codes->valid = false;
    if (!filter_.on()) {
        constexpr std::int64_t GROUP = GroupExtremes::GROUP;
        if (extremes != nullptr) {
            const auto groups = static_cast<std::size_t>((n + GROUP - 1) / GROUP);
            extremes->low.resize(groups);
            extremes->high.resize(groups);
        }
        // Read in blocks, so the raw bytes stay in cache while they are converted.
        constexpr std::int64_t block = 1 << 16;
        StageTimes mine;
        {
            const StageClock clock(mine, STAGE_READ);
            static_assert(block % GROUP == 0);
            for (std::int64_t done = 0; done < n; done += block) {
                const std::int64_t take = std::min(block, n - done);
                if (codes != nullptr)
                    source_.read_float_counted(g + done, take, out + done, *codes);
                else
                    source_.read_float(g + done, take, out + done);
                if (extremes != nullptr)
                    group_extremes(out + done, take, extremes->low.data() + done / GROUP,
                                   extremes->high.data() + done / GROUP);
            }
        }
        if (extremes != nullptr) extremes->valid = true;
        const std::lock_guard lock(times_mutex_);
        times_.add(mine);
        return;
    }
    const std::int64_t end = g + n;
    const std::int64_t first = g / tile_;
    const std::int64_t last = (end - 1) / tile_;
    // Only the first tile can be the cached one: requests move forward.
    const bool first_cached = first == cached_tile_;
    if (first_cached) {
        const std::int64_t hi = std::min(end, (first + 1) * tile_);
        std::copy(cached_.data() + (g - first * tile_), cached_.data() + (hi - first * tile_), out);
    }
    const std::int64_t fresh_first = first_cached ? first + 1 : first;
    if (fresh_first > last) return;
    // Whole tiles go straight into out; a tile cut by g or by end is filtered aside and copied.
    std::vector<float*> dst;
    dst.reserve(static_cast<std::size_t>(last - fresh_first + 1));
    int edges = 0;
    for (std::int64_t t = fresh_first; t <= last; ++t) {
        const std::int64_t t0 = t * tile_;
        if (t0 >= g && t0 + tile_ <= end) {
            dst.push_back(out + (t0 - g));
        } else {
            auto& edge = edge_tiles_[edges++];
            edge.resize(static_cast<std::size_t>(tile_));
            dst.push_back(edge.data());
        }
    }
    filter_tiles(fresh_first, last - fresh_first + 1, dst.data());
    for (std::int64_t t = fresh_first; t <= last; ++t) {
        const std::int64_t t0 = t * tile_;
        const float* tile = dst[static_cast<std::size_t>(t - fresh_first)];
        if (tile == out + (t0 - g)) continue;
        const std::int64_t lo = std::max(g, t0);
        const std::int64_t hi = std::min(end, t0 + tile_);
        std::copy(tile + (lo - t0), tile + (hi - t0), out + (lo - g));
    }
    // A last tile that runs past end is where the next request starts.
    const std::int64_t last0 = last * tile_;
    if (last0 + tile_ > end) {
        auto& edge = edge_tiles_[edges - 1];
        cached_.swap(edge);
        cached_tile_ = last;
    }
}

}  // namespace tessaline::cusum
