#include "core/detection/SettingHelp.h"

#include <array>
#include <utility>

namespace tessaline {

std::string_view setting_meaning(std::string_view file_key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 36> meanings{{
        {"output_folder", "Analysis folder the results are written to (set by --output)"},
        {"datatype", "Recording kind: 0 Chimera, 1 binary or ABF2 (set from --type)"},
        {"samplingfreq", "Sampling rate of the recording (always taken from the recording)"},
        {"readlength", "Length of the blocks over which the baseline is fitted; at most 10 s"},
        {"read_whole_file", "1 analyses the whole recording, 0 only Start Time to End Time"},
        {"threads",
         "Worker threads of the run (0: one per core it may use, at most 8); results are the "
         "same for any number"},
        {"trace_store",
         "0 writes each event's trace to events/event_NNNNN.csv, 1 all of them to "
         "events/traces.pack (same texts, far faster; read by the viewer, report and export)"},
        {"start", "Start of the analysed range when read_whole_file is 0"},
        {"finish", "End of the analysed range when read_whole_file is 0 (0: to the end)"},
        {"use_data_filter", "1 low-pass filters the whole trace before detection"},
        {"use_event_filter", "1 low-pass filters each event before its levels are fitted"},
        {"event_cutoff", "Cutoff of the event filter; below half the sampling rate"},
        {"event_poles", "Order of the event filter's Bessel low-pass (1 to 10)"},
        {"recording_filter_hz",
         "-3 dB frequency of the recording's own Bessel low-pass (the amplifier's), which the "
         "fit of short events models (0: not known)"},
        {"recording_filter_poles", "Order of the recording's own Bessel low-pass (1 to 10)"},
        {"data_cutoff", "Cutoff of the data filter; below half the sampling rate"},
        {"data_poles", "Order of the data filter's Bessel low-pass (1 to 10)"},
        {"event_direction", "0 finds blockages (current toward zero), 1 enhancements"},
        {"baseline_min", "Lowest current counted as open-pore baseline"},
        {"baseline_max", "Highest current counted as open-pore baseline"},
        {"manual_baseline_override",
         "1 uses the manual baseline mean and stdev instead of fitting"},
        {"manual_baseline", "Baseline current when manual_baseline_override is 1"},
        {"manual_baseline_std", "Baseline RMS noise when manual_baseline_override is 1"},
        {"threshold",
         "An event starts where the current leaves the baseline by this many RMS noise"},
        {"hysteresis",
         "An event ends where the current is back within threshold - hysteresis RMS noise"},
        {"cusum_delta", "Smallest level change the CUSUM segmentation looks for, in RMS noise"},
        {"cusum_elasticity", "Evidence the CUSUM segmentation needs before it places a level edge"},
        {"cusum_minstep", "Adjacent levels closer than this are merged"},
        {"subevent_minpoints", "Shortest level inside an event"},
        {"intra_threshold", "Threshold of crossings inside an event (0: not counted)"},
        {"intra_hysteresis", "Hysteresis of crossings inside an event"},
        {"padding_wait", "Baseline kept on each side of an event; closer events merge into one"},
        {"stepfit_samples",
         "Events shorter than this get a single-step fit instead of CUSUM levels"},
        {"attempt_recovery", "1 refits the baseline locally where a block's fit fails"},
        {"event_minpoints", "Shorter events are rejected (type 2)"},
        {"event_maxpoints", "Longer events are rejected (type 3)"},
    }};
    for (const auto& [key, meaning] : meanings) {
        if (key == file_key) return meaning;
    }
    return {};
}

}  // namespace tessaline
