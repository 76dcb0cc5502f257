#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

#include "core/common/NumberFormat.h"

namespace tessaline {
namespace {

// The two texts differ only for whole numbers written without an exponent, such as 250000.0 and
// 250000. The first text also labels the case in failure messages.
struct FormatCase {
    double value;
    const char* with_point_zero;
    const char* without_point_zero;
};

// Expected texts are what Python's repr() gives for the same doubles (the files the program
// reads and writes follow it).
const FormatCase FORMAT_CASES[] = {
    {0.5, "0.5", "0.5"},
    {250000.0, "250000.0", "250000"},
    {1e-05, "1e-05", "1e-05"},
    {1e16, "1e+16", "1e+16"},
    {24.999999999999996, "24.999999999999996", "24.999999999999996"},
    {-3.25, "-3.25", "-3.25"},
    {0.0, "0.0", "0"},
    {-0.0, "-0.0", "-0"},
    {1e-4, "0.0001", "0.0001"},
    {123456789012345678.0, "1.2345678901234568e+17", "1.2345678901234568e+17"},
    {2.5e-07, "2.5e-07", "2.5e-07"},
    {1e15, "1000000000000000.0", "1000000000000000"},
    {9999999999999998.0, "9999999999999998.0", "9999999999999998"},
    {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
    {5e-324, "5e-324", "5e-324"},
    {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308"},
    {-1e-5, "-1e-05", "-1e-05"},
    {0.00012345, "0.00012345", "0.00012345"},
    {1234.5678, "1234.5678", "1234.5678"},
    {std::numeric_limits<double>::quiet_NaN(), "nan", "nan"},
    {std::numeric_limits<double>::infinity(), "inf", "inf"},
    {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
};

// The table covers both ends of the switch to exponent form: 1e-4 and 1e15 are still written out,
// while 1e-05 and 1e16 are not. Zero keeps its sign in either form.
TEST(NumberFormat, FormatsLikeTheProgramFiles) {
    for (const auto& c : FORMAT_CASES) {
        EXPECT_EQ(format_double(c.value), c.with_point_zero) << c.with_point_zero;
        EXPECT_EQ(format_double(c.value, false), c.without_point_zero) << c.with_point_zero;
    }
}

TEST(NumberFormat, FormattedTextReadsBackAsTheSameDouble) {
    for (const auto& c : FORMAT_CASES) {
        // NaN does not equal itself, so the comparison below would fail for it.
        if (std::isnan(c.value)) continue;
        const auto back = parse_double(format_double(c.value));
        ASSERT_TRUE(back.has_value()) << c.with_point_zero;
        EXPECT_EQ(*back, c.value) << c.with_point_zero;
        // -0.0 equals 0.0, so a lost sign would pass the comparison above and has to be checked
        // separately.
        EXPECT_EQ(std::signbit(*back), std::signbit(c.value)) << c.with_point_zero;
    }
}

// The command line's raw windows must print what printf("%.18e") printed, character for
// character: special values, the extremes, and many bit patterns of every magnitude.
TEST(NumberFormat, Scientific18IsPrintfsText) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::lowest(),
                                  0.5,
                                  9.9999999999999999999e-5,
                                  1e22,
                                  -12.5};
    std::mt19937_64 rng(29);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = rng();
        values.push_back(
            i % 2 == 0
                ? std::bit_cast<double>(bits)
                : static_cast<double>(static_cast<std::int16_t>(bits)) * 0.030517578125 - 7.25);
    }
    for (const double v : values) {
        char expected[64];
        const int n = std::snprintf(expected, sizeof expected, "%.18e", v);
        char got[SCIENTIFIC18_MAX];
        const char* end = put_scientific18(got, v);
        ASSERT_EQ(std::string_view(got, static_cast<std::size_t>(end - got)),
                  std::string_view(expected, static_cast<std::size_t>(n)));
    }
}

// A number too large for a double becomes an infinity of the same sign and one too small becomes
// 0.0; neither is an error. The whole text must be used, so spaces, hexadecimal and "nan(1)" are
// refused.
TEST(NumberFormat, ParseDoubleAcceptsNumbersAndSpecialSpellingsOnly) {
    const struct {
        const char* text;
        double expected;
    } good[] = {
        {"5", 5.0},          {"5.", 5.0},           {".5", 0.5},       {"-2.5e-3", -2.5e-3},
        {"+1e5", 1e5},       {"1E+02", 100.0},      {"inf", HUGE_VAL}, {"-Infinity", -HUGE_VAL},
        {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL}, {"1e-400", 0.0}};
    for (const auto& g : good) {
        const auto v = parse_double(g.text);
        ASSERT_TRUE(v.has_value()) << g.text;
        EXPECT_EQ(*v, g.expected) << g.text;
    }
    EXPECT_TRUE(std::isnan(parse_double("NaN").value()));
    for (const char* bad : {"", " 5", "5 ", "1,5", "e5", ".", "1e", "0x10", "--1", "+-1", "5e+",
                            "abc", "nan(1)", "1.5.2"}) {
        EXPECT_FALSE(parse_double(bad).has_value()) << bad;
    }
}

// The last bad text is one above the largest value and must be refused, not wrapped round. The
// same digits with a minus sign are the smallest value and are accepted.
TEST(NumberFormat, ParseInt64IsWholeTextAndRangeChecked) {
    EXPECT_EQ(parse_int64("42"), 42);
    EXPECT_EQ(parse_int64("+42"), 42);
    EXPECT_EQ(parse_int64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parse_int64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    for (const char* bad :
         {"", "+", "-", "++1", "+-1", "1.0", "1e3", " 1", "1 ", "9223372036854775808"}) {
        EXPECT_FALSE(parse_int64(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace tessaline
