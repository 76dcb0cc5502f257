/*
 * Classifies short texts by one left-to-right scan and trims whitespace, without allocating. The
 * tests share two ASCII-only character checks, so they do not depend on the locale, and the empty
 * text fails each of them.
 */
#include "core/common/StringUtils.h"

namespace tessaline {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_word_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

}  // namespace

bool string_is_alphanumeric(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_word_char(c)) return false;
    }
    return true;
}

bool string_is_phrase_label(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_word_char(c) && c != '<' && c != '>') return false;
    }
    return true;
}

bool string_is_float(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t int_digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) ++i, ++frac_digits;
    }
    // "5." counts 1 and 0 digits and passes; "." counts 0 and 0 and fails.
    if (int_digits == 0 && frac_digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(text[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    // Leftover characters fail the whole text: "1.5x" stops at i = 3 with n = 4.
    return i == n;
}

// The result points into the caller's characters and must not outlive them.
std::string_view trim_whitespace(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // All-whitespace text ends here, because the length below needs two real positions.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace tessaline
