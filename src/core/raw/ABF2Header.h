#pragma once
// Just enough of an ABF2 header to describe its data block as an interleaved binary layout:
// channel names, units, scale factors and offsets, the value format, where the data section
// starts, how many samples it holds and the rate.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Result.h"
#include "core/raw/SampleFormat.h"

namespace tessaline {

class ABF2Header {
  public:
    // Reads the signature and, when it is "ABF2", the sections. A file too short for the offsets
    // read, indices outside the string list, a zero sampling interval or a data section that
    // runs past the end of the file (truncated) fail with a message; a file with another
    // signature succeeds with is_supported() false and nothing else read.
    static Result<ABF2Header> read(const std::filesystem::path& path);

    bool is_supported() const { return version_ == "ABF2"; }
    // "ABF " is the signature of the older format; anything else is not an ABF file at all.
    bool is_abf1() const { return version_ == "ABF "; }
    const std::string& get_abf_version() const { return version_; }
    const std::vector<std::string>& get_channels() const { return names_; }
    std::size_t get_num_channels() const { return names_.size(); }
    // Index must be below get_num_channels() (std::out_of_range otherwise).
    const std::string& get_channel_units(std::size_t index) const { return units_.at(index); }
    // Stored value x scale factor + offset is the value in the channel's unit. Integer data:
    // the gains and the converter's range over its resolution, and fInstrumentOffset -
    // fSignalOffset; float data are stored in the unit already (factor 1, offset 0).
    double get_scale_factor(std::size_t index) const { return scale_factors_.at(index); }
    double get_offset(std::size_t index) const { return offsets_.at(index); }
    // "<", type letter, size digit: "<i2", "<f4".
    std::string get_data_format() const { return format_.to_string(); }
    const SampleFormat& data_format() const { return format_; }
    std::uint64_t get_header_bytes() const { return header_bytes_; }
    // The first channel of that name.
    std::optional<std::size_t> get_channel_index_by_name(std::string_view name) const;
    double get_samplerate() const { return samplerate_; }
    // The data section's entry count over the channels: samples per channel. Bytes after the
    // data section (tags, synch array, stored waveforms) are not samples.
    std::uint64_t get_samples_per_channel() const { return samples_per_channel_; }
    double get_duration_s() const {
        return static_cast<double>(samples_per_channel_) / samplerate_;
    }
    // "fA" 0.001, "pA" 1, "nA" 1e3, "uA" 1e6, "mA" 1e9, anything else 1.
    static double get_recale_to_pA_factor(std::string_view unit);

    // The string list the name and unit indices point into (index 0 is the empty text).
    const std::vector<std::string>& strings() const { return strings_; }

  private:
    std::string version_;
    std::vector<std::string> strings_;
    std::vector<std::string> names_;
    std::vector<std::string> units_;
    std::vector<double> scale_factors_;
    std::vector<double> offsets_;
    SampleFormat format_;
    std::uint64_t header_bytes_ = 0;
    double samplerate_ = 0.0;
    std::uint64_t samples_per_channel_ = 0;
};

}  // namespace tessaline
