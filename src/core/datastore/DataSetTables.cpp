// The tables and columns of the database of DBEventDataSetBase, and their lengths.
#include <algorithm>

#include "core/datastore/DBEventDataSetBase.h"
#include "core/datastore/DataSetInternals.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {

std::vector<std::string> DBEventDataSetBase::get_table_list() {
    if (caches_->table_list) return *caches_->table_list;
    std::vector<std::string> tables;
    try {
        Table result = conn->query_table(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
            "ESCAPE '\\' ORDER BY name");
        if (result.column_count() > 0) {
            const Column& names = result.column(0);
            for (std::size_t r = 0; r < names.size(); ++r) {
                if (names.type() != ColumnType::Text) continue;
                const std::string t(names.text_at(r));
                const auto& hidden = schema_._table_list_exclude;
                if (std::find(hidden.begin(), hidden.end(), t) == hidden.end()) tables.push_back(t);
            }
        }
    } catch (const SqliteError& e) {
        log(LogLevel::Warning, "get_table_list", e.what());
        return {};
    }
    std::sort(tables.begin(), tables.end());
    caches_->table_list = tables;
    return tables;
}

std::vector<std::string> DBEventDataSetBase::get_singleentry_table_list() {
    if (!caches_->singleentry_tables) {
        std::vector<std::string> tables;
        for (const auto& [table, defs] : schema_._singleentry_table_defs) {
            const auto& hidden = schema_._table_list_exclude;
            if (std::find(hidden.begin(), hidden.end(), table) == hidden.end())
                tables.push_back(table);
        }
        caches_->singleentry_tables = tables;
    }
    return *caches_->singleentry_tables;
}

std::vector<std::string> DBEventDataSetBase::get_multientry_table_list() {
    if (!caches_->multientry_tables) {
        std::vector<std::string> tables;
        for (const auto& [table, defs] : schema_._multientry_table_defs) {
            const auto& hidden = schema_._table_list_exclude;
            if (std::find(hidden.begin(), hidden.end(), table) == hidden.end())
                tables.push_back(table);
        }
        caches_->multientry_tables = tables;
    }
    return *caches_->multientry_tables;
}

std::vector<std::string> DBEventDataSetBase::get_column_list_by_table(const std::string& table) {
    if (const auto* cached = caches_->columns_by_table.get(table)) return *cached;
    const std::vector<std::string> tables = get_table_list();
    if (std::find(tables.begin(), tables.end(), table) == tables.end()) return {};
    std::vector<std::string> columns;
    try {
        SqliteStatement stmt = conn->prepare("SELECT name FROM pragma_table_info(?)");
        stmt.bind_text(1, table);
        const auto& hidden = schema_._column_list_exclude;
        while (stmt.step()) {
            std::string column = stmt.column_text(0);
            if (std::find(hidden.begin(), hidden.end(), column) == hidden.end()) {
                columns.push_back(std::move(column));
            }
        }
    } catch (const SqliteError& e) {
        log(LogLevel::Warning, "get_column_list_by_table", e.what());
        return {};
    }
    caches_->columns_by_table.set(table, columns);
    return columns;
}

namespace {
std::vector<std::string> distinct_columns(DBEventDataSetBase& set,
                                          const std::vector<std::string>& tables) {
    std::vector<std::string> out;
    for (const std::string& table : tables) {
        for (const std::string& column : set.get_column_list_by_table(table)) {
            if (std::find(out.begin(), out.end(), column) == out.end()) out.push_back(column);
        }
    }
    return out;
}
}  // namespace

std::vector<std::string> DBEventDataSetBase::get_singleentry_column_list() {
    if (!caches_->singleentry_columns) {
        caches_->singleentry_columns = distinct_columns(*this, get_singleentry_table_list());
    }
    return *caches_->singleentry_columns;
}

std::vector<std::string> DBEventDataSetBase::get_multientry_column_list() {
    if (!caches_->multientry_columns) {
        caches_->multientry_columns = distinct_columns(*this, get_multientry_table_list());
    }
    return *caches_->multientry_columns;
}

std::optional<std::int64_t> DBEventDataSetBase::get_table_length(const std::string& table) {
    if (const std::int64_t* cached = caches_->table_lengths.get(table)) return *cached;
    const std::vector<std::string> tables = get_table_list();
    if (std::find(tables.begin(), tables.end(), table) == tables.end()) return 0;
    try {
        SqliteStatement stmt = conn->prepare("SELECT COUNT(*) FROM " + quote_identifier(table));
        stmt.step();
        const std::int64_t rows = stmt.column_int(0);
        caches_->table_lengths.set(table, rows);
        return rows;
    } catch (const SqliteError& e) {
        log(LogLevel::Warning, "get_table_length", e.what());
        return std::nullopt;
    }
}

std::int64_t DBEventDataSetBase::length() {
    return get_table_length(schema_._base_table_name).value_or(0);
}

}  // namespace tessaline
