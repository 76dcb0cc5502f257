/*
 * Turns raw sample bytes of several widths, kinds and byte orders into doubles scaled to pA.
 * make_sample_format validates a layout, and make_chimera_scaling with chimera_binary_scaling
 * reduces the Chimera formula to a mask, a scale and an offset. convert_binary_samples then picks
 * the value type from the layout and passes run-time flags down to templated loops, which load,
 * swap, mask and scale one value per record. Chimera samples take this same path with a fixed
 * layout. The loops check no bounds, so callers must supply a range inside the view and enough
 * room in the output.
 */
#include "core/raw/SampleFormat.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace tessaline {

namespace {

// Copies with memcpy because a value inside a record need not be aligned for T. The swap works on
// the unsigned type of the same width, so a sign bit moves with its byte: bytes 01 02 read on a
// little-endian host give 0x0201, swapped to 0x0102 = 258.
template <class T>
T load(const std::byte* p, bool swap) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    if (!swap) return value;
    if constexpr (sizeof(T) == 2) {
        return static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(value)));
    } else if constexpr (sizeof(T) == 4) {
        return static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(value)));
    } else {
        return static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(value)));
    }
}

// Integers: Swap and Mask are template parameters so each loop has no branch inside and the
// common little-endian 16-bit case vectorises.
template <class T, bool Swap, bool Mask, std::size_t Stride>
void convert_integer_loop(const std::byte* base, std::size_t stride, std::size_t count, T mask,
                          double scale, double offset, double* out) {
    // Stride 0 means the step is known only at run time; any other value replaces the argument
    // with a constant.
    const std::size_t step = Stride != 0 ? Stride : stride;
    for (std::size_t i = 0; i < count; ++i) {
        T value = load<T>(base + i * step, Swap);
        if constexpr (Mask) value = static_cast<T>(value & mask);
        // The mask acts on the integer before this conversion. A double holds integers exactly up
        // to 2^53, so larger 64-bit values are rounded here.
        out[i] = static_cast<double>(value) * scale + offset;
    }
}

// Values that follow one another without gaps (one value per record, every Chimera file) get a
// loop with a constant stride, which the compiler turns into vector code.
template <class T, bool Swap, bool Mask>
void convert_integers(const std::byte* base, std::size_t stride, std::size_t count, T mask,
                      double scale, double offset, double* out) {
    if (stride == sizeof(T)) {
        convert_integer_loop<T, Swap, Mask, sizeof(T)>(base, stride, count, mask, scale, offset,
                                                       out);
    } else {
        convert_integer_loop<T, Swap, Mask, 0>(base, stride, count, mask, scale, offset, out);
    }
}

// Chooses one of four loop instances from the two run-time flags, so that neither is tested per
// sample.
template <class T>
void convert_integers(const std::byte* base, std::size_t stride, std::size_t count, bool swap,
                      bool mask, std::uint64_t bitmask, double scale, double offset, double* out) {
    // Narrowing keeps the low bits of the mask, so the default of all ones becomes 0xFFFF for
    // 16-bit values and changes nothing.
    const T m = static_cast<T>(bitmask);
    if (swap) {
        if (mask)
            convert_integers<T, true, true>(base, stride, count, m, scale, offset, out);
        else
            convert_integers<T, true, false>(base, stride, count, m, scale, offset, out);
    } else {
        if (mask)
            convert_integers<T, false, true>(base, stride, count, m, scale, offset, out);
        else
            convert_integers<T, false, false>(base, stride, count, m, scale, offset, out);
    }
}

// Loads the value as an integer so that the byte swap happens on the bit pattern, before it is
// read as a floating-point number. Float goes unused for 2-byte values, which half_to_float widens
// instead.
template <class Bits, class Float>
void convert_floats(const std::byte* base, std::size_t stride, std::size_t count, bool swap,
                    double scale, double offset, double* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const Bits bits = load<Bits>(base + i * stride, swap);
        double value;
        if constexpr (sizeof(Bits) == 2) {
            value = half_to_float(bits);
        } else {
            value = std::bit_cast<Float>(bits);
        }
        out[i] = value * scale + offset;
    }
}

}  // namespace

std::string SampleFormat::type_text() const {
    switch (kind) {
        case ValueKind::Float:
            return "f";
        case ValueKind::Signed:
            return "i";
        case ValueKind::Unsigned:
            break;
    }
    // Unsigned leaves the switch to return here, which also gives every path out of the function a
    // value.
    return "u";
}

std::string SampleFormat::to_string() const {
    std::string text = order_text();
    text += type_text();
    // Adding to '0' yields a single digit, which suffices for the sizes 2, 4 and 8 that
    // make_sample_format accepts.
    text.push_back(static_cast<char>('0' + size));
    return text;
}

Result<SampleFormat> make_sample_format(std::string_view order, std::string_view type, int size) {
    SampleFormat format;
    if (order == "<") {
        format.order = ByteOrder::Little;
    } else if (order == ">") {
        format.order = ByteOrder::Big;
    } else {
        return Result<SampleFormat>::failure("data_order must be \"<\" or \">\", not \"" +
                                             std::string(order) + "\"");
    }
    if (type == "f") {
        format.kind = ValueKind::Float;
    } else if (type == "u") {
        format.kind = ValueKind::Unsigned;
    } else if (type == "i") {
        format.kind = ValueKind::Signed;
    } else {
        return Result<SampleFormat>::failure("data_type must be \"f\", \"u\" or \"i\", not \"" +
                                             std::string(type) + "\"");
    }
    // convert_binary_samples treats every size other than 2 and 4 as 8 bytes, so another size must
    // not get through here.
    if (size != 2 && size != 4 && size != 8) {
        return Result<SampleFormat>::failure("data_size must be 2, 4 or 8 bytes, not " +
                                             std::to_string(size));
    }
    format.size = size;
    return format;
}

// The bit count is tested as a negated range so that NaN fails too, and before it is cast to int
// and used as a shift count.
Result<ChimeraScaling> make_chimera_scaling(double tia_gain, double pre_adc_gain, double pa_offset,
                                            double adc_vref, double adc_bits) {
    ChimeraScaling s;
    s.tia_gain = tia_gain;
    s.pre_adc_gain = pre_adc_gain;
    s.pa_offset = pa_offset;
    s.adc_vref = adc_vref;
    s.adc_bits = adc_bits;
    // 16 - ADCBITS low bits are cleared; a resolution outside 0..16 bits has no such mask.
    if (!(adc_bits >= 0.0 && adc_bits <= 16.0) || adc_bits != std::floor(adc_bits)) {
        return Result<ChimeraScaling>::failure(
            "\"SETUP_ADCBITS\" must be a whole number of 0 to 16 bits, not " +
            std::to_string(adc_bits));
    }
    // The product is tested rather than the factors, because it is the divisor later on: two tiny
    // gains can underflow to 0 and two huge ones overflow to infinity. NaN passes the comparison
    // with 0 and is caught by isfinite.
    const double gain = tia_gain * pre_adc_gain;
    if (!(gain != 0.0) || !std::isfinite(gain)) {
        return Result<ChimeraScaling>::failure(
            "\"SETUP_TIAgain\" x \"SETUP_preADCgain\" must be a finite gain other than 0");
    }
    const int cleared = 16 - static_cast<int>(adc_bits);
    // For 14 bits, cleared is 2 and the mask is 65535 - 3 = 0xFFFC. For 16 bits nothing is cleared
    // and the mask is 0xFFFF; for 0 bits it is 0.
    s.mask = static_cast<std::uint16_t>(65535 - ((1 << cleared) - 1));
    return s;
}

// Divides by the gain without checking it, relying on make_chimera_scaling having refused 0. With
// VREF 1, a total gain of 1e8 and no pA offset, scale is about 0.305 and offset is -10000, so raw
// 0 gives -10000 pA and raw 32768 gives 0 pA.
BinaryScaling chimera_binary_scaling(const ChimeraScaling& s) {
    const double gain = s.tia_gain * s.pre_adc_gain;
    BinaryScaling out;
    out.apply_mask = true;
    out.bitmask = s.mask;
    out.scale = 2.0 * s.adc_vref * 1e12 / (65536.0 * gain);
    out.offset = (s.pa_offset - s.adc_vref / gain) * 1e12;
    return out;
}

void convert_chimera_samples(const std::byte* data, std::size_t count,
                             const ChimeraScaling& scaling, double* out) {
    // A stride of 2 equals the sample size, so this takes the constant-stride loop.
    const FieldView view{data, 2, count};
    convert_binary_samples(view, CHIMERA_SAMPLE_FORMAT, chimera_binary_scaling(scaling), 0, count,
                           out);
}

float half_to_float(std::uint16_t bits) {
    // Moves the sign from bit 15 to bit 31, where float keeps it.
    const std::uint32_t sign = (bits & 0x8000U) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1FU;
    const std::uint32_t mantissa = bits & 0x3FFU;
    if (exponent == 0) {
        // Zero or subnormal: mantissa x 2^-24, exact in float.
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        // Negating the magnitude, rather than returning 0 early, preserves negative zero.
        return sign != 0 ? -magnitude : magnitude;
    }
    std::uint32_t out;
    if (exponent == 0x1F) {
        out = sign | 0x7F800000U | (mantissa << 13);  // infinity or NaN (payload kept)
    } else {
        // The 10 mantissa bits move to the top of float's 23, hence the shift by 13. For 0x3C00
        // the exponent is 15, becomes 127, and the result is 1.0.
        out = sign | ((exponent + 112U) << 23) | (mantissa << 13);  // rebias 15 -> 127
    }
    return std::bit_cast<float>(out);
}

void convert_binary_samples(const FieldView& view, const SampleFormat& format,
                            const BinaryScaling& scaling, std::size_t first, std::size_t count,
                            double* out) {
    // Returns before any pointer arithmetic, so an empty view with a null base is fine.
    if (count == 0) return;
    // first shifts only the input; results start at out[0] whatever its value.
    const std::byte* base = view.base + first * view.stride;
    const std::size_t stride = view.stride;
    // True when the data's order differs from the host's: on a little-endian host "<" gives false
    // and ">" gives true.
    const bool swap = (format.order == ByteOrder::Big) != (std::endian::native == std::endian::big);
    const double scale = scaling.scale;
    const double offset = scaling.offset;
    switch (format.kind) {
        case ValueKind::Unsigned: {
            const bool mask = scaling.apply_mask;
            const std::uint64_t m = scaling.bitmask;
            if (format.size == 2) {
                convert_integers<std::uint16_t>(base, stride, count, swap, mask, m, scale, offset,
                                                out);
            } else if (format.size == 4) {
                convert_integers<std::uint32_t>(base, stride, count, swap, mask, m, scale, offset,
                                                out);
            } else {
                convert_integers<std::uint64_t>(base, stride, count, swap, mask, m, scale, offset,
                                                out);
            }
            break;
        }
        case ValueKind::Signed:
            // The mask is for unsigned data only.
            if (format.size == 2) {
                convert_integers<std::int16_t>(base, stride, count, swap, false, 0, scale, offset,
                                               out);
            } else if (format.size == 4) {
                convert_integers<std::int32_t>(base, stride, count, swap, false, 0, scale, offset,
                                               out);
            } else {
                convert_integers<std::int64_t>(base, stride, count, swap, false, 0, scale, offset,
                                               out);
            }
            break;
        // Floats ignore apply_mask and bitmask, but scale and offset still apply.
        case ValueKind::Float:
            if (format.size == 2) {
                convert_floats<std::uint16_t, float>(base, stride, count, swap, scale, offset, out);
            } else if (format.size == 4) {
                convert_floats<std::uint32_t, float>(base, stride, count, swap, scale, offset, out);
            } else {
                convert_floats<std::uint64_t, double>(base, stride, count, swap, scale, offset,
                                                      out);
            }
            break;
    }
}

}  // namespace tessaline
