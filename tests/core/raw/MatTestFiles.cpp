/*
 * Builds MAT-file bytes from the inside out: numbers become elements, elements become a matrix,
 * and matrices, deflated or not, follow the header in a file. Each function returns a new vector
 * and shares no state, so pieces can be nested and reused freely. Declared sizes and counts aren't
 * checked against the data, which lets tests state false ones. The big-endian file is laid out
 * separately, because the other builders write little-endian.
 */
#include "core/raw/MatTestFiles.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tessaline::test::mat {

Bytes le32(std::uint32_t value) {
    Bytes out(4);
    // Shifting gives low byte first on any machine: 0x0100 becomes 00 01 00 00.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

Bytes le64(double value) {
    Bytes out(8);
    std::memcpy(out.data(), &value, 8);  // the tests run on little-endian machines
    return out;
}

Bytes concat(const std::vector<Bytes>& pieces) {
    Bytes out;
    for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

Bytes element(std::uint32_t type, const Bytes& data, std::int64_t declared_size) {
    // A negative declared_size means the real length. The 64-bit parameter lets sizes such as
    // 0xFFFFFFF8 arrive as positive numbers.
    const auto size = static_cast<std::uint32_t>(
        declared_size < 0 ? static_cast<std::int64_t>(data.size()) : declared_size);
    Bytes out = concat({le32(type), le32(size), data});
    // Padding follows the real data and isn't counted in the tag. Three bytes get 5 more; for 8
    // bytes or none, the outer % 8 turns 8 into 0.
    out.resize(out.size() + (8 - data.size() % 8) % 8, 0);
    return out;
}

Bytes small_int32(std::int32_t value) {
    // The first word packs the byte count 4 above the type, 0x00040005, and the value stands where
    // a normal tag has its size.
    return concat({le32(4U << 16 | MI_INT32), le32(static_cast<std::uint32_t>(value))});
}

Bytes matrix(std::uint32_t flags, const std::vector<std::int32_t>& dims, const std::string& name,
             const std::vector<Bytes>& parts) {
    Bytes dim_bytes;
    for (std::int32_t d : dims) {
        const Bytes b = le32(static_cast<std::uint32_t>(d));
        dim_bytes.insert(dim_bytes.end(), b.begin(), b.end());
    }
    Bytes body =
        concat({element(MI_UINT32, concat({le32(flags), le32(0)})), element(MI_INT32, dim_bytes),
                element(MI_INT8, Bytes(name.begin(), name.end()))});
    // Parts are appended as they are, so each must already be a padded element.
    for (const auto& part : parts) body.insert(body.end(), part.begin(), part.end());
    return element(MI_MATRIX, body);
}

Bytes scalar(const std::string& name, double value) {
    return matrix(MX_DOUBLE, {1, 1}, name, {element(MI_DOUBLE, le64(value))});
}

Bytes huge_dimension_count(const std::string& name) {
    // matrix() would derive the size from the dimensions, so the array is put together here: two
    // real dimensions, but a tag declaring 4294967288 bytes, or 1073741822 dimensions of 4 bytes.
    return element(MI_MATRIX, concat({element(MI_UINT32, concat({le32(MX_DOUBLE), le32(0)})),
                                      element(MI_INT32, concat({le32(1), le32(1)}), 0xFFFFFFF8),
                                      element(MI_INT8, Bytes(name.begin(), name.end())),
                                      element(MI_DOUBLE, le64(1.0))}));
}

Bytes compressed(const Bytes& element_bytes) {
    // compress takes the buffer's capacity in size and replaces it with the length written, hence
    // the worst-case bound first and the resize afterwards.
    uLongf size = compressBound(static_cast<uLong>(element_bytes.size()));
    Bytes deflated(size);
    if (compress(deflated.data(), &size, element_bytes.data(),
                 static_cast<uLong>(element_bytes.size())) != Z_OK) {
        throw std::runtime_error("compress failed");
    }
    deflated.resize(size);
    // Compressed variables are not padded.
    return concat(
        {le32(MI_COMPRESSED), le32(static_cast<std::uint32_t>(deflated.size())), deflated});
}

Bytes header(std::uint16_t version) {
    Bytes out(128, ' ');
    const std::string text = "MATLAB 5.0 MAT-file, hand-built for a test";
    std::copy(text.begin(), text.end(), out.begin());
    std::fill(out.begin() + 116, out.begin() + 124, 0);
    // The version is stored low byte first, to match the "IM" mark: 0x0100 becomes 00 01.
    out[124] = static_cast<std::uint8_t>(version & 0xFF);
    out[125] = static_cast<std::uint8_t>(version >> 8);
    out[126] = 'I';
    out[127] = 'M';
    return out;
}

Bytes file(const std::vector<Bytes>& variables) {
    Bytes out = header();
    for (const auto& v : variables) out.insert(out.end(), v.begin(), v.end());
    return out;
}

namespace {

Bytes be32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace

Bytes big_endian_scalar_file(const std::string& name, double value) {
    Bytes head = header();
    // In this byte order the high byte of version 0x0100 comes first.
    head[124] = 0x01;
    head[125] = 0x00;
    head[126] = 'M';
    head[127] = 'I';
    Bytes value_bytes = le64(value);
    std::reverse(value_bytes.begin(), value_bytes.end());
    Bytes name_bytes(name.begin(), name.end());
    // Padded by hand, as element() isn't used here; the name's tag below still declares the
    // unpadded length.
    name_bytes.resize(name_bytes.size() + (8 - name_bytes.size() % 8) % 8, 0);
    const Bytes body =
        concat({be32(MI_UINT32), be32(8), be32(MX_DOUBLE), be32(0), be32(MI_INT32), be32(8),
                be32(1), be32(1), be32(MI_INT8), be32(static_cast<std::uint32_t>(name.size())),
                name_bytes, be32(MI_DOUBLE), be32(8), value_bytes});
    return concat({head, be32(MI_MATRIX), be32(static_cast<std::uint32_t>(body.size())), body});
}

}  // namespace tessaline::test::mat
