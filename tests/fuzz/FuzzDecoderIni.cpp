// The binary decoder presets file (binary_decoder.ini) as the dialog and the detection setup
// read it: the sampling rate of its "Last Used" section, the preset list, and every section
// through the dialog's form and back.
#include "FuzzSupport.h"
#include "core/detection/RecordingRate.h"
#include "core/raw/DecoderForm.h"
#include "core/raw/DecoderSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaline;
    const auto path = fuzz::write_scratch_file(data, size, "-binary_decoder.ini");
    if (const auto rate = decoder_sampling_rate(path); rate && !(*rate > 0.0)) __builtin_trap();
    const auto file = IniFile::from_file(path);
    if (!file) return 0;
    for (const std::string& preset : decoder_preset_names(*file)) {
        (void)file_type_for_preset(*file, preset);
        const auto settings = decoder_settings_from_section(*file, preset);
        if (!settings) continue;
        (void)accept_decoder_form(decoder_form_from_settings(*settings));
    }
    return 0;
}
