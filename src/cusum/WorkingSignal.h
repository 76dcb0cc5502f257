#pragma once
// The working signal w: raw pA, optionally zero-phase data-filtered, as float32. Filtering runs
// in tiles aligned to multiples of the tile length in g, each with its own margins, so w[g]
// depends only on g: never on chunk size, file split, thread count or the order of requests.
#include <cstdint>
#include <mutex>
#include <vector>

#include "cusum/SampleSource.h"
#include "cusum/StageClock.h"
#include "cusum/ZeroPhaseBessel.h"

namespace tessaline::cusum {

// The smallest and largest w of each group of GROUP samples from a request's start (NaN left
// out; the last group may be short), taken while the samples are still in cache.
struct GroupExtremes {
    static constexpr std::int64_t GROUP = 64;
    std::vector<float> low, high;
    bool valid = false;
};

class WorkingSignal {
  public:
    // threads: workers that filter tiles side by side (1 = all on the calling thread).
    WorkingSignal(SampleSource& source, BesselFilter filter, int threads = 1);

    std::int64_t size() const { return n_; }
    // w over [g, g + n) into out; 0 <= g, g + n <= size(). codes, when given, also counts the
    // samples' 16-bit codes (valid only where w is the unfiltered raw conversion); extremes,
    // when given, gets the groups' extremes (valid only without the data filter).
    void compute(std::int64_t g, std::int64_t n, float* out, CodeCounts* codes = nullptr,
                 GroupExtremes* extremes = nullptr);
    // True when compute may run for different ranges on several threads at once: without the
    // data filter (whose tiles are met in order) and with a source that reads concurrently.
    bool concurrent() const { return !filter_.on() && source_.concurrent_reads(); }
    // Read and filter times so far (filter CPU summed over the workers).
    const StageTimes& times() const { return times_; }

  private:
    void fill_padded(std::int64_t from, std::int64_t to, double* out);
    // Filters tiles first_tile .. first_tile + count - 1, tile k into dst[k].
    void filter_tiles(std::int64_t first_tile, std::int64_t count, float* const* dst);

    SampleSource& source_;
    BesselFilter filter_;
    std::int64_t n_;
    int threads_;
    std::int64_t tile_ = 0;
    // Tiles that a request only partly covers; whole ones are filtered straight into its output.
    std::vector<float> edge_tiles_[2];
    std::vector<std::vector<double>> scratch_;  // one tile span per worker
    // The last tile computed: requests that straddle a tile edge reuse it.
    std::int64_t cached_tile_ = -1;
    std::vector<float> cached_;
    StageTimes times_;
    std::mutex times_mutex_;  // concurrent computes add their read times under it
};

}  // namespace tessaline::cusum
