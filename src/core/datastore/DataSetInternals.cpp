#include "core/datastore/DataSetInternals.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/common/NumberFormat.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string joined_identifiers(const std::vector<std::string>& names, const std::string& prefix) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ",";
        out += prefix + quote_identifier(names[i]);
    }
    return out;
}

Status check_metadata_compression(const std::optional<std::string>& compression,
                                  const char* operation) {
    if (!compression || *compression == "zlib") return Status::success();
    return Status::failure(std::string("DBEventDataSetBase > ") + operation +
                           ": unknown metadata compression '" + *compression +
                           "', expected 'zlib' or none");
}

// Covers both SQLite spellings: the plain name ":memory:" and the URI parameter, as in
// "file:x?mode=memory&cache=shared".
bool is_memory_path(const std::string& path) {
    return path.find(":memory:") != std::string::npos ||
           path.find("mode=memory") != std::string::npos;
}

// Builds the message only; deciding that a name is unsuitable is up to the caller.
std::string unsafe_name_text(const std::string& part) {
    return "the name '" + part + "' cannot be used in a file name (path separator or '..')";
}

void append_cell(const Column& in, std::size_t row, Column& out) {
    // Nulls go first because the typed getters below would otherwise be asked for a value that the
    // cell does not have.
    if (in.is_null(row)) {
        out.push_null();
        return;
    }
    switch (in.type()) {
        case ColumnType::Int64:
            out.push_int(in.int_at(row));
            break;
        case ColumnType::Double:
            out.push_double(in.double_at(row));
            break;
        case ColumnType::Text:
            out.push_text(in.text_at(row));
            break;
    }
}

// Works column by column, so an empty row list still gives a table with all names and types.
// Indexes may repeat: {2, 0, 2} gives three rows, the first and last alike. They are not
// range-checked here.
Table take_rows(const Table& table, const std::vector<std::size_t>& rows) {
    Table out;
    for (std::size_t c = 0; c < table.column_count(); ++c) {
        const Column& in = table.column(c);
        Column column(in.type());
        column.reserve(rows.size());
        for (std::size_t r : rows) append_cell(in, r, column);
        out.add_column(table.column_names()[c], std::move(column));
    }
    return out;
}

std::vector<double> column_to_floats(const Column& column, const std::string& column_name) {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    // Starting from NaN lets the loop skip nulls and still leave the right value in their place.
    std::vector<double> out(column.size(), NaN);
    for (std::size_t r = 0; r < column.size(); ++r) {
        if (column.is_null(r)) continue;
        switch (column.type()) {
            case ColumnType::Int64:
                // Integers beyond 2^53 may be rounded here, since a double cannot hold each of
                // them exactly.
                out[r] = static_cast<double>(column.int_at(r));
                break;
            case ColumnType::Double:
                out[r] = column.double_at(r);
                break;
            case ColumnType::Text: {
                const std::string_view text = column.text_at(r);
                if (auto value = parse_double(text)) {
                    out[r] = *value;
                } else {
                    throw DBValueError("could not convert string to float: '" + std::string(text) +
                                       "' in column '" + column_name + "'");
                }
                break;
            }
        }
    }
    return out;
}

namespace {

using json = nlohmann::ordered_json;

json string_map_to_json(const StringMap& map) {
    // Starting from an explicit object makes an empty map come out as {} and not null, which
    // string_map_from_json would refuse. The ordered JSON type keeps the map's key order.
    json out = json::object();
    for (const auto& [k, v] : map) out[k] = v;
    return out;
}

json nested_to_json(const OrderedMap<StringMap>& map) {
    json out = json::object();
    for (const auto& [k, v] : map) out[k] = string_map_to_json(v);
    return out;
}

// Checks for the key first so that a missing entry raises DBValueError with the key's name. The
// reference points into the given object and is valid only as long as that object.
const json& member(const json& object, const char* key) {
    if (!object.contains(key)) {
        throw DBValueError(std::string("table metadata has no entry '") + key + "'");
    }
    return object.at(key);
}

StringMap string_map_from_json(const json& object, const char* what) {
    if (!object.is_object()) throw DBValueError(std::string("'") + what + "' is not a map");
    StringMap out;
    for (const auto& [k, v] : object.items()) {
        if (!v.is_string()) {
            throw DBValueError(std::string("'") + what + "' entry '" + k + "' is not text");
        }
        out.set(k, v.get<std::string>());
    }
    return out;
}

OrderedMap<StringMap> nested_from_json(const json& object, const char* what) {
    if (!object.is_object()) throw DBValueError(std::string("'") + what + "' is not a map");
    OrderedMap<StringMap> out;
    // The inner maps get the same label, so an error inside one names the schema field and not the
    // outer key.
    for (const auto& [k, v] : object.items()) out.set(k, string_map_from_json(v, what));
    return out;
}

std::vector<std::string> list_from_json(const json& array, const char* what) {
    if (!array.is_array()) throw DBValueError(std::string("'") + what + "' is not a list");
    std::vector<std::string> out;
    for (const auto& v : array) {
        if (!v.is_string()) throw DBValueError(std::string("'") + what + "' holds non-text");
        out.push_back(v.get<std::string>());
    }
    return out;
}

}  // namespace

json table_metadata_to_json(const TableMetadata& schema) {
    json out = json::object();
    out["base_table_name"] = schema._base_table_name;
    out["index_column_names"] = string_map_to_json(schema._index_column_names);
    out["key_column_names"] = string_map_to_json(schema._key_column_names);
    out["table_list_exclude"] = schema._table_list_exclude;
    out["column_list_exclude"] = schema._column_list_exclude;
    out["column_properties"] = nested_to_json(schema._column_properties);
    out["table_defs"] = nested_to_json(schema._table_defs);
    out["table_properties"] = nested_to_json(schema._table_properties);
    out["singleentry_table_defs"] = nested_to_json(schema._singleentry_table_defs);
    out["multientry_table_defs"] = nested_to_json(schema._multientry_table_defs);
    json alias = json::object();
    for (const auto& [k, v] : schema.alias) alias[k] = v;
    out["alias"] = alias;
    return out;
}

TableMetadata table_metadata_from_json(const json& object) {
    // Each field read below is required, even when empty, while unknown keys are ignored. A field
    // added here therefore makes metadata written without it unreadable. The schema is a local, so
    // a throw halfway hands no partly filled one to the caller.
    if (!object.is_object()) throw DBValueError("table metadata is not a map");
    TableMetadata schema;
    const json& base = member(object, "base_table_name");
    if (!base.is_string()) throw DBValueError("'base_table_name' is not text");
    schema._base_table_name = base.get<std::string>();
    schema._index_column_names =
        string_map_from_json(member(object, "index_column_names"), "index_column_names");
    schema._key_column_names =
        string_map_from_json(member(object, "key_column_names"), "key_column_names");
    schema._table_list_exclude =
        list_from_json(member(object, "table_list_exclude"), "table_list_exclude");
    schema._column_list_exclude =
        list_from_json(member(object, "column_list_exclude"), "column_list_exclude");
    schema._column_properties =
        nested_from_json(member(object, "column_properties"), "column_properties");
    schema._table_defs = nested_from_json(member(object, "table_defs"), "table_defs");
    schema._table_properties =
        nested_from_json(member(object, "table_properties"), "table_properties");
    schema._singleentry_table_defs =
        nested_from_json(member(object, "singleentry_table_defs"), "singleentry_table_defs");
    schema._multientry_table_defs =
        nested_from_json(member(object, "multientry_table_defs"), "multientry_table_defs");
    for (const auto& [k, v] : string_map_from_json(member(object, "alias"), "alias")) {
        schema.alias.set(k, v);
    }
    return schema;
}

}  // namespace tessaline
