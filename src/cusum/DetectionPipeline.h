#pragma once
// One detection run over a sample source: chunked baselines, the sequential threshold
// detector, per-event fitting and the ordered writers. All state lives in the object, so runs
// are independent of each other.
#include <array>
#include <cstdint>
#include <string>

#include "cusum/LibraryConfig.h"
#include "cusum/SampleSource.h"
#include "cusum/StageClock.h"

namespace tessaline::cusum {

// Above this share of dead samples the log (and the CLI) warn.
inline constexpr double DEAD_WARNING_FRACTION = 0.02;

struct RunSummary {
    std::int64_t samples_processed = 0;
    std::int64_t baseline_blocks = 0, dead_blocks = 0;
    std::int64_t dead_samples = 0;  // samples in dead blocks
    std::int64_t events_total = 0;
    std::array<std::int64_t, 8> events_by_type{};
    StageTimes stages;  // CPU summed over threads; wall per stage
    int threads = 1;
};

// Runs detection and writes config.output_folder. raw_bytes_per_sample only feeds the MB/s
// figure of the summary. threads: workers for filtering (0 = one per core, at most 8); the
// outputs are the same for any number. Throws RunError on failure; the log collects notes
// either way.
RunSummary run_detection(const LibraryConfig& config, SampleSource& source,
                         std::int64_t raw_bytes_per_sample, std::string& log, int threads = 0);

// The threads a run uses when asked for 0: the CPUs the process may run on, at most 8.
int default_thread_count();

// The whole library call: reads configs/config.txt, configs/input.txt and the layout files
// relative to the working directory, runs, and returns the result code. Never throws.
int run_library_call();
// The same, with the run's summary (times per stage included) when it got that far.
int run_library_call(RunSummary& summary);

}  // namespace tessaline::cusum
