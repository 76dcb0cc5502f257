#include "core/filter/FilterSanitizers.h"

#include <cmath>

#include "core/common/NumberFormat.h"
#include "core/common/StringUtils.h"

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

bool has_control_character(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

bool is_plain_name(std::string_view text) {
    if (text.empty() || (text.front() >= '0' && text.front() <= '9')) return false;
    return string_is_alphanumeric(text);
}

}  // namespace

std::optional<std::string> operand_refusal(std::string_view node_type, std::string_view text) {
    if (has_control_character(text)) return std::string("holds a control character");
    const bool number = node_type == "NumericAtomicOP";
    if (!number && node_type != "VariableAtomicOP") return std::nullopt;
    const auto sanitized = sanitize_atomic_operand(text);
    // No operand, or the files' word for none: nothing is read as a value.
    if (!sanitized || *sanitized == "None") return std::nullopt;
    if (number) {
        const auto value = parse_double(*sanitized);
        if (!value || !std::isfinite(*value)) return std::string("is not a number");
    } else if (!is_plain_name(*sanitized)) {
        return std::string("is not a column name");
    }
    return std::nullopt;
}

std::optional<std::string> sanitize_atomic_operand(std::string_view text) {
    if (has_control_character(text)) return std::nullopt;
    std::string out = drop_characters(before_semicolon(text), true);
    if (out.empty()) return std::nullopt;
    return out;
}

std::string sanitize_custom_atomic_operand(std::string_view text) {
    return std::string(before_semicolon(text));
}

std::optional<std::string> sanitize_column_names(std::string_view text) {
    if (has_control_character(text)) return std::nullopt;
    std::string out = drop_characters(before_semicolon(text), false);
    if (out != "*") out = drop_characters(out, true);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace tessaline
