// The settings INI flavour (configs/*.ini): a file or an error; a file writes back and reads
// again.
#include "FuzzSupport.h"
#include "core/common/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto file = tessaline::IniFile::from_string(tessaline::fuzz::as_text(data, size));
    if (!file) return 0;
    if (!tessaline::IniFile::from_string(file->to_string())) __builtin_trap();
    return 0;
}
