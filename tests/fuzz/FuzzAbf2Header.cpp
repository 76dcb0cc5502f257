// The ABF2 header reader on any file: a header or an error, in bounded time and memory.
#include "FuzzSupport.h"
#include "core/raw/ABF2Header.h"
#include "core/raw/ABF2Import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaline;
    const auto header = ABF2Header::read(fuzz::write_scratch_file(data, size, ".abf"));
    if (!header || !header->is_supported()) return 0;
    for (std::size_t i = 0; i < header->get_num_channels(); ++i) {
        (void)header->get_channel_units(i);
        (void)header->get_offset(i);
        (void)abf2_layout(*header, i);
    }
    (void)header->get_duration_s();
    return 0;
}
