#pragma once
// "Export Trace" and "Export PSD" of the Raw Data tab: what is drawn, as CSV. Every number in
// scientific notation with 18 digits after the point (enough to read back the same double),
// whatever the locale.
#include <filesystem>
#include <span>
#include <string>

#include "core/common/Result.h"

namespace tessaline {

// "time_s,current_pA", one row per sample; sample k of the window at start + (k + 1) / rate,
// as the trace draws it.
std::string trace_csv_text(double start_s, double samplerate_hz, std::span<const double> samples);
// "frequency_hz,psd_pA2_per_hz,rms_noise_pA", one row per frequency of the spectrum.
// The three spans must have the same length.
std::string psd_csv_text(std::span<const double> frequencies_hz, std::span<const double> density,
                         std::span<const double> rms_pA);

// Writes text to path through a temporary file renamed into place, so a failed write never
// leaves half a file under the chosen name.
Status write_export_file(const std::filesystem::path& path, const std::string& text);

}  // namespace tessaline
