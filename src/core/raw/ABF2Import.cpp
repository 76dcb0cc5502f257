#include "core/raw/ABF2Import.h"

#include <limits>
#include <string>
#include <string_view>

#include "core/common/NumberFormat.h"
#include "core/raw/RawMessages.h"

namespace tessaline {

std::optional<std::size_t> guess_current_channel(const ABF2Header& header) {
    std::optional<std::size_t> guess;
    for (std::string_view unit : {"fA", "pA", "nA", "uA", "mA"}) {
        for (std::size_t i = 0; i < header.get_num_channels(); ++i) {
            if (header.get_channel_units(i) == unit) {
                guess = i;
                // Leaves only the inner loop, so later units can still replace the guess: units
                // "pA", "mV", "nA", "pA" give channel 0 first and end with 2.
                break;
            }
        }
    }
    return guess;
}

Result<ManualScaling> parse_manual_scaling(std::string_view scale_text,
                                           std::string_view offset_text) {
    const auto scale = parse_double(scale_text);
    const auto offset = parse_double(offset_text);
    // Tests whether a number was parsed, not its value, so "0" is accepted in either field.
    if (!scale || !offset) {
        return Result<ManualScaling>::failure(std::string(raw_messages::ALL_FIELDS_REQUIRED_TEXT));
    }
    return ManualScaling{*scale, *offset};
}

std::string abf2_refusal_text(const ABF2Header& header) {
    if (header.is_abf1()) return std::string(raw_messages::UNSUPPORTED_FILETYPE_TEXT);
    return std::string(raw_messages::NOT_ABF_TEXT);
}

DecoderSettings abf2_layout(const ABF2Header& header, std::size_t channel,
                            const std::optional<ManualScaling>& manual) {
    const SampleFormat& format = header.data_format();
    DecoderSettings s;
    s.file_type = "abf2";
    s.header_bytes = static_cast<std::int64_t>(header.get_header_bytes());
    s.samplerate = header.get_samplerate();
    s.n_arrays = static_cast<std::int64_t>(header.get_num_channels());
    s.array_index = static_cast<std::int64_t>(channel);
    s.data_size = format.size;
    s.data_type = format.type_text();
    s.data_order = format.order_text();
    s.bitmask = format.size >= 8 ? std::numeric_limits<std::uint64_t>::max()
                                 : (std::uint64_t{1} << (8 * format.size)) - 1;
    const double unit = ABF2Header::get_recale_to_pA_factor(header.get_channel_units(channel));
    s.scale = header.get_scale_factor(channel) * unit;
    s.offset = header.get_offset(channel) * unit;
    if (manual) {
        // The manual scale applies to the value in the channel's unit, offset included.
        s.scale *= manual->scale;
        s.offset = s.offset * manual->scale + manual->offset;
    }
    s.n_records = static_cast<std::int64_t>(header.get_samples_per_channel());
    return s;
}

Result<DecoderSettings> abf2_current_layout(const std::filesystem::path& path) {
    using R = Result<DecoderSettings>;
    auto header = ABF2Header::read(path);
    if (!header) return R::failure(header.error());
    if (!header->is_supported()) return R::failure(abf2_refusal_text(*header));
    const auto channel = guess_current_channel(*header);
    if (!channel) return R::failure("the ABF2 file has no channel in a current unit");
    return abf2_layout(*header, *channel);
}

}  // namespace tessaline
