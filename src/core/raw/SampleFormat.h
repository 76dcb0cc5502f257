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

// IEEE 754 binary16 bits to float (subnormals, infinities and NaN kept).
float half_to_float(std::uint16_t bits);

}  // namespace tessaline
