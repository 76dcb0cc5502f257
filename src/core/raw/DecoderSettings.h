#pragma once
// The decoder settings file ("configs/binary_decoder.ini"): named layouts of binary recordings.
// "Last Used" is the layout DataMap maps binary and ABF2 recordings with.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/IniFile.h"
#include "core/common/Result.h"
#include "core/raw/SampleFormat.h"

namespace tessaline {

inline constexpr std::string_view DEFAULT_DECODER_PATH = "configs/binary_decoder.ini";
inline constexpr std::string_view LAST_USED_SECTION = "Last Used";
inline constexpr std::string_view CUSTOM_SECTION = "Custom";

// One section of the file; field names are its keys.
struct DecoderSettings {
    std::string file_type;  // read and written only in "Last Used"
    std::int64_t header_bytes = 0;
    double samplerate = 0.0;  // Hz
    std::int64_t n_arrays = 1;
    std::int64_t array_index = 0;
    int data_size = 2;
    std::string data_type = "u";
    std::string data_order = "<";
    std::uint64_t bitmask = 65535;
    double scale = 1.0;
    double offset = 0.0;
    // Records to map after the header; 0: records run to the end of the file. An ABF2 data
    // section is followed by other sections, so its layout says where the samples end.
    std::int64_t n_records = 0;
};

// Parses a section; a missing key or a value that is not of its type is an error naming both.
// "n_records" is optional (absent: to the end of the file).
Result<DecoderSettings> decoder_settings_from_section(const IniFile& file,
                                                      std::string_view section);
// Reads the file and its "Last Used" section.
Result<DecoderSettings> read_last_used(const std::filesystem::path& path);

// Checks that the layout can describe a recording: value type known, header not negative, at
// least one value per record and an array index inside the record, a positive sampling rate, a
// record count that is not negative.
Status check_layout(const DecoderSettings& settings);
// The value format of a checked layout.
Result<SampleFormat> sample_format_of(const DecoderSettings& settings);

// True when a "file_type" names an ABF2 recording ("abf2", any case).
bool is_abf2_file_type(std::string_view file_type);
// The conversion of a checked layout for a recording of type text "binary" or "abf2": the mask
// applies to unsigned values of binary recordings only, and a layout whose "file_type" is
// "abf2" came from an ABF2 header, so it is never masked either.
BinaryScaling binary_scaling_of(const DecoderSettings& settings, std::string_view type);

// Replaces the section by the eleven keys in file order ("file_type", "header_bytes",
// "samplerate", "n_arrays", "array_index", "data_size", "data_type", "data_order", "bitmask",
// "scale", "offset"; "file_type" only in "Last Used"), then "n_records" when it is set, keeping
// the section's place; a new section goes last.
void put_decoder_section(IniFile& file, const std::string& section,
                         const DecoderSettings& settings);
// Rewrites "Last Used" of the file at path, keeping every other section; without a file, one is
// created holding "Last Used" alone.
Status save_last_used(const std::filesystem::path& path, const DecoderSettings& settings);

// Whole-text parse of an unsigned decimal integer up to 2^64 - 1 (bit masks).
std::optional<std::uint64_t> parse_uint64(std::string_view text);

}  // namespace tessaline
