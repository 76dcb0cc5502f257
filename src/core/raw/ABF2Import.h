#pragma once
// The "ABF File Decoder" dialog's model without the widgets: the current-channel guess and the
// binary layout its "Accept" writes into "Last Used".
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/Result.h"
#include "core/raw/ABF2Header.h"
#include "core/raw/DecoderSettings.h"

namespace tessaline {

// The guessed current channel: for the units "fA", "pA", "nA", "uA", "mA" in that order, the
// first channel with the unit replaces the guess, so a later unit wins. Absent when no channel
// carries a current unit (the dialog then asks for a manual scale and offset).
std::optional<std::size_t> guess_current_channel(const ABF2Header& header);

// Manual rescaling the dialog offers when there is no current channel.
struct ManualScaling {
    double scale = 1.0;
    double offset = 1.0;
};

// "Manual Scale" and "Manual Offset" entry texts at "Accept": both must hold numbers, else
// "All fields are required" (shown as "Input Error") and nothing is written.
Result<ManualScaling> parse_manual_scaling(std::string_view scale_text,
                                           std::string_view offset_text);

// The refusal ("Unsupported Filetype") of a file whose signature is not "ABF2": the older
// format's text for "ABF ", a plain "not an ABF file" for anything else.
std::string abf2_refusal_text(const ABF2Header& header);

// The layout of one channel: the header's format, data offset and rate, one record per sample
// time of all channels and exactly the data section's records, mask 2^(8 size) - 1 (never
// applied to ABF2 data), scale = the channel's scale factor x its unit factor, offset = the
// channel's offset x its unit factor (then the manual scale applied to both and the manual
// offset added); file type "abf2". channel must be below header.get_num_channels().
DecoderSettings abf2_layout(const ABF2Header& header, std::size_t channel,
                            const std::optional<ManualScaling>& manual = std::nullopt);

// The layout of the guessed current channel of an ABF2 file, as the import's "Accept" writes it
// without a choice made. Fails with the header's error, the refusal text of a file that is not
// ABF2, or when no channel carries a current unit.
Result<DecoderSettings> abf2_current_layout(const std::filesystem::path& path);

}  // namespace tessaline
