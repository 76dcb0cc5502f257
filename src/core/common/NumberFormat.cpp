#include "core/common/NumberFormat.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "core/common/StringUtils.h"

namespace tessaline {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// strtod under the "C" locale, for the out-of-range cases from_chars leaves to the caller
// (overflow must read as inf and underflow as 0 or a subnormal, as other readers do).
double strtod_c_locale(const std::string& text) {
    // Created once on first use and kept for the life of the process; the initialization of a
    // local static is thread-safe.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

char* put_scientific18(char* out, double value) {
    // to_chars with a precision rounds exactly as glibc's printf does, exponent form included.
    return std::to_chars(out, out + SCIENTIFIC18_MAX, value, std::chars_format::scientific, 18).ptr;
}

std::string format_double(double value, bool keep_point_zero) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // Shortest round-trip digits in scientific form, e.g. "-2.5e-07".
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;  // 64 bytes always suffice for a double
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));

    const auto e_pos = sci.find('e');
    int exponent = 0;
    // from_chars rejects a leading "+", so "e+05" is read from the "0", while "e-07" is read from
    // its minus sign.
    std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exponent);
    // Fixed notation from 1e-4 up to (not including) 1e16, exponent form outside.
    if (exponent < -4 || exponent >= 16) return std::string(sci);

    const bool negative = sci.front() == '-';
    // Digits without sign or point: "-2.5e+05" leaves "25", with the exponent 5 kept apart.
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0))) {
        if (c != '.') digits.push_back(c);
    }

    std::string out;
    if (negative) out.push_back('-');
    if (exponent >= 0) {
        // 250000 has digits "25" and int_len 6, so four zeros are appended; 12.5 has digits "125"
        // and int_len 2, so the point goes after "12".
        const auto int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            if (keep_point_zero) out += ".0";
        } else {
            out.append(digits, 0, int_len);
            out.push_back('.');
            out.append(digits, int_len, std::string::npos);
        }
    } else {
        out += "0.";
        // 0.00025 is 2.5e-04: three zeros follow the point, then "25".
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

std::optional<double> parse_double(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    // The sign is taken off here because from_chars does not accept "+"; it is applied again to
    // the result, which also keeps "-0" negative.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "nan")) return negative ? -std::nan("") : std::nan("");
    if (iequals(body, "inf") || iequals(body, "infinity")) {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (!string_is_float(text)) return std::nullopt;

    double value = 0.0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves value unchanged when out of range, so the text is read again: "1e400"
        // becomes infinity and "1e-400" becomes 0.
        value = strtod_c_locale(std::string(body));
    } else if (ec != std::errc{} || ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && body.front() == '+') {
        body.remove_prefix(1);
        // With the "+" gone, from_chars would accept the rest as -1, so the double sign has to be
        // refused here.
        if (!body.empty() && body.front() == '-') return std::nullopt;  // "+-1"
    }
    if (body.empty() || body.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // Out-of-range numbers are refused, not clamped: 9223372036854775808, one above the maximum,
    // gives nullopt, and so does "12x", where parsing stops before the end.
    if (ec != std::errc{} || ptr != body.data() + body.size()) return std::nullopt;
    return value;
}

}  // namespace tessaline
