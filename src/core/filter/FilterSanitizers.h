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

// Why a text cannot be the operand of a node of this type, or absent when it can. Any operand:
// no control character (TAB, newline, ...), which the sanitisers would let through as SQL
// white space. NumericAtomicOP: a finite number once sanitised. VariableAtomicOP: a plain name
// once sanitised (letters, digits and "_", not starting with a digit), so nothing but a column
// name reaches the SQL.
std::optional<std::string> operand_refusal(std::string_view node_type, std::string_view text);

}  // namespace tessaline
