#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/raw/RawTestFiles.h"
#include "core/raw/SampleFormat.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

using test::append_value;

// Converts one field from every whole record of the buffer; bytes left over after the last full
// stride are ignored. The count doesn't shrink with field_offset, so the offset plus the value
// size must stay within one stride, or the last record would be read past the end.
std::vector<double> convert_all(const std::vector<std::uint8_t>& bytes, const SampleFormat& format,
                                const BinaryScaling& scaling, std::size_t stride,
                                std::size_t field_offset = 0) {
    FieldView view{reinterpret_cast<const std::byte*>(bytes.data()) + field_offset, stride,
                   bytes.size() / stride};
    std::vector<double> out(view.count);
    convert_binary_samples(view, format, scaling, 0, view.count, out.data());
    return out;
}

TEST(SampleFormat, ParsesLayoutTextsAndRefusesOthers) {
    auto f = make_sample_format(">", "f", 2);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->to_string(), ">f2");
    EXPECT_TRUE(test::fails_with(make_sample_format("=", "u", 2),
                                 "data_order must be \"<\" or \">\", not \"=\""));
    EXPECT_FALSE(make_sample_format("<", "c", 2).ok());
    EXPECT_FALSE(make_sample_format("<", "u", 3).ok());
    EXPECT_TRUE(test::fails_with(make_sample_format("<", "u", 1),
                                 "data_size must be 2, 4 or 8 bytes, not 1"));
}

TEST(SampleFormat, HalfFloatsCoverNormalsSubnormalsAndSpecials) {
    struct Case {
        std::uint16_t bits;
        float value;
    };
    // The table covers the edges of the format: 0x7BFF is the largest finite value, 0x0400 the
    // smallest normal one (2^-14) and 0x0001 the smallest subnormal (2^-24). For 0x3555 the
    // exponent field is 13 and the fraction 341, giving 2^-2 x (1 + 341 / 1024) = 0.333251953125.
    const Case cases[] = {
        {0x3C00, 1.0f},
        {0xC000, -2.0f},
        {0x7BFF, 65504.0f},
        {0x0001, 5.960464477539063e-08f},
        {0x0400, 6.103515625e-05f},
        {0x3555, 0.333251953125f},
        {0x8000, -0.0f},
        {0x7C00, std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(half_to_float(c.bits), c.value) << std::hex << c.bits;
    }
    // Minus zero compares equal to zero, so the loop above can't see a lost sign. NaN is unequal
    // even to itself, so it needs its own check as well.
    EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
    EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
}

// Every value type in both byte orders converts to the same numbers.
TEST(SampleFormat, EveryTypeAndByteOrderConverts) {
    // Mask off, scale 0.5 and offset -1: a raw 65535 has to come out as 32766.5. An offset that
    // isn't zero also shows whether scaling comes before it.
    const BinaryScaling scaling{false, 0, 0.5, -1.0};
    for (bool big : {false, true}) {
        const ByteOrder order = big ? ByteOrder::Big : ByteOrder::Little;
        struct Case {
            SampleFormat format;
            std::vector<std::uint8_t> bytes;
            std::vector<double> raw;
        };
        std::vector<Case> cases;
        {
            Case c{{order, ValueKind::Unsigned, 2}, {}, {0, 1, 65535}};
            for (double v : c.raw) append_value(c.bytes, static_cast<std::uint16_t>(v), big);
            cases.push_back(c);
        }
        {
            Case c{{order, ValueKind::Unsigned, 4}, {}, {0, 70000, 4294967295.0}};
            for (double v : c.raw) append_value(c.bytes, static_cast<std::uint32_t>(v), big);
            cases.push_back(c);
        }
        {
            Case c{{order, ValueKind::Unsigned, 8}, {}, {0, 1e15, 18446744073709551615.0}};
            for (double v : c.raw) {
                // The largest 64-bit value has no exact double; the literal rounds to 2^64, and
                // casting that back to an integer would be out of range and undefined. The bits
                // are therefore written directly, and the conversion to double rounds them to the
                // same 2^64.
                append_value(c.bytes, v > 1e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(v),
                             big);
            }
            cases.push_back(c);
        }
        {
            Case c{{order, ValueKind::Signed, 2}, {}, {-32768, -1, 32767}};
            for (double v : c.raw) append_value(c.bytes, static_cast<std::int16_t>(v), big);
            cases.push_back(c);
        }
        {
            Case c{{order, ValueKind::Signed, 4}, {}, {-2147483648.0, -7, 2147483647.0}};
            for (double v : c.raw) append_value(c.bytes, static_cast<std::int32_t>(v), big);
            cases.push_back(c);
        }
        {
            Case c{{order, ValueKind::Signed, 8}, {}, {-1e15, -3, 1e15}};
            for (double v : c.raw) append_value(c.bytes, static_cast<std::int64_t>(v), big);
            cases.push_back(c);
        }
        {
            Case c{{order, ValueKind::Float, 2}, {}, {1.0, -2.0, 0.333251953125}};
            // C++ has no half type here to cast to, so the bit patterns of the three values are
            // written out.
            for (std::uint16_t b : {0x3C00, 0xC000, 0x3555}) append_value(c.bytes, b, big);
            cases.push_back(c);
        }
        {
            // The f suffix rounds these numbers to float before they are widened, so the cast back
            // to float loses nothing and the exact comparison holds.
            Case c{{order, ValueKind::Float, 4}, {}, {1.5, -1e-3f, 3e38f}};
            for (double v : c.raw) append_value(c.bytes, static_cast<float>(v), big);
            cases.push_back(c);
        }
        {
            Case c{{order, ValueKind::Float, 8}, {}, {1e-300, -2.5, 1e300}};
            for (double v : c.raw) append_value(c.bytes, v, big);
            cases.push_back(c);
        }
        for (const auto& c : cases) {
            // A stride equal to the value size means the values are packed with no gaps.
            const auto out =
                convert_all(c.bytes, c.format, scaling, static_cast<std::size_t>(c.format.size));
            ASSERT_EQ(out.size(), c.raw.size()) << c.format.to_string();
            for (std::size_t i = 0; i < out.size(); ++i) {
                EXPECT_EQ(out[i], c.raw[i] * 0.5 - 1.0) << c.format.to_string() << " #" << i;
            }
        }
    }
}

// Records of three interleaved values: the view takes one field, a range starts anywhere, and
// an odd header leaves values unaligned.
TEST(SampleFormat, StridedFieldOfUnalignedRecords) {
    std::vector<std::uint8_t> bytes{0xAA};  // one header byte
    for (std::int16_t r = 0; r < 10; ++r) {
        append_value(bytes, static_cast<std::int16_t>(100 + r));
        append_value(bytes, static_cast<std::int16_t>(-r));  // the current field
        append_value(bytes, static_cast<std::int16_t>(7));
    }
    // Skips the header byte and the first 2-byte value, so the field starts at byte 3 and repeats
    // every 6 bytes. All its addresses are odd, which rules out reading them through an aligned
    // 16-bit pointer.
    FieldView view{reinterpret_cast<const std::byte*>(bytes.data()) + 1 + 2, 6, 10};
    std::vector<double> out(4);
    // Starts at record 3 and converts four, written from the front of out and not from index 3.
    // The default scaling leaves the values as they are.
    convert_binary_samples(view, {ByteOrder::Little, ValueKind::Signed, 2}, {}, 3, 4, out.data());
    EXPECT_EQ(out, (std::vector<double>{-3, -4, -5, -6}));
}

TEST(SampleFormat, MaskAppliesToUnsignedIntegersOnly) {
    std::vector<std::uint8_t> u16;
    for (std::uint16_t v : {0xFFFF, 0x0003, 0x1235}) append_value(u16, v);
    const BinaryScaling masked{true, 65532, 1.0, 0.0};
    // 65532 is 0xFFFC, so 0xFFFF becomes 65532, 3 becomes 0 and 0x1235 becomes 0x1234.
    EXPECT_EQ(convert_all(u16, {ByteOrder::Little, ValueKind::Unsigned, 2}, masked, 2),
              (std::vector<double>{65532, 0, 0x1234}));
    // Signed data ignore the mask even when asked.
    EXPECT_EQ(convert_all(u16, {ByteOrder::Little, ValueKind::Signed, 2}, masked, 2),
              (std::vector<double>{-1, 3, 0x1235}));
}

}  // namespace
}  // namespace tessaline
