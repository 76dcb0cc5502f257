#pragma once
// A whole recording reduced to a min/max envelope per column of a figure, and a short window at
// full resolution: what a report shows of the raw trace without holding it in memory.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

struct RecordingRequest {
    std::vector<std::filesystem::path> files;  // time order
    std::string type;                          // "binary", "chimera" or "abf2"; empty: by suffix
    std::filesystem::path decoder_path;        // binary layouts ("Last Used"); empty: the default
};

struct TraceEnvelope {
    double sampling_rate_hz = 0.0;
    double duration_s = 0.0;
    std::vector<double> time_s;  // column centres
    std::vector<double> min_pA, max_pA;
};

struct TraceWindow {
    double start_s = 0.0;
    std::vector<double> time_s, current_pA;
};

struct RecordingOverview {
    std::string type;
    std::vector<std::string> files;
    TraceEnvelope envelope;
    TraceWindow detail;  // empty when no detail window was asked for
};

// Reads the recording once in blocks. columns (1 to 100000) sets the envelope's resolution;
// detail_start_s/detail_length_s pick the full-resolution window (length 0: none; clipped to
// the recording). Errors name what failed: unknown type, unreadable layout, missing files,
// unreadable data.
Result<RecordingOverview> read_recording_overview(const RecordingRequest& request,
                                                  std::size_t columns, double detail_start_s,
                                                  double detail_length_s);

// "binary" unless the first file ends in ".log" (Chimera) or ".abf" (ABF2).
std::string recording_type_for(const std::filesystem::path& first_file);

}  // namespace tessaline
