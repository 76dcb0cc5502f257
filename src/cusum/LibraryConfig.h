#pragma once
// The detection settings as the library reads them from configs/config.txt. Time keys are
// (fractional) sample counts; currents in pA; thresholds in multiples of the baseline sigma.
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::cusum {

struct LibraryConfig {
    std::string output_folder;
    int datatype = 1;  // 0 Chimera, 1 binary/ABF2
    double fs = 0.0;
    double readlength = 0.0;  // samples; 0 = one second
    bool read_whole_file = true;
    double start = 0.0, finish = 0.0;
    bool use_data_filter = false;
    double data_cutoff = 0.0;
    int data_poles = 4;
    bool use_event_filter = false;
    double event_cutoff = 0.0;
    int event_poles = 4;
    int event_direction = 0;
    double baseline_min = 0.0, baseline_max = 0.0;
    bool manual_baseline_override = false;
    double manual_baseline = 0.0, manual_baseline_std = 0.0;
    double threshold = 0.0;
    double hysteresis = 0.0;
    double cusum_delta = 0.0, cusum_elasticity = 0.0, cusum_minstep = 0.0;
    double subevent_minpoints = 1.0;
    double intra_threshold = 0.0, intra_hysteresis = 0.0;
    double padding_wait = 0.0;
    double stepfit_samples = 0.0;
    bool attempt_recovery = false;
    double event_minpoints = 0.0, event_maxpoints = 0.0;
    // The recording's own low-pass (the amplifier's Bessel), which the short-event fit models;
    // cutoff 0: not known.
    double recording_filter_hz = 0.0;
    int recording_filter_poles = 4;
    int threads = 0;             // 0: one per core the process may use, at most 8
    bool packed_traces = false;  // trace_store 1: events/traces.pack instead of a file per event

    // Keys present in the text but unknown to the library, for the run log.
    std::vector<std::string> unknown_keys;
};

// Parses config.txt text. Throws RunError(1) for a missing required key, a value that does not
// parse, or a value out of its valid range: every sample count, filter order and filter cutoff
// is bounded before it can size a buffer or a loop.
LibraryConfig parse_library_config(std::string_view text);

// The output folder the text names (the last output_folder line), without checking anything
// else, so a run can clear the folder's old summary even when the rest of the text is refused.
std::string find_output_folder(std::string_view text);

// Trims blanks and '\r'.
std::string_view trim_text(std::string_view text);
// ASCII lower case, for keys.
std::string lower_text(std::string_view text);

}  // namespace tessaline::cusum
