#pragma once
// The sampling rate of a recording as the app takes it: a Chimera set's "ADCSAMPLERATE"
// (rounded down) from the .settings text beside the first .log, else its .mat file; a binary or
// ABF2 set's "samplerate" of the decoder settings' "Last Used".
#include <filesystem>
#include <optional>

#include "core/common/Result.h"

namespace tessaline {

Result<double> chimera_sampling_rate(const std::filesystem::path& log_path);
Result<double> decoder_sampling_rate(const std::filesystem::path& decoder_ini);

}  // namespace tessaline
