// The decoder settings: every section of any INI text parses to a layout or an error, and a
// layout that passes its check has a value format.
#include "FuzzSupport.h"
#include "core/raw/DecoderSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaline;
    const auto file = IniFile::from_string(fuzz::as_text(data, size));
    if (!file) return 0;
    for (const std::string& section : file->sections()) {
        const auto layout = decoder_settings_from_section(*file, section);
        if (!layout || !check_layout(*layout)) continue;
        if (!sample_format_of(*layout)) __builtin_trap();
    }
    return 0;
}
