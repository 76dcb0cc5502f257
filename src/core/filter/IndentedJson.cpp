/*
 * Writes a JSON tree as indented text by appending to a single string while walking the tree depth
 * first. Strings are decoded from UTF-8 into code points and written again as plain ASCII with
 * escapes. Objects keep their member order because the input is an ordered_json.
 */
#include "core/filter/IndentedJson.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/common/NumberFormat.h"

namespace tessaline {
namespace {

// unit must be a single UTF-16 unit: a backslash, "u" and four digits plus the terminator take 7
// of the 8 bytes.
void append_u_escape(std::string& out, std::uint32_t unit) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(unit));
    out += text;
}

// Decodes one UTF-8 sequence at text[i]; an invalid byte reads as U+FFFD and consumes itself.
std::uint32_t next_code_point(const std::string& text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int extra = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // The high bits of the lead byte tell how many continuation bytes follow, and its remaining
    // low bits start the code point.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // The sequence would run past the end of the text. Only the lead byte is consumed, so the
    // bytes after it are read again on their own.
    if (i + static_cast<std::size_t>(extra) >= text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

void append_string(std::string& out, const std::string& text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t cp = next_code_point(text, i);
        // The cases with a short escape use continue to go on with the next character of the for
        // loop; only the default case reaches the code below the switch.
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (cp >= 0x20 && cp <= 0x7E) {
            out += static_cast<char>(cp);
        } else if (cp > 0xFFFF) {
            // Beyond U+FFFF the value is split into a surrogate pair: U+1F600 gives v = 0xF600, so
            // the units are 0xD83D and 0xDE00.
            const std::uint32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_u_escape(out, cp);
        }
    }
    out += '"';
}

// The value starts wherever the caller has stopped writing, so only the lines that follow are
// indented: members by inner, the closing bracket by outer. With indent 4 at level 1 that is 8 and
// 4 spaces. Each nesting level is one recursive call.
void append_value(std::string& out, const nlohmann::ordered_json& value, int indent, int level) {
    const std::string inner(static_cast<std::size_t>(indent * (level + 1)), ' ');
    const std::string outer(static_cast<std::size_t>(indent * level), ' ');
    if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ",\n";
            first = false;
            out += inner;
            append_string(out, key);
            out += ": ";
            append_value(out, member, indent, level + 1);
        }
        out += "\n" + outer + "}";
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ",\n";
            first = false;
            out += inner;
            append_value(out, element, indent, level + 1);
        }
        out += "\n" + outer + "]";
    } else if (value.is_string()) {
        append_string(out, value.get_ref<const std::string&>());
    } else if (value.is_null()) {
        out += "null";
    } else if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
    } else if (value.is_number_float()) {
        // Floating-point numbers take the program's own number format rather than the library's;
        // integers fall through to dump() below.
        out += format_double(value.get<double>());
    } else {
        out += value.dump();
    }
}

}  // namespace

std::string write_indented_json(const nlohmann::ordered_json& value, int indent) {
    std::string out;
    append_value(out, value, indent, 0);
    return out;
}

}  // namespace tessaline
