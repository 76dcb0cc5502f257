#pragma once
// Value layouts of raw recordings and the conversion of raw values to picoamperes. These free
// functions work on any mapped bytes, so readers other than DataMap (the detection library)
// convert sample ranges without the cache.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/Result.h"

namespace tessaline {

enum class ByteOrder { Little, Big };
enum class ValueKind { Float, Unsigned, Signed };

// One value of a record: "data_order" ("<"/">"), "data_type" ("f"/"u"/"i"), "data_size" (2, 4
// or 8 bytes; floats of 2 bytes are IEEE half precision).
struct SampleFormat {
    ByteOrder order = ByteOrder::Little;
    ValueKind kind = ValueKind::Unsigned;
    int size = 2;

    // "<u2"-style text: order, type letter, size digit.
    std::string to_string() const;
    std::string order_text() const { return order == ByteOrder::Little ? "<" : ">"; }
    std::string type_text() const;
};

Result<SampleFormat> make_sample_format(std::string_view order, std::string_view type, int size);

// One field of every record: record r's value starts at base + r * stride.
struct FieldView {
    const std::byte* base = nullptr;
    std::size_t stride = 0;  // bytes per record
    std::size_t count = 0;   // records
};

// Raw value -> pA: optional AND with bitmask (unsigned integers only), then * scale + offset.
struct BinaryScaling {
    bool apply_mask = false;
    std::uint64_t bitmask = ~std::uint64_t{0};
    double scale = 1.0;
    double offset = 0.0;
};

// Converts records [first, first + count) of view into out[0 .. count). The caller keeps the
// range inside view.count.
void convert_binary_samples(const FieldView& view, const SampleFormat& format,
                            const BinaryScaling& scaling, std::size_t first, std::size_t count,
                            double* out);

// The variables of a Chimera recording's conversion, as doubles.
struct ChimeraScaling {
    double adc_vref = 0.0;
    double adc_bits = 16.0;
    double tia_gain = 1.0;
    double pre_adc_gain = 1.0;
    double pa_offset = 0.0;
    std::uint16_t mask = 0xFFFF;  // the low 16 - ADCBITS bits cleared
};

// Checks ADCBITS (a whole number of 0 to 16 bits) and a gain product that is finite and not 0,
// and derives the mask.
Result<ChimeraScaling> make_chimera_scaling(double tia_gain, double pre_adc_gain, double pa_offset,
                                            double adc_vref, double adc_bits);

// The Chimera conversion r' = r AND mask; v = VREF - 2 VREF r' / 65536;
// i = -v / (TIAgain preADCgain) + pAoffset; pA = i x 1e12, rearranged as one scale and offset
// (x = a r' + c, a = 2 VREF 1e12 / (65536 G), c = (pAoffset - VREF / G) 1e12) so every reader
// of Chimera samples converts them with convert_binary_samples, bit for bit alike.
BinaryScaling chimera_binary_scaling(const ChimeraScaling& scaling);
inline constexpr SampleFormat CHIMERA_SAMPLE_FORMAT{ByteOrder::Little, ValueKind::Unsigned, 2};

// Raw unsigned 16-bit little-endian samples at data[0 .. count) to pA, as above.
void convert_chimera_samples(const std::byte* data, std::size_t count,
                             const ChimeraScaling& scaling, double* out);

// IEEE 754 binary16 bits to float (subnormals, infinities and NaN kept).
float half_to_float(std::uint16_t bits);

}  // namespace tessaline
