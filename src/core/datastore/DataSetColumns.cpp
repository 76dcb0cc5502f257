// Column reads and changes of DBEventDataSetBase.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/common/NumberFormat.h"
#include "core/datastore/DBEventDataSetBase.h"
#include "core/datastore/DataSetInternals.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {

namespace {

ColumnFetch list_form(const Table& table, const std::vector<std::string>& requested) {
    ColumnFetch out;
    for (const std::string& name : requested) {
        if (table.has_column(name)) {
            out.columns.emplace_back(column_to_floats(table.column(name), name));
        } else {
            out.columns.emplace_back(std::nullopt);
        }
    }
    return out;
}

// Rolls back an open transaction when a column change fails half-way.
void rollback(SqliteConnection& conn) {
    try {
        conn.exec("ROLLBACK");
    } catch (const SqliteError&) {
        // no transaction was open
    }
}

const char* sql_type_of_value(const SqlValue& value) {
    switch (value.index()) {
        case 0:
            return "NULL";
        case 1:
            return "INTEGER";
        case 2:
            return "REAL";
        default:
            return "TEXT";
    }
}

// One UPDATE per row of the table in index order, in one transaction: bind_row(stmt, r) binds
// row r's value_count new values as the first parameters, the row's index value follows.
template <class BindRow>
void update_rows(SqliteConnection& conn, const std::string& table, const std::string& assignments,
                 int value_count, const std::string& index, const Column& index_values,
                 BindRow bind_row) {
    conn.exec("BEGIN");
    SqliteStatement stmt = conn.prepare("UPDATE " + quote_identifier(table) + " SET " +
                                        assignments + " WHERE " + quote_identifier(index) + " = ?");
    const int index_parameter = value_count + 1;
    for (std::size_t r = 0; r < index_values.size(); ++r) {
        bind_row(stmt, r);
        stmt.bind_cell(index_parameter, index_values, r);
        stmt.step();
        stmt.reset();
    }
    conn.exec("COMMIT");
}

void bind_value(SqliteStatement& stmt, int index, const SqlValue& value) {
    switch (value.index()) {
        case 0:
            stmt.bind_null(index);
            break;
        case 1:
            stmt.bind_int(index, std::get<std::int64_t>(value));
            break;
        case 2:
            stmt.bind_double(index, std::get<double>(value));
            break;
        default:
            stmt.bind_text(index, std::get<std::string>(value));
            break;
    }
}

}  // namespace

ColumnFetch DBEventDataSetBase::get_columns(const std::string& table_name,
                                            const std::vector<std::string>& column_name_list,
                                            bool get_df) {
    if (!contains(get_table_list(), table_name)) return {};
    const std::vector<std::string> available = get_column_list_by_table(table_name);
    std::vector<std::string> wanted;
    std::vector<std::string> missing;
    const bool all = column_name_list.size() == 1 && column_name_list.front() == "*";
    if (all) {
        wanted = available;
    } else {
        for (const std::string& column : column_name_list) {
            (contains(available, column) ? wanted : missing).push_back(column);
        }
    }
    if (!missing.empty()) {
        std::string names;
        for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
        log(LogLevel::Warning, "get_columns",
            "columns not in table '" + table_name + "': " + names);
    }
    if (wanted.empty()) return {};
    Table result;
    try {
        result = conn->query_table("SELECT " + joined_identifiers(wanted, "") + " FROM " +
                                   quote_identifier(table_name));
    } catch (const SqliteError& e) {
        log(LogLevel::Warning, "get_columns", e.what());
        return {};
    }
    if (get_df) return ColumnFetch{std::move(result), {}};
    return list_form(result, all ? wanted : column_name_list);
}

Status DBEventDataSetBase::set_column(const std::string& table_name, const std::string& column_name,
                                      const Column& values,
                                      const std::optional<SqlValue>& single_value) {
    const char* OP = "set_column";
    std::string table = table_name;
    const std::vector<std::string> tables = get_table_list();
    if (table.empty()) {
        for (const std::string& t : tables) {
            if (contains(get_column_list_by_table(t), column_name)) table = t;
        }
    }
    if (!contains(tables, table) || !contains(get_column_list_by_table(table), column_name)) {
        return refuse(LogLevel::Warning, OP,
                      "no column '" + column_name + "' in table '" + table + "', nothing written");
    }
    const std::string* index = schema_._index_column_names.get(table);
    if (index == nullptr) {
        return refuse(LogLevel::Warning, OP, "table '" + table + "' has no index column");
    }
    try {
        const Table index_values = conn->query_table("SELECT " + quote_identifier(*index) +
                                                     " FROM " + quote_identifier(table));
        const std::size_t rows = index_values.row_count();
        if (values.size() != rows && !single_value) {
            return Failure{"DBEventDataSetBase > set_column: column length (" +
                           std::to_string(values.size()) + ") does not match table '" + table +
                           "' length (" + std::to_string(rows) + ")"};
        }
        const bool per_row = values.size() == rows;
        update_rows(*conn, table, quote_identifier(column_name) + " = ?", 1, *index,
                    index_values.column(0), [&](SqliteStatement& stmt, std::size_t r) {
                        if (per_row) {
                            stmt.bind_cell(1, values, r);
                        } else {
                            bind_value(stmt, 1, *single_value);
                        }
                    });
        return Status::success();
    } catch (const SqliteError& e) {
        rollback(*conn);
        return refuse(LogLevel::Warning, OP, e.what());
    }
}

Status DBEventDataSetBase::set_columns(const std::string& table,
                                       const std::vector<NamedColumn>& columns) {
    const char* OP = "set_columns";
    const std::vector<std::string> present = get_column_list_by_table(table);
    if (!contains(get_table_list(), table)) {
        return refuse(LogLevel::Warning, OP, "no table '" + table + "', nothing written");
    }
    for (const NamedColumn& column : columns) {
        if (!contains(present, column.name)) {
            return refuse(
                LogLevel::Warning, OP,
                "no column '" + column.name + "' in table '" + table + "', nothing written");
        }
    }
    const std::string* index = schema_._index_column_names.get(table);
    if (index == nullptr) {
        return refuse(LogLevel::Warning, OP, "table '" + table + "' has no index column");
    }
    if (columns.empty()) return Status::success();
    try {
        const Table index_values = conn->query_table("SELECT " + quote_identifier(*index) +
                                                     " FROM " + quote_identifier(table));
        const std::size_t rows = index_values.row_count();
        std::string assignments;
        for (const NamedColumn& column : columns) {
            if (column.values.size() != rows) {
                return refuse(LogLevel::Warning, OP,
                              "column '" + column.name + "' has " +
                                  std::to_string(column.values.size()) + " values for " +
                                  std::to_string(rows) + " rows of table '" + table +
                                  "', nothing written");
            }
            assignments +=
                (assignments.empty() ? "" : ", ") + quote_identifier(column.name) + " = ?";
        }
        // One transaction: every column is written or none is.
        update_rows(*conn, table, assignments, static_cast<int>(columns.size()), *index,
                    index_values.column(0), [&](SqliteStatement& stmt, std::size_t r) {
                        for (std::size_t c = 0; c < columns.size(); ++c)
                            stmt.bind_cell(static_cast<int>(c) + 1, columns[c].values, r);
                    });
        return Status::success();
    } catch (const SqliteError& e) {
        rollback(*conn);
        return refuse(LogLevel::Warning, OP, e.what());
    }
}

Status DBEventDataSetBase::add_column(const std::string& table_name, const std::string& column_name,
                                      const std::string& column_alias, const Column& values,
                                      const SqlValue& default_value) {
    const char* OP = "add_column";
    if (!contains(get_table_list(), table_name)) {
        return refuse(LogLevel::Warning, OP, "no table '" + table_name + "'");
    }
    if (column_name.empty()) {
        return refuse(LogLevel::Warning, OP, "empty column name");
    }
    if (contains(get_column_list_by_table(table_name), column_name)) {
        return refuse(LogLevel::Warning, OP,
                      "column '" + column_name + "' already exists in '" + table_name +
                          "', use set_column to change its values");
    }
    const std::string* index = schema_._index_column_names.get(table_name);
    if (index == nullptr) {
        return refuse(LogLevel::Warning, OP, "table '" + table_name + "' has no index column");
    }
    std::string sql_type = "TEXT";
    if (values.size() > 0) {
        sql_type = values.type() == ColumnType::Int64    ? "INTEGER"
                   : values.type() == ColumnType::Double ? "REAL"
                                                         : "TEXT";
    } else if (!(std::holds_alternative<std::string>(default_value) &&
                 std::get<std::string>(default_value).empty())) {
        sql_type = sql_type_of_value(default_value);
    }
    try {
        conn->exec("ALTER TABLE " + quote_identifier(table_name) + " ADD " +
                   quote_identifier(column_name) + " " + sql_type);
        clear_column_caches(table_name);
        const Table index_values = conn->query_table("SELECT " + quote_identifier(*index) +
                                                     " FROM " + quote_identifier(table_name));
        const std::size_t rows = index_values.row_count();
        const bool per_row = values.size() == rows;
        if (!per_row && std::holds_alternative<std::monostate>(default_value)) {
            return refuse(LogLevel::Warning, OP,
                          "column '" + column_name +
                              "' added without values: " + std::to_string(values.size()) +
                              " values for " + std::to_string(rows) + " rows and no default");
        }
        update_rows(*conn, table_name, quote_identifier(column_name) + " = ?", 1, *index,
                    index_values.column(0), [&](SqliteStatement& stmt, std::size_t r) {
                        if (per_row) {
                            stmt.bind_cell(1, values, r);
                        } else {
                            bind_value(stmt, 1, default_value);
                        }
                    });
    } catch (const SqliteError& e) {
        rollback(*conn);
        return refuse(LogLevel::Warning, OP, e.what());
    }
    clear_column_caches(table_name);
    schema_._table_defs[table_name].set(column_name, sql_type);
    if (StringMap* defs = schema_._singleentry_table_defs.get(table_name)) {
        defs->set(column_name, sql_type);
    }
    if (StringMap* defs = schema_._multientry_table_defs.get(table_name)) {
        defs->set(column_name, sql_type);
    }
    schema_.alias.set(column_name, column_alias);
    (*_db_metadata)["table_metadata"] = table_metadata_to_json(schema_);
    return Status::success();
}

Result<std::vector<double>> DBEventDataSetBase::drop_column(const std::string& table_name,
                                                            const std::string& column_name) {
    const char* OP = "drop_column";
    if (!contains(get_table_list(), table_name) ||
        !contains(get_column_list_by_table(table_name), column_name)) {
        return refuse(LogLevel::Warning, OP,
                      "no column '" + column_name + "' in table '" + table_name + "'");
    }
    std::vector<double> values;
    try {
        const Table read = conn->query_table("SELECT " + quote_identifier(column_name) + " FROM " +
                                             quote_identifier(table_name));
        const Column& column = read.column(0);
        values.resize(column.size());
        // Text that is not a number comes back as NaN: the values are a courtesy, the drop is
        // what was asked for.
        for (std::size_t r = 0; r < column.size(); ++r) {
            if (column.type() == ColumnType::Text && !column.is_null(r)) {
                values[r] = parse_double(column.text_at(r)).value_or(std::nan(""));
            } else {
                values[r] = column.as_double(r);
            }
        }
        conn->exec("ALTER TABLE " + quote_identifier(table_name) + " DROP COLUMN " +
                   quote_identifier(column_name));
        conn->commit();
    } catch (const SqliteError& e) {
        return refuse(LogLevel::Warning, OP, e.what());
    }
    clear_column_caches(table_name);
    auto& hidden = schema_._column_list_exclude;
    hidden.erase(std::remove(hidden.begin(), hidden.end(), column_name), hidden.end());
    schema_._column_properties.erase(column_name);
    for (auto* defs : {&schema_._table_defs, &schema_._singleentry_table_defs,
                       &schema_._multientry_table_defs}) {
        if (StringMap* table_defs = defs->get(table_name)) table_defs->erase(column_name);
    }
    schema_.alias.erase(column_name);
    (*_db_metadata)["table_metadata"] = table_metadata_to_json(schema_);
    return values;
}

}  // namespace tessaline
