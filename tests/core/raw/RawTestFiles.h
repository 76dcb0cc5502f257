#pragma once
// Small fixtures written by the tests: temporary folders, raw sample files, MAT-files and
// hand-built ABF2 headers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace tessaline::test {

using TempDir = tessaline::test::TempDir;  // shared with every layer

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void write_u16_le(const std::filesystem::path& path, const std::vector<std::uint16_t>& samples);

// Appends value's bytes in the given order (true = big-endian).
template <class T>
void append_value(std::vector<std::uint8_t>& out, T value, bool big_endian = false) {
    std::uint8_t bytes[sizeof(T)];
    __builtin_memcpy(bytes, &value, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(bytes[big_endian ? sizeof(T) - 1 - i : i]);
    }
}

// A level-5 MAT-file of real double scalars, in the given order.
void write_mat(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, double>>& scalars);

// Chimera acquisition settings written as MAT variables.
struct ChimeraFixture {
    double samplerate = 4166666.67;
    double tia_gain = 100e6;
    double pre_adc_gain = 9.952;
    double pa_offset = 0.0;
    double adc_vref = 2.5;
    double adc_bits = 14;
};
// Writes name.log (samples) and name.mat (settings) in dir; returns the .log path.
std::filesystem::path write_chimera_pair(const std::filesystem::path& dir, const std::string& name,
                                         const std::vector<std::uint16_t>& samples,
                                         const ChimeraFixture& settings);
// The conversion written out step by step, as the oracle of the tests.
double chimera_expected_pA(std::uint16_t raw, const ChimeraFixture& s);

// One ADC channel of a hand-built ABF2 header.
struct Abf2Channel {
    std::string name;
    std::string units;  // bytes as stored (a "\xB5" micro sign is allowed)
    float instrument_scale = 0.01f;
    float signal_gain = 1.0f;
    float programmable_gain = 1.0f;
    float telegraph_gain = 1.0f;
    float instrument_offset = 0.0f;
    float signal_offset = 0.0f;
    std::int16_t telegraph_enable = 0;
};

struct Abf2Fixture {
    std::string signature = "ABF2";
    std::vector<Abf2Channel> channels;
    float sequence_interval_us = 4.0f;  // 250 kHz
    float adc_range = 10.0f;
    std::int32_t adc_resolution = 32768;
    std::uint16_t data_format = 0;  // 0 = integers
    std::uint32_t data_entry_bytes = 2;
    std::vector<std::uint8_t> data;  // data block bytes
    // Other sections after the data (tags, synch array): bytes that are not samples.
    std::vector<std::uint8_t> trailing;
    // The data section's entry count; absent: the values data holds.
    std::optional<std::int32_t> data_entry_count;
};

inline constexpr std::uint32_t ABF2_DATA_BLOCK = 4;  // data start: 4 x 512 bytes
std::vector<std::uint8_t> build_abf2(const Abf2Fixture& fixture);

}  // namespace tessaline::test
