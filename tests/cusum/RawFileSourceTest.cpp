// Decoding of every stored value type and byte order, against values written in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>

#include "DetectionFixtures.h"
#include "cusum/BlockBaseline.h"
#include "cusum/RawFileSource.h"
#include "cusum/RunError.h"

namespace tessaline::cusum {
namespace {

// Raw stored values per type; the test expects x = (raw & mask) * scale + offset.
struct LayoutCase {
    // Goes into the scratch file names as well as the failure messages, so it should be unique
    // within a table and valid in a file name.
    const char* name;
    char type;
    int size;
    char order;
    std::uint64_t mask;
    // Kept apart from the mask so that a row can carry a mask that must be ignored, as
    // u16_unmasked does.
    bool apply_mask;
};

// Builds the stored bytes of one value in little-endian order, then reverses them for '>'. For
// example, 1023 as a two-byte integer is FF 03, and 03 FF when big-endian. The copies take the
// host's own byte order, so the helper needs a little-endian host.
std::vector<unsigned char> encode(double value, const LayoutCase& c) {
    std::vector<unsigned char> b(static_cast<std::size_t>(c.size));
    if (c.type == 'f' && c.size == 8) {
        std::memcpy(b.data(), &value, 8);
    } else if (c.type == 'f' && c.size == 4) {
        const float f = static_cast<float>(value);
        std::memcpy(b.data(), &f, 4);
    } else if (c.type == 'f' && c.size == 2) {
        // Values in the tests are small integers: exact in half precision.
        const int v = static_cast<int>(value);
        // Zero has no leading one bit to normalise, so it keeps the all-zero pattern and skips the
        // steps below.
        std::uint16_t h = 0;
        if (v != 0) {
            const int a = std::abs(v);
            // Finds the position of the highest set bit, which is the unbiased exponent: 7 gives
            // 2.
            int e = 0;
            while ((a >> e) > 1) ++e;
            // The shift puts the leading one at bit 10 and the mask drops it, because half
            // precision leaves that bit implied. For -7 the mantissa is 0x300; with the sign and
            // the exponent 2 + 15 the result is 0xC700.
            const auto mant = static_cast<std::uint16_t>(((a << 10) >> e) & 0x3ff);
            h = static_cast<std::uint16_t>((v < 0 ? 0x8000 : 0) | ((e + 15) << 10) | mant);
        }
        std::memcpy(b.data(), &h, 2);
    } else {
        const auto v = static_cast<std::int64_t>(value);
        // Copying the low bytes of the 64-bit value keeps two's complement, so -7 in two bytes is
        // F9 FF.
        std::memcpy(b.data(), &v, static_cast<std::size_t>(c.size));  // little-endian host
    }
    if (c.order == '>') std::reverse(b.begin(), b.end());
    return b;
}

TEST(RawFileSource, DecodesEveryTypeAndByteOrder) {
    const LayoutCase cases[] = {
        {"u16_le", 'u', 2, '<', 0xFFFC, true}, {"u16_be", 'u', 2, '>', 0xFFFF, true},
        {"i16_le", 'i', 2, '<', 0, false},     {"i16_be", 'i', 2, '>', 0, false},
        {"i32_be", 'i', 4, '>', 0, false},     {"f16_le", 'f', 2, '<', 0, false},
        {"f32_be", 'f', 4, '>', 0, false},     {"f64_le", 'f', 8, '<', 0, false},
        {"f64_be", 'f', 8, '>', 0, false},     {"u16_unmasked", 'u', 2, '<', 0xFFFC, false},
    };
    const auto dir = testing::scratch_dir("layouts");
    for (const auto& c : cases) {
        const bool unsigned_type = c.type == 'u';
        // 40000 does not fit a signed 16-bit value, so it would come out negative if the unsigned
        // type were ignored. The other list has negative values to test the sign.
        const std::vector<double> raw = unsigned_type ? std::vector<double>{0, 1, 7, 1023, 40000}
                                                      : std::vector<double>{0, 1, -7, 1023, -2000};
        BinaryLayout l;
        l.header_bytes = 10;
        l.n_arrays = 3;
        // The middle of three interleaved arrays is selected. Its neighbours hold 99, so a wrong
        // stride or index shows up as a wrong value.
        l.array_index = 1;
        l.format = *make_sample_format(std::string(1, c.order), std::string(1, c.type), c.size);
        l.scaling.bitmask = c.mask;
        l.scaling.apply_mask = c.apply_mask;
        l.scaling.scale = 0.5;
        l.scaling.offset = -3.0;
        // Two files; the second holds a partial record at its end, which is ignored.
        std::vector<std::filesystem::path> files;
        for (int f = 0; f < 2; ++f) {
            files.push_back(dir / (std::string(c.name) + std::to_string(f) + ".bin"));
            // The stream lives for one pass of the loop, so each file is flushed and closed before
            // the source opens it.
            std::ofstream out(files.back(), std::ios::binary);
            out << std::string(10, 'H');
            for (const double v : raw) {
                for (int a = 0; a < 3; ++a) {
                    const auto bytes = encode(a == 1 ? v : 99.0, c);
                    out.write(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<std::streamsize>(bytes.size()));
                }
            }
            if (f == 1) out << "x";
        }
        RawFileSource source(files, {l, l});
        // Five whole records per file make ten; the odd byte must not add another. This has to
        // hold before the read fills a buffer of ten.
        ASSERT_EQ(source.size(), 10) << c.name;
        std::vector<double> got(10);
        source.read(0, 10, got.data());
        for (std::size_t i = 0; i < 10; ++i) {
            double r = raw[i % 5];
            // Only unsigned rows apply a mask, so no negative value reaches this cast. With 0xFFFC
            // a raw 7 becomes 4, and 4 * 0.5 - 3 gives -1.
            if (c.apply_mask) r = static_cast<double>(static_cast<std::uint64_t>(r) & c.mask);
            EXPECT_DOUBLE_EQ(got[i], r * 0.5 - 3.0) << c.name << " " << i;
        }
        // The stray byte in the second file is ignored but still reported, as a single note.
        EXPECT_EQ(source.notes().size(), 1u) << c.name;
    }
}

// Packed 16-bit files have a conversion of their own (vector code straight from the raw bytes):
// it must give the core's conversion exactly, and the float working signal those doubles
// rounded, for every code, also across a file boundary.
TEST(RawFileSource, FloatReadsEqualTheDoubleSamplesRounded) {
    const LayoutCase cases[] = {
        {"u16_masked", 'u', 2, '<', 0xFFFC, true},
        {"u16_plain", 'u', 2, '<', 0xFFFF, false},
        {"i16", 'i', 2, '<', 0, false},
        {"u16_big_endian", 'u', 2, '>', 0xFFF0, true},
        {"f32", 'f', 4, '<', 0, false},
    };
    const auto dir = testing::scratch_dir("float_reads");
    for (const auto& c : cases) {
        BinaryLayout l;
        l.format = *make_sample_format(std::string(1, c.order), std::string(1, c.type), c.size);
        l.scaling.bitmask = c.mask;
        l.scaling.apply_mask = c.apply_mask;
        // A Chimera-like scale and offset whose products round in both directions.
        l.scaling.scale = 2.0 * 2.5e12 / (65536.0 * 1.5e9);
        l.scaling.offset = -1666.6666666666667;
        std::vector<unsigned char> contents;
        for (int code = 0; code < 65536; ++code) {
            const double value = c.type == 'i' ? code - 32768 : code;
            const auto bytes = encode(c.type == 'f' ? value * 0.37 : value, c);
            contents.insert(contents.end(), bytes.begin(), bytes.end());
        }
        std::vector<double> core(65536);
        convert_binary_samples(FieldView{reinterpret_cast<const std::byte*>(contents.data()),
                                         static_cast<std::size_t>(c.size), core.size()},
                               l.format, l.scaling, 0, core.size(), core.data());
        std::vector<std::filesystem::path> files;
        for (int f = 0; f < 2; ++f) {
            files.push_back(dir / (std::string(c.name) + std::to_string(f) + ".bin"));
            std::ofstream(files.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(contents.data()),
                       static_cast<std::streamsize>(contents.size()));
        }
        RawFileSource source(files, {l, l});
        const std::int64_t first = 12345, n = 100001;  // crosses the file boundary
        std::vector<double> expected(static_cast<std::size_t>(n));
        std::vector<float> got(static_cast<std::size_t>(n));
        source.read(first, n, expected.data());
        source.read_float(first, n, got.data());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const double exact = core[(static_cast<std::size_t>(first) + i) % core.size()];
            ASSERT_EQ(std::bit_cast<std::uint64_t>(expected[i]),
                      std::bit_cast<std::uint64_t>(exact))
                << c.name << " " << i;
            ASSERT_EQ(got[i], static_cast<float>(expected[i])) << c.name << " " << i;
        }
    }
}

// The baseline histogram of packed 16-bit data is binned by code: the fit must come out the
// same to the bit as binning every float, and counts are only used while one conversion made
// every sample (a second file with another scale, or a non-16-bit layout, drops them).
TEST(RawFileSource, CodeCountsGiveTheSameBaselineFit) {
    struct Case {
        LayoutCase layout;
        double second_scale;  // of the second file
        bool counted;
    };
    const Case cases[] = {
        {{"i16", 'i', 2, '<', 0, false}, 0.0297, true},
        {{"u16_masked", 'u', 2, '<', 0xFFFC, true}, 0.0297, true},
        {{"u16_plain", 'u', 2, '<', 0xFFFF, false}, 0.0297, true},
        {{"i16_two_scales", 'i', 2, '<', 0, false}, 0.031, false},
        {{"i16_big_endian", 'i', 2, '>', 0, false}, 0.0297, false},
        {{"f32", 'f', 4, '<', 0, false}, 0.0297, false},
    };
    const auto dir = testing::scratch_dir("code_counts");
    const std::int64_t per_file = 150000;
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(10000.0, 500.0);
    for (const auto& c : cases) {
        std::vector<std::filesystem::path> files;
        std::vector<BinaryLayout> layouts;
        for (int f = 0; f < 2; ++f) {
            BinaryLayout l;
            l.format = *make_sample_format(std::string(1, c.layout.order),
                                           std::string(1, c.layout.type), c.layout.size);
            l.scaling.bitmask = c.layout.mask;
            l.scaling.apply_mask = c.layout.apply_mask;
            l.scaling.scale = f == 0 ? 0.0297 : c.second_scale;
            l.scaling.offset = -1.25;
            layouts.push_back(l);
            files.push_back(dir / (std::string(c.layout.name) + std::to_string(f) + ".bin"));
            std::ofstream out(files.back(), std::ios::binary);
            for (std::int64_t i = 0; i < per_file; ++i) {
                const auto bytes = encode(std::round(noise(rng)), c.layout);
                out.write(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<std::streamsize>(bytes.size()));
            }
        }
        RawFileSource source(files, layouts);
        const std::int64_t n = source.size();
        std::vector<float> w(static_cast<std::size_t>(n));
        CodeCounts codes;
        codes.clear();
        for (std::int64_t g = 0; g < n; g += 65536)  // in blocks, as the working signal reads
            source.read_float_counted(g, std::min<std::int64_t>(65536, n - g), w.data() + g, codes);
        EXPECT_EQ(codes.valid && codes.samples == n, c.counted) << c.layout.name;
        BaselineFitter by_sample(-2000.0, 2000.0, 1), by_code(-2000.0, 2000.0, 1);
        const auto expected = by_sample.fit(w.data(), n);
        const auto got = by_code.fit(w.data(), n, &codes);
        ASSERT_TRUE(expected && got) << c.layout.name;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got->mean_pA),
                  std::bit_cast<std::uint64_t>(expected->mean_pA))
            << c.layout.name;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got->stdev_pA),
                  std::bit_cast<std::uint64_t>(expected->stdev_pA))
            << c.layout.name;
        if (c.counted) {
            // Consumed: zeroed for the next chunk.
            EXPECT_EQ(codes.samples, 0) << c.layout.name;
            EXPECT_TRUE(std::all_of(codes.counts.begin(), codes.counts.end(), [](std::uint32_t k) {
                return k == 0;
            })) << c.layout.name;
        }
    }
}

// Both faults must surface while the source is being constructed, before any read. A file that is
// not there and one shorter than its header, 4 bytes against 100, have different codes.
TEST(RawFileSource, MissingAndShortFiles) {
    const auto dir = testing::scratch_dir("raw_errors");
    BinaryLayout l;
    l.header_bytes = 100;
    const auto code_of = [&](const std::filesystem::path& p) {
        try {
            RawFileSource s({p}, {l});
            return 0;
        } catch (const RunError& e) {
            return e.code();
        }
    };
    EXPECT_EQ(code_of(dir / "absent.bin"), RESULT_OPEN);
    std::ofstream(dir / "short.bin") << "tiny";
    EXPECT_EQ(code_of(dir / "short.bin"), RESULT_DATA);
}

}  // namespace
}  // namespace tessaline::cusum
