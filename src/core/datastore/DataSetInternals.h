#pragma once
// Internal helpers shared by the data store's source files (not for other modules).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Table.h"
#include "core/datastore/DBEventDataSetBase.h"

namespace tessaline {

// Filled on first use. Table list, table classes and row counts never change after acquisition;
// column lists are cleared per table when a column is added or dropped.
struct DBEventDataSetBase::Caches {
    std::optional<std::vector<std::string>> table_list;
    std::optional<std::vector<std::string>> singleentry_tables;
    std::optional<std::vector<std::string>> multientry_tables;
    std::optional<std::vector<std::string>> singleentry_columns;
    std::optional<std::vector<std::string>> multientry_columns;
    OrderedMap<std::vector<std::string>> columns_by_table;
    OrderedMap<std::int64_t> table_lengths;
};

bool contains(const std::vector<std::string>& list, const std::string& item);

// The names quoted as SQL identifiers, each after prefix, joined by ",".
std::string joined_identifiers(const std::vector<std::string>& names, const std::string& prefix);

// "zlib" or none; any other name fails, naming the operation.
Status check_metadata_compression(const std::optional<std::string>& compression,
                                  const char* operation);

// ":memory:" or "mode=memory" anywhere in the path.
bool is_memory_path(const std::string& path);

// Why a name cannot be part of a file name.
std::string unsafe_name_text(const std::string& part);

// Appends row `row` of `in` to `out` (same column type), nulls included.
void append_cell(const Column& in, std::size_t row, Column& out);

// A new table holding the given rows, in the given order.
Table take_rows(const Table& table, const std::vector<std::size_t>& rows);

// Float conversion of a result column: NULL and the text "nan" read as NaN; other text that is
// not a number throws DBValueError naming the column.
std::vector<double> column_to_floats(const Column& column, const std::string& column_name);

nlohmann::ordered_json table_metadata_to_json(const TableMetadata& schema);
// Throws DBValueError when the object does not have the expected shape.
TableMetadata table_metadata_from_json(const nlohmann::ordered_json& object);

}  // namespace tessaline
