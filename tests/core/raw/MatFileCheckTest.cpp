/*
 * Runs check_mat5 over MAT-files assembled in memory and compares either the number of variables
 * it counts or a piece of its error text. cases() builds the table from the mat helpers, with
 * field_names and nested_cells supplying the parts those helpers lack, and TableOfFiles walks it
 * under the default limits. The second test lowers the fields of MatLimits one at a time against
 * files that pass with the defaults. Nothing is written to disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/raw/MatFileCheck.h"
#include "core/raw/MatTestFiles.h"

namespace tessaline {
namespace {

namespace mat = test::mat;
using mat::Bytes;

// Field names in entries of length bytes each, zero-filled.
Bytes field_names(const std::vector<std::string>& names, std::size_t length) {
    Bytes out;
    for (const auto& name : names) {
        // Each name must fit in length bytes, because the copy below doesn't check. One letter in
        // an entry of 8 leaves seven zeros, which end the name.
        Bytes entry(length, 0);
        std::copy(name.begin(), name.end(), entry.begin());
        out.insert(out.end(), entry.begin(), entry.end());
    }
    return mat::element(mat::MI_INT8, out);
}

// Wraps one double in depth cell arrays, from the inside out. Only the outermost gets a name, as
// arrays inside a cell have none. A depth of 40 makes 40 cells around the double, past the 32
// levels the check allows.
Bytes nested_cells(int depth) {
    Bytes inner =
        mat::matrix(mat::MX_DOUBLE, {1, 1}, "", {mat::element(mat::MI_DOUBLE, mat::le64(0))});
    for (int i = 1; i <= depth; ++i)
        inner = mat::matrix(mat::MX_CELL, {1, 1}, i == depth ? "c" : "", {inner});
    return inner;
}

// An empty error selects the success branch of the test, and variables is compared only there.
struct Case {
    const char* name;
    Bytes file;
    std::string error;  // a piece of the expected error; empty when the file is sound
    std::size_t variables = 0;
};

std::vector<Case> cases() {
    const Bytes scalar = mat::scalar("x", 2.5);
    // An array without a name, for use as a struct field or a cell.
    const Bytes one =
        mat::matrix(mat::MX_DOUBLE, {1, 1}, "", {mat::element(mat::MI_DOUBLE, mat::le64(1))});
    Bytes with_tail = mat::file({scalar});
    // Three bytes can't hold an 8-byte tag, so they can't begin another variable.
    with_tail.insert(with_tail.end(), {1, 2, 3});
    Bytes cut = mat::file({scalar});
    // Drops the value of the double but leaves the sizes in the tags alone: the matrix still
    // declares 64 bytes while 56 remain.
    cut.resize(cut.size() - 8);
    // A compressed variable whose stream stops after 12 of its bytes.
    Bytes noise(4000);
    // 37 and 251 share no factor, so each run of 251 bytes holds 251 different values. That keeps
    // the deflated stream longer than 200 bytes, and the resize below really cuts it instead of
    // padding it with zeros.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>(i * 37 % 251);
    Bytes cut_stream = mat::compressed(
        mat::matrix(mat::MX_UINT8, {1, 4000}, "x", {mat::element(mat::MI_UINT8, noise)}));
    // Keeps the 8-byte tag and the first 200 bytes of the stream.
    cut_stream.resize(8 + 200);
    // Bytes 4 to 7 of the tag hold the size, low byte first, and the upper two are already zero
    // for a stream this short. With the size set to 200 the element fits the file exactly, so the
    // cut can only be noticed while inflating.
    cut_stream[4] = 200;
    cut_stream[5] = 0;
    // The sound files come first, then the damaged ones. Byte 128 in an expected error is where
    // the first variable starts, right after the header. The size rows are chosen for their
    // products: 20000 x 20000 doubles need 3.2 GB against 16 bytes present, 0x7FFFFFFF cubed is
    // near 2^93 and overflows 64 bits, and 65535 x 65535 gives the 4294836225 cells named in the
    // error.
    return {
        {"ScalarVariable", mat::file({scalar}), "", 1},
        {"CompressedAndPlainVariables", mat::file({mat::compressed(scalar), scalar}), "", 2},
        {"BigEndianScalar", mat::big_endian_scalar_file("x", 2.5), "", 1},
        {"EmptyArrayWithoutData", mat::file({mat::matrix(mat::MX_DOUBLE, {0, 0}, "e", {})}), "", 1},
        {"StructAndCell",
         mat::file({mat::matrix(mat::MX_STRUCT, {1, 1}, "s",
                                {mat::small_int32(8), field_names({"a", "b"}, 8), one,
                                 mat::element(mat::MI_MATRIX, {})}),
                    mat::matrix(mat::MX_CELL, {1, 2}, "c",
                                {one, mat::matrix(mat::MX_CHAR, {1, 2}, "",
                                                  {mat::element(mat::MI_UINT8, {'a', 'b'})})})}),
         "", 2},
        {"TailShorterThanATagIsIgnored", with_tail, "", 1},

        // A dimensions field declaring about a billion dimensions: matio would allocate 8 GB.
        {"HugeDimensionCount", mat::file({mat::huge_dimension_count("x")}),
         "variable 1 (at byte 128) has an element of 4294967288 bytes that runs past the end of "
         "its variable"},
        {"HugeDimensionCountCompressed",
         mat::file({mat::compressed(mat::huge_dimension_count("x"))}),
         "runs past the end of its variable"},
        {"TooManyDimensions",
         mat::file({mat::matrix(mat::MX_DOUBLE, std::vector<std::int32_t>(40, 1), "x",
                                {mat::element(mat::MI_DOUBLE, mat::le64(0))})}),
         "has 40 dimensions; at most 32"},
        {"NegativeDimension", mat::file({mat::matrix(mat::MX_DOUBLE, {-1, 2}, "x", {})}),
         "variable \"x\" has a negative dimension"},
        {"MoreValuesThanData",
         mat::file({mat::matrix(mat::MX_DOUBLE, {20000, 20000}, "x",
                                {mat::element(mat::MI_DOUBLE, Bytes(16, 0))})}),
         "variable \"x\" declares more data than the file can hold; the file is damaged"},
        {"DimensionProductOverflows",
         mat::file({mat::matrix(mat::MX_UINT8, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, "x",
                                {mat::element(mat::MI_UINT8, Bytes(8, 0))})}),
         "declares more data than the file can hold"},
        {"MissingValues", mat::file({mat::matrix(mat::MX_DOUBLE, {1, 1}, "x", {})}),
         "declares more data than the file can hold"},
        {"ComplexWithoutImaginaryPart",
         mat::file({mat::matrix(mat::MX_DOUBLE | mat::COMPLEX, {1, 1}, "z",
                                {mat::element(mat::MI_DOUBLE, mat::le64(0))})}),
         "declares more data than the file can hold"},
        {"HugeCellArray", mat::file({mat::matrix(mat::MX_CELL, {65535, 65535}, "c", {})}),
         "declares 4294836225 cells or fields, more than the file can hold"},
        {"ZeroFieldNameLength",
         mat::file({mat::matrix(mat::MX_STRUCT, {1, 1}, "s",
                                {mat::small_int32(0), field_names({"a"}, 8)})}),
         "field names of length 0"},
        {"NestedTooDeep", mat::file({nested_cells(40)}), "deeper than 32 levels"},
        {"NotAnArray", mat::file({mat::element(mat::MI_DOUBLE, mat::le64(0))}), "is not an array"},
        {"ElementPastTheFile", cut, "runs past the end of the file"},
        {"CompressedStreamCutShort", mat::file({cut_stream}),
         "runs past the end of its compressed data"},
        {"UnknownClass", mat::file({mat::matrix(17, {1, 1}, "o", {})}),
         "variable \"o\" is of array class 17"},
        {"Level73", mat::header(0x0200), "level-7.3"},
        {"NoHeader", Bytes{'n', 'o', 't', ' ', 'm', 'a', 't'}, "not a level-5 MAT-file"},
    };
}

TEST(MatFileCheck, TableOfFiles) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto checked = check_mat5(c.file);
        if (c.error.empty()) {
            // ASSERT ends the whole test at the first wrong row, since the result can't be
            // dereferenced without a value; the trace above says which row it was.
            ASSERT_TRUE(checked.ok()) << checked.error();
            EXPECT_EQ(*checked, c.variables);
        } else {
            ASSERT_FALSE(checked.ok());
            EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
        }
    }
}

TEST(MatFileCheck, LimitsBoundFileSizeInflationAndArrayCount) {
    // 1 MiB of zeros deflates to about 1 kB.
    const Bytes bomb = mat::file({mat::compressed(mat::matrix(
        mat::MX_UINT8, {1, 1 << 20}, "z", {mat::element(mat::MI_UINT8, Bytes(1 << 20, 0))}))});
    // Shows that the file itself is small, so the refusal below comes from what it inflates to.
    ASSERT_LT(bomb.size(), 4096U);
    EXPECT_TRUE(check_mat5(bomb).ok());
    MatLimits limits;
    // Half of the array's 2^20 data bytes, so inflation crosses the limit at 524288.
    limits.max_inflated_bytes = 1 << 19;
    auto refused = check_mat5(bomb, limits);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("variable 1 (at byte 128) inflates past 524288 bytes"),
              std::string::npos)
        << refused.error();

    // Back to the defaults before each new limit, so that a single limit can be the cause of the
    // error.
    limits = {};
    limits.max_file_bytes = 200;
    EXPECT_NE(check_mat5(bomb, limits).error().find("more than a settings file can (200)"),
              std::string::npos);

    limits = {};
    // Each scalar counts as one array, so the fourth passes the limit.
    limits.max_arrays = 3;
    const Bytes four = mat::file(
        {mat::scalar("a", 1), mat::scalar("b", 2), mat::scalar("c", 3), mat::scalar("d", 4)});
    EXPECT_TRUE(check_mat5(four).ok());
    EXPECT_NE(check_mat5(four, limits).error().find("more than 3 arrays"), std::string::npos);
}

}  // namespace
}  // namespace tessaline
