// The detection library's config parser and its decoder layout reader: settings or a
// RunError, never anything else.
#include "FuzzSupport.h"
#include "cusum/LibraryConfig.h"
#include "cusum/RawFileSource.h"
#include "cusum/RunError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaline;
    try {
        (void)cusum::parse_library_config(fuzz::as_text(data, size));
    } catch (const cusum::RunError&) {
    }
    try {
        (void)cusum::read_decoder_layout(fuzz::write_scratch_file(data, size, ".ini"));
    } catch (const cusum::RunError&) {
    }
    return 0;
}
