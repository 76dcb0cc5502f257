#pragma once
// The working signal w: raw pA, optionally zero-phase data-filtered, as float32. Filtering runs
// in tiles aligned to multiples of the tile length in g, each with its own margins, so w[g]
// depends only on g: never on chunk size, file split or the order of requests.
#include <cstdint>
#include <vector>

#include "cusum/BesselFilter.h"
#include "cusum/SampleSource.h"

namespace tessaline::cusum {

class WorkingSignal {
public:
    WorkingSignal(SampleSource& source, BesselFilter filter);

    std::int64_t size() const { return n_; }
    // w over [g, g + n) into out; 0 <= g, g + n <= size().
    void compute(std::int64_t g, std::int64_t n, float* out);

private:
    void fill_padded(std::int64_t from, std::int64_t to, double* out);

    SampleSource& source_;
    BesselFilter filter_;
    std::int64_t n_;
    std::int64_t tile_ = 0;
    std::vector<double> scratch_;
    // The last tile computed: requests that straddle a tile edge reuse it.
    std::int64_t cached_tile_ = -1;
    std::vector<float> cached_;
};

}  // namespace tessaline::cusum
