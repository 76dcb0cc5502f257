#pragma once
// Level-5 MAT-file bytes built by hand (little-endian), for files no writer would make: hostile
// sizes and counts, cut-short and nested elements.
#include <cstdint>
#include <string>
#include <vector>

namespace tessaline::test::mat {

using Bytes = std::vector<std::uint8_t>;

// Element data types and array classes as the format numbers them.
inline constexpr std::uint32_t MI_INT8 = 1, MI_UINT8 = 2, MI_INT32 = 5, MI_UINT32 = 6,
                               MI_DOUBLE = 9, MI_MATRIX = 14, MI_COMPRESSED = 15;
inline constexpr std::uint32_t MX_CELL = 1, MX_STRUCT = 2, MX_CHAR = 4, MX_DOUBLE = 6, MX_UINT8 = 9;
inline constexpr std::uint32_t COMPLEX = 0x0800;  // array flag of complex arrays

Bytes le32(std::uint32_t value);
Bytes le64(double value);
Bytes concat(const std::vector<Bytes>& pieces);

// A tag and its data padded to 8 bytes; the tag declares declared_size when it is given.
Bytes element(std::uint32_t type, const Bytes& data, std::int64_t declared_size = -1);
// An int32 in the 8-byte small element form (field name lengths are written so).
Bytes small_int32(std::int32_t value);
// An array element: array flags (class + flag bits), dimensions, name, then parts (values,
// cells, field name length, field names and fields ...).
Bytes matrix(std::uint32_t flags, const std::vector<std::int32_t>& dims, const std::string& name,
             const std::vector<Bytes>& parts);
Bytes scalar(const std::string& name, double value);
// A variable whose dimensions field declares 4294967288 bytes: about a billion dimensions.
Bytes huge_dimension_count(const std::string& name);
// element deflated into a compressed variable.
Bytes compressed(const Bytes& element);

// The 128-byte header ("IM" byte order) and a whole file of variables after it.
Bytes header(std::uint16_t version = 0x0100);
Bytes file(const std::vector<Bytes>& variables);
// A file written big-endian ("MI" order) holding one double scalar.
Bytes big_endian_scalar_file(const std::string& name, double value);

}  // namespace tessaline::test::mat
