#pragma once
// Shared helpers for the detection tests: synthetic traces with known events, config text,
// running the library call in a scratch working directory, and matching found events to truth.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cusum/DetectionRun.h"

namespace tessaline::cusum::testing {

struct TrueEvent {
    std::int64_t start = 0, end = 0;  // samples
    std::vector<double> levels_pA;    // inner levels
};

struct Trace {
    std::vector<double> samples;
    std::vector<TrueEvent> events;
};

struct TraceShape {
    std::int64_t n = 200000;
    double baseline_pA = 100.0;
    double noise_pA = 2.0;
    double depth_pA = 30.0;  // blockade magnitude (toward zero current unless enhancement)
    bool enhancement = false;
    std::int64_t event_len = 100;
    std::int64_t spacing = 2000;
    std::int64_t first = 1000;
    int levels = 1;  // inner levels; level j has depth depth_pA * (1 + j)/levels... see .cpp
    unsigned seed = 7;
};

Trace make_trace(const TraceShape& shape);

// Key-value settings as config.txt lines under one section.
using Settings = std::map<std::string, std::string>;
Settings default_settings(const std::filesystem::path& output_folder, double fs);
std::string config_text(const Settings& settings);
// A 500 kHz recording's settings in samples: threshold 6, hysteresis 7, 100 us padding, 12 us
// shortest event, step fits below 80 us, levels of at least 20 us.
Settings settings_500khz();

// Runs the detector on samples in memory; the outputs land in scratch folder name/out.
struct MemoryRun {
    std::filesystem::path out;
    RunSummary summary;
    std::string log;
};
MemoryRun run_in_memory(const std::string& name, Settings settings, std::vector<double> samples);

// A fresh, empty scratch folder under the system temp folder.
std::filesystem::path scratch_dir(const std::string& name);

// Changes the working directory for its lifetime.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::filesystem::path& dir);
    ~WorkingDirectory();

  private:
    std::filesystem::path previous_;
};

std::string read_file(const std::filesystem::path& path);

// Rows of a CSV file as maps column -> text.
std::vector<std::map<std::string, std::string>> read_csv(const std::filesystem::path& path);
std::vector<double> split_list(const std::string& cell);

struct MatchStats {
    double recall = 0.0, precision = 0.0;
    int matched = 0, accepted = 0, truth = 0;
};
// Accepted events (types 0, 1) matched one-to-one to truth when start and end are within tol.
MatchStats match_events(const std::vector<std::map<std::string, std::string>>& rows,
                        const std::vector<TrueEvent>& truth, double fs, double tol_samples);

}  // namespace tessaline::cusum::testing
