// The Chimera settings reader on any MAT-file bytes: settings or an error; settings give a
// rate and a conversion or an error.
#include "FuzzSupport.h"
#include "core/raw/ChimeraSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaline;
    const auto settings = ChimeraSettings::read(fuzz::write_scratch_file(data, size, ".mat"));
    if (!settings) return 0;
    (void)settings->samplerate();
    (void)settings->scaling();
    return 0;
}
