#pragma once
// The "Binary File Decoder" dialog's model without the widgets: the texts and choices the
// dialog shows, their translation at "Accept", and the helpers its fields call.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Result.h"
#include "core/raw/DecoderSettings.h"

namespace tessaline {

// Field texts and drop-down choices as the dialog holds them.
struct DecoderForm {
    std::string file_type;
    std::string header_bytes;
    std::string samplerate;  // shown as a whole number, saved as the double the text holds
    std::string n_arrays;
    std::int64_t array_index = 0;
    std::string data_size;   // "64-bit", "32-bit", "16-bit"
    std::string data_type;   // "Floats", "Unsigned Integers", "Signed Integers"
    std::string data_order;  // "Little Endian", "Big Endian"
    std::string bitmask;
    std::string scale;
    std::string offset;
};

inline constexpr std::string_view DATA_SIZE_CHOICES[] = {"64-bit", "32-bit", "16-bit"};
inline constexpr std::string_view DATA_TYPE_CHOICES[] = {"Floats", "Unsigned Integers",
                                                         "Signed Integers"};
inline constexpr std::string_view BYTE_ORDER_CHOICES[] = {"Little Endian", "Big Endian"};

// A section's values as the dialog shows them (sampling rate by its whole-number part).
DecoderForm decoder_form_from_settings(const DecoderSettings& settings);

// "Accept": translates the choices and checks the number fields. An empty or non-numeric
// integer or double field fails with "All fields are required" (shown as "Input Error").
Result<DecoderSettings> accept_decoder_form(const DecoderForm& form);

// The preset list: every section name in file order.
std::vector<std::string> decoder_preset_names(const IniFile& file);
// The file type a chosen preset gives: "file_type" of "Last Used" for "Last Used", else the
// preset's own name ("Custom" included).
std::string file_type_for_preset(const IniFile& file, std::string_view preset);

// "16-bit" -> "65535", "32-bit" -> "4294967295", "64-bit" -> "18446744073709551615".
std::string bitmask_for_size_label(std::string_view data_size_label);
// 0 .. n - 1 for the number n in the text, or 0 alone when it holds no positive number.
std::vector<std::int64_t> array_index_choices(std::string_view n_arrays_text);
// Whether the bit mask field is enabled for a data type choice.
bool bitmask_enabled(std::string_view data_type_label);

// Entry checks: digits = "" or only 0-9; decimal = "" or a text that reads as a double.
bool is_digits_entry(std::string_view text);
bool is_decimal_entry(std::string_view text);

}  // namespace tessaline
