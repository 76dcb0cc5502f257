#pragma once
// Simulated nanopore recordings with known events, for tests, benchmarks and the demo.
// Events arrive as a Poisson process (with a minimum gap) and hold one or more blockade
// levels; the open-pore baseline may have either sign and drift slowly. The trace is shaped by
// an amplifier low-pass (RC or Bessel), gets white and 1/f noise and is quantised by the stored
// format.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

enum class SimulatedFormat { Float64, Int16, Chimera };

struct SimulationParams {
    SimulatedFormat format = SimulatedFormat::Float64;
    double seconds = 1.0;
    double rate_hz = 250000.0;
    double events_per_s = 50.0;
    double baseline_pA = 100.0;  // sign sets the polarity
    double drift_pA_per_s = 0.0;
    double noise_pA = 5.0;           // white noise sigma
    double pink_noise_pA = 0.0;      // 1/f noise sigma
    double shaping_cutoff_hz = 0.0;  // amplifier RC low-pass; 0 = none
    // 0: that low-pass is the RC; 1 to 10: a causal Bessel of this order instead, named by its
    // -3 dB frequency, run 16 times finer than the sampling (an analog filter's shape).
    int shaping_bessel_poles = 0;
    int min_levels = 1, max_levels = 1;  // blockade levels per event
    double depth_min_pA = 40.0, depth_max_pA = 40.0;
    double min_step_pA = 10.0;                          // between consecutive levels of an event
    double dwell_min_us = 200.0, dwell_max_us = 200.0;  // per level
    double min_gap_us = 400.0;                          // open pore between events
    bool enhancement = false;                           // events move away from zero current
    int files = 1;
    std::uint64_t seed = 1;
    unsigned threads = 0;  // 0: the cores this process may use; the files never depend on it
    // Binary layout (Float64 and Int16).
    std::int64_t header_bytes = 0;
    int n_arrays = 1;
    int array_index = 0;
    std::string stem = "simul";  // file name prefix (5 characters suit the file-set rules)
};

struct TruthEvent {
    std::int64_t start_sample = 0, end_sample = 0;
    std::vector<double> level_pA;  // inner levels only
    std::vector<double> dwell_us;
};

struct SimulationOutput {
    std::vector<std::filesystem::path> files;  // time order
    std::filesystem::path decoder_ini;         // binary formats: a decoder preset file
    std::filesystem::path truth_csv;
    std::vector<TruthEvent> events;
    std::int64_t samples = 0;
};

// Bounds of a simulated recording: 2^40 samples (8 TiB of doubles) and 10^9 s.
inline constexpr double MAX_SIMULATED_SAMPLES = 1099511627776.0;
inline constexpr double MAX_SIMULATED_SECONDS = 1e9;

// Writes the recording, the decoder settings (binary) or the .mat and .settings files
// (Chimera), and truth.csv into out_dir (created when missing). A length of under one sample or
// beyond the bounds above is refused, writing nothing.
Result<SimulationOutput> simulate_recording(const SimulationParams& params,
                                            const std::filesystem::path& out_dir);

// The noise-free plan of events, as simulate_recording would place them.
std::vector<TruthEvent> plan_events(const SimulationParams& params, std::int64_t n_samples);

}  // namespace tessaline
