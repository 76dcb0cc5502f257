#pragma once
// Numbers to text and back, locale-independent. Every writer of config, INI, CSV and JSON
// numbers uses format_double so the files agree with each other.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

// Shortest decimal text that reads back as the same double. Fixed notation for
// 1e-4 <= |v| < 1e16, else exponent form with a sign and at least two digits ("1e-05",
// "1e+16"). keep_point_zero writes integral values as "250000.0"; without it "250000".
// NaN -> "nan", infinities -> "inf" / "-inf".
std::string format_double(double value, bool keep_point_zero = true);

// The text printf("%.18e") gives in the C locale ("-1.250000000000000000e-05", "nan", "-inf"),
// at most SCIENTIFIC18_MAX characters, written at out; returns its end. Several times faster.
inline constexpr std::size_t SCIENTIFIC18_MAX = 32;
char* put_scientific18(char* out, double value);

// Whole-text parses; leading/trailing blanks are not accepted. parse_double accepts what
// string_is_float accepts plus "nan"/"inf" spellings (case-insensitive) and a leading "+".
std::optional<double> parse_double(std::string_view text);
std::optional<std::int64_t> parse_int64(std::string_view text);

}  // namespace tessaline
