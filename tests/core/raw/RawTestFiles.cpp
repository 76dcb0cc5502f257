#include "core/raw/RawTestFiles.h"

#include <matio.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace tessaline::test {

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // The stream state covers a failed open as well as a failed write, so one check after both is
    // enough.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// append_value copies the host's byte order by default, so the file is little-endian on a
// little-endian host.
void write_u16_le(const std::filesystem::path& path, const std::vector<std::uint16_t>& samples) {
    std::vector<std::uint8_t> bytes;
    for (auto s : samples) append_value(bytes, s);
    write_bytes(path, bytes);
}

void write_mat(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, double>>& scalars) {
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
    if (mat == nullptr) throw std::runtime_error("cannot create " + path.string());
    for (const auto& [name, value] : scalars) {
        std::size_t dims[2] = {1, 1};
        double v = value;
        // A scalar is stored as a 1 x 1 matrix. With option 0 matio copies the value, so v may go
        // out of scope, and the variable is freed once it has been written.
        matvar_t* var = Mat_VarCreate(name.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &v, 0);
        Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE);
        Mat_VarFree(var);
    }
    Mat_Close(mat);
}

// Both files share the base name and differ only in extension. The mV offset is a fixed -1.5 that
// chimera_expected_pA doesn't use, so it must have no effect on the current.
std::filesystem::path write_chimera_pair(const std::filesystem::path& dir, const std::string& name,
                                         const std::vector<std::uint16_t>& samples,
                                         const ChimeraFixture& s) {
    const auto log = dir / (name + ".log");
    write_u16_le(log, samples);
    write_mat(dir / (name + ".mat"), {{"ADCSAMPLERATE", s.samplerate},
                                      {"SETUP_TIAgain", s.tia_gain},
                                      {"SETUP_preADCgain", s.pre_adc_gain},
                                      {"SETUP_pAoffset", s.pa_offset},
                                      {"SETUP_mVoffset", -1.5},
                                      {"SETUP_ADCVREF", s.adc_vref},
                                      {"SETUP_ADCBITS", s.adc_bits}});
    return log;
}

// With 14 bits the two lowest bits are cleared. Raw 32768 then gives 2.5 - 5 x 0.5 = 0 V, so only
// the offset remains; raw 0 gives 2.5 V and, with the default gains, about -2512 pA. The offset is
// added before the factor 1e12, so it is in amperes. adc_bits must not exceed 16, or the shift
// count turns negative.
double chimera_expected_pA(std::uint16_t raw, const ChimeraFixture& s) {
    const int cleared_bits = 16 - static_cast<int>(s.adc_bits);
    const unsigned mask = 65535U - ((1U << cleared_bits) - 1U);
    const double r = static_cast<double>(raw & mask);
    const double v = s.adc_vref - 2.0 * s.adc_vref * r / 65536.0;
    const double i = -v / (s.tia_gain * s.pre_adc_gain) + s.pa_offset;
    return i * 1e12;
}

namespace {

// Overwrites bytes in place and grows the file with zeros when the range ends past it, so fields
// can be written in any order.
void put_bytes(std::vector<std::uint8_t>& file, std::size_t at,
               const std::vector<std::uint8_t>& bytes) {
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

template <class T>
void put(std::vector<std::uint8_t>& file, std::size_t at, T value) {
    std::vector<std::uint8_t> bytes;
    append_value(bytes, value);
    put_bytes(file, at, bytes);
}

// A section record is three 32-bit values in a row: the first 512-byte block, the bytes per entry
// and the number of entries.
void put_record(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t block,
                std::uint32_t entry_bytes, std::int32_t count) {
    put(file, at, block);
    put(file, at + 4, entry_bytes);
    put(file, at + 8, count);
}

}  // namespace

std::vector<std::uint8_t> build_abf2(const Abf2Fixture& f) {
    constexpr std::uint32_t PROTOCOL_BLOCK = 1, ADC_BLOCK = 2, STRINGS_BLOCK = 3;
    constexpr std::uint32_t ADC_ENTRY = 128;
    std::vector<std::uint8_t> file(ABF2_DATA_BLOCK * 512, 0);
    put_bytes(file, 0, std::vector<std::uint8_t>(f.signature.begin(), f.signature.end()));
    put(file, 30, f.data_format);

    // Strings: some leading bytes, the "\0\0" marker, then "Clampex" and each channel's name
    // and units: name of channel i at index 2 + 2i, units at 3 + 2i.
    std::string strings = std::string("CLAMPEX_STRINGS", 15) + std::string("\0\0", 2) + "Clampex";
    for (const auto& ch : f.channels)
        strings += std::string(1, '\0') + ch.name + std::string(1, '\0') + ch.units;
    put_record(file, 76, PROTOCOL_BLOCK, 512, 1);
    put_record(file, 92, ADC_BLOCK, ADC_ENTRY, static_cast<std::int32_t>(f.channels.size()));
    put_record(file, 220, STRINGS_BLOCK, static_cast<std::uint32_t>(strings.size()), 1);
    put_record(
        file, 236, ABF2_DATA_BLOCK, f.data_entry_bytes,
        f.data_entry_count.value_or(static_cast<std::int32_t>(f.data.size() / f.data_entry_bytes)));

    const std::size_t protocol = PROTOCOL_BLOCK * 512;
    put(file, protocol + 2, f.sequence_interval_us);
    put(file, protocol + 110, f.adc_range);
    put(file, protocol + 118, f.adc_resolution);

    for (std::size_t i = 0; i < f.channels.size(); ++i) {
        const auto& ch = f.channels[i];
        const std::size_t at = ADC_BLOCK * 512 + i * ADC_ENTRY;
        put(file, at + 2, ch.telegraph_enable);
        put(file, at + 6, ch.telegraph_gain);
        put(file, at + 28, ch.programmable_gain);
        put(file, at + 40, ch.instrument_scale);
        put(file, at + 44, ch.instrument_offset);
        put(file, at + 48, ch.signal_gain);
        put(file, at + 52, ch.signal_offset);
        put(file, at + 74, static_cast<std::int32_t>(2 + 2 * i));
        put(file, at + 78, static_cast<std::int32_t>(3 + 2 * i));
    }
    put_bytes(file, STRINGS_BLOCK * 512, std::vector<std::uint8_t>(strings.begin(), strings.end()));
    file.resize(ABF2_DATA_BLOCK * 512, 0);
    file.insert(file.end(), f.data.begin(), f.data.end());
    file.insert(file.end(), f.trailing.begin(), f.trailing.end());
    return file;
}

}  // namespace tessaline::test
