#pragma once
// JSON text in the layout of the program's filter files: four spaces per level, one member or
// element per line, ": " after names, "," ending every line but the last of an object or list,
// empty lists "[]" and objects "{}", every character outside printable ASCII escaped as \u with
// four lower-case hex digits (UTF-16 pairs beyond U+FFFF), no newline after the last brace.
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tessaline {

std::string write_indented_json(const nlohmann::ordered_json& value, int indent = 4);

}  // namespace tessaline
