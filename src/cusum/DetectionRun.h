#pragma once
// One detection run over a sample source: chunked baselines, the sequential threshold
// detector, per-event fitting and the ordered writers. All state lives in the object, so runs
// are independent of each other.
#include <array>
#include <cstdint>
#include <string>

#include "cusum/LibraryConfig.h"
#include "cusum/SampleSource.h"

namespace tessaline::cusum {

// Above this share of dead samples the log (and the CLI) warn.
inline constexpr double DEAD_WARNING_FRACTION = 0.02;

struct RunSummary {
    std::int64_t samples_processed = 0;
    std::int64_t baseline_blocks = 0, dead_blocks = 0;
    std::int64_t dead_samples = 0;  // samples in dead blocks
    std::int64_t events_total = 0;
    std::array<std::int64_t, 8> events_by_type{};
};

// Runs detection and writes config.output_folder. raw_bytes_per_sample only feeds the MB/s
// figure of the summary. Throws RunError on failure; the log collects notes either way.
RunSummary run_detection(const LibraryConfig& config, SampleSource& source,
                         std::int64_t raw_bytes_per_sample, std::string& log);

// The whole library call: reads configs/config.txt, configs/input.txt and the layout files
// relative to the working directory, runs, and returns the result code. Never throws.
int run_library_call();

}  // namespace tessaline::cusum
