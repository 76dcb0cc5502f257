#pragma once
// The sampling rate of a recording as the app takes it: a Chimera set's "ADCSAMPLERATE"
// (rounded down) from the .mat file beside the first .log (the run's settings come from it too),
// else its .settings text; a binary or
// ABF2 set's "samplerate" of the decoder settings' "Last Used".
#include <filesystem>
#include <optional>

#include "core/common/Result.h"

namespace tessaline {

Result<double> chimera_sampling_rate(const std::filesystem::path& log_path);
Result<double> decoder_sampling_rate(const std::filesystem::path& decoder_ini);

}  // namespace tessaline
