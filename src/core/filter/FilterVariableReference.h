#pragma once
// The text of the help window's variable reference: for each table of a dataset its columns
// with their display aliases, listed by column name or by alias.
#include <string>
#include <utility>
#include <vector>

#include "core/common/bidict.h"

namespace tessaline {

enum class VariableReferenceMode { Alias, Variable };

// " - main events table, ..." for the known tables, " - no discription" for any other.
std::string table_description(const std::string& table);

// tables: name and column names (both sorted here). aliases: column name to alias; a column
// without one stands for itself. By alias, a shared alias is listed once, with the first column
// (in sorted order) that has it.
std::string build_variable_reference(
    const bidict<std::string, std::string>& aliases,
    std::vector<std::pair<std::string, std::vector<std::string>>> tables,
    VariableReferenceMode mode);

}  // namespace tessaline
