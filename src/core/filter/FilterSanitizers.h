#pragma once
// Sanitisers of the texts that go into filter nodes. Each keeps only what stands before the
// first ";", so typed text can never add a second SQL statement.
#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

// Column names, numbers and table names: also drops \ % [ ] @ ' " = > < ! ~ ` * + / and the
// space. Nothing left: absent.
std::optional<std::string> sanitize_atomic_operand(std::string_view text);
// Free SQL conditions: only the cut at ";". An empty result stays an empty text.
std::string sanitize_custom_atomic_operand(std::string_view text);
// Column lists of a SELECT: as the operand sanitiser, except that a lone "*" is kept.
std::optional<std::string> sanitize_column_names(std::string_view text);

}  // namespace tessaline
