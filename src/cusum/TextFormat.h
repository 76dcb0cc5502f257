#pragma once
// Locale-independent number text for the output files: integers plain, doubles in the
// shortest round-trip form with ".0" added to integral values.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace tessaline::cusum {

// True when a number's text needs no ".0": it has a point, an exponent or is nan/inf.
inline bool has_point_or_word(std::string_view text) {
    for (const char c : text) {
        if (c == '.' || c == 'e' || c == 'n') return true;
    }
    return false;
}

inline void append_double(std::string& out, double value) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    out.append(text);
    if (!has_point_or_word(text)) out.append(".0");
}

// Events and rate rows never hold NaN or infinities: an undefined value is 0.
inline void append_finite(std::string& out, double value) {
    append_double(out, std::isfinite(value) ? value : 0.0);
}

// Per-sample trace files: single precision is ample for plotting and halves the text.
inline void append_float(std::string& out, double value) {
    char buf[32];
    const float f = std::isfinite(value) ? static_cast<float>(value) : 0.0f;
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    out.append(text);
    if (!has_point_or_word(text)) out.append(".0");
}

inline void append_int(std::string& out, std::int64_t value) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

}  // namespace tessaline::cusum
