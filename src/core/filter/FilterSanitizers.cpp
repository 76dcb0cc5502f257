/*
 * Cuts typed text at its first semicolon and, for operands and column lists, drops unwanted
 * characters one by one instead of rejecting the text.
 */
#include "core/filter/FilterSanitizers.h"

namespace tessaline {
namespace {

// Characters that could change what an operand does in the SQL text.
constexpr std::string_view OPERAND_DROPPED = "\\%[]@'\"=><!~`+/ ";

// Without a semicolon find gives npos, so substr keeps the whole text.
std::string_view before_semicolon(std::string_view text) {
    return text.substr(0, text.find(';'));
}

std::string drop_characters(std::string_view text, bool drop_star) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (OPERAND_DROPPED.find(c) != std::string_view::npos) continue;
        if (drop_star && c == '*') continue;
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::optional<std::string> sanitize_atomic_operand(std::string_view text) {
    std::string out = drop_characters(before_semicolon(text), true);
    if (out.empty()) return std::nullopt;
    return out;
}

std::string sanitize_custom_atomic_operand(std::string_view text) {
    return std::string(before_semicolon(text));
}

std::optional<std::string> sanitize_column_names(std::string_view text) {
    std::string out = drop_characters(before_semicolon(text), false);
    // The star is judged after the other characters are gone: " * " has become "*" and stays,
    // while "a*, b" has become "a*,b" and ends as "a,b".
    if (out != "*") out = drop_characters(out, true);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace tessaline
