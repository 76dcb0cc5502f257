// Loading an event table into the database of DBEventDataSetBase: schema columns kept, typed
// and completed, multi-entry columns split into their tables, all written to SQLite.
#include <algorithm>
#include <cmath>
#include <set>

#include "core/common/NumberFormat.h"
#include "core/common/StringUtils.h"
#include "core/datastore/DBEventDataSetBase.h"
#include "core/datastore/DataSetInternals.h"
#include "core/datastore/EventIds.h"
#include "core/datastore/SqlFunctions.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {

namespace {

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// A column the event table lacks: empty (NULL) cells of its SQL type, so no made-up 0 or ""
// reads as a value (type 0 is "accepted", a duration of 0 a real one).
Column null_column(const std::string& sql_type, std::size_t rows) {
    const ColumnType type = sql_type == "INTEGER" || sql_type == "BLOB" ? ColumnType::Int64
                            : sql_type == "REAL"                        ? ColumnType::Double
                                                                        : ColumnType::Text;
    Column column(type);
    column.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) column.push_null();
    return column;
}

}  // namespace

// Cells named in a warning about one column; the rest are counted.
namespace {
constexpr std::size_t NAMED_BAD_CELLS = 3;
}  // namespace

std::string coerce_numeric_column(Column& column, const std::string& name,
                                  const std::string& sql_type, const Column* ids) {
    const std::size_t rows = column.size();
    std::vector<std::optional<double>> values(rows);
    bool integral = sql_type == "INTEGER";
    std::size_t bad = 0;
    std::string named;
    for (std::size_t row = 0; row < rows; ++row) {
        if (column.is_null(row)) continue;
        const std::string_view cell = trim_whitespace(column.text_at(row));
        if (cell.empty()) continue;
        if (const auto whole = parse_int64(cell); whole && integral) {
            values[row] = static_cast<double>(*whole);
            continue;
        }
        if (const auto number = parse_double(cell)) {
            values[row] = *number;
            if (integral && !(std::isfinite(*number) && std::trunc(*number) == *number &&
                              std::abs(*number) < 9.2e18))
                integral = false;
            continue;
        }
        if (++bad <= NAMED_BAD_CELLS) {
            named += (named.empty() ? "" : ", ") + std::string("event ") +
                     (ids != nullptr ? event_id_text(*ids, row) : std::to_string(row + 1)) + " ('" +
                     std::string(column.text_at(row)) + "')";
        }
    }
    // Integer cells are read again so values beyond 2^53 keep every digit.
    Column out(integral ? ColumnType::Int64 : ColumnType::Double);
    out.reserve(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        if (!values[row] || std::isnan(*values[row])) {
            out.push_null();
        } else if (integral) {
            const auto whole = parse_int64(trim_whitespace(column.text_at(row)));
            out.push_int(whole ? *whole : static_cast<std::int64_t>(*values[row]));
        } else {
            out.push_double(*values[row]);
        }
    }
    column = std::move(out);
    if (bad == 0) return {};
    std::string warning =
        "column '" + name + "' holds " + std::to_string(bad) +
        (bad == 1 ? " value that is not a number" : " values that are not numbers") +
        ", left empty (NULL): " + named;
    if (bad > NAMED_BAD_CELLS) warning += " and " + std::to_string(bad - NAMED_BAD_CELLS) + " more";
    return warning;
}

void DBEventDataSetBase::acquire_db(std::optional<Table> events_db, const std::string& path,
                                    std::shared_ptr<SqliteConnection> connection,
                                    OrderedMap<Table> other_tables) {
    if (connection) {
        conn = std::move(connection);
        add_custom_sql_functions(*conn);
        return;
    }
    if (!events_db && !is_memory_path(path)) {
        auto opened = SqliteConnection::open(path);
        if (!opened) {
            throw DBValueError("DBEventDataSetBase > acquire_db: cannot open database '" + path +
                               "': " + opened.error());
        }
        conn = opened.take();
        add_custom_sql_functions(*conn);
        return;
    }
    if (!events_db) {
        throw DBValueError(
            "DBEventDataSetBase > acquire_db: no database source specified for data '" + name +
            "'");
    }
    if (events_db->has_column("id")) {
        if (Status ids = check_event_ids(events_db->column("id")); !ids) {
            throw DBValueError("events: " + ids.message());
        }
    }
    staging_tables_.clear();
    staging_tables_.set("events", std::move(*events_db));
    for (auto& [table, rows] : other_tables) staging_tables_.set(table, std::move(rows));
    try {
        _select_potentially_present_columns("events", schema_._table_defs);
        if (const StringMap* defs = schema_._table_defs.get("events")) {
            _coerce_to_schema_types("events", *defs);
            _add_potentially_missing_columns("events", *defs);
        }
        _move_multientry("events");
        if (!absent_columns_.empty()) {
            const std::string warning =
                "events.csv has no column " + join(absent_columns_, ", ") + "; left empty (NULL)";
            log(LogLevel::Warning, "acquire_db", warning);
            load_warnings_.push_back(warning);
        }
        conn = _create_sql_db_from_pd(path);
    } catch (...) {
        staging_tables_.clear();
        throw;
    }
    add_custom_sql_functions(*conn);
}

void DBEventDataSetBase::_select_potentially_present_columns(
    const std::string& table, const OrderedMap<StringMap>& table_defs) {
    Table* staged = staging_tables_.get(table);
    if (staged == nullptr || table_defs.empty()) return;
    std::set<std::string> defined;
    for (const auto& [t, defs] : table_defs) {
        for (const auto& [column, type] : defs) defined.insert(column);
    }
    std::vector<std::string> dropped;
    for (const std::string& column : staged->column_names()) {
        if (defined.count(column) == 0) dropped.push_back(column);
    }
    for (const std::string& column : dropped) staged->drop_column(column);
    if (!dropped.empty()) {
        // A misspelt or differently cased header lands here; its values are not loaded.
        const std::string warning =
            "events.csv columns not defined in the schema were left out: " + join(dropped, ", ");
        log(LogLevel::Warning, "_select_potentially_present_columns", warning);
        load_warnings_.push_back(warning);
    }
}

void DBEventDataSetBase::_add_potentially_missing_columns(const std::string& table,
                                                          const StringMap& column_types) {
    Table* staged = staging_tables_.get(table);
    if (staged == nullptr) return;
    const std::string* index = schema_._index_column_names.get(table);
    for (const auto& [column, type] : column_types) {
        if (staged->has_column(column) || (index != nullptr && column == *index)) continue;
        staged->add_column(column, null_column(type, staged->row_count()));
        // Columns the workbench fills itself (cluster labels) are absent until it has.
        const StringMap* props = schema_._column_properties.get(column);
        const bool listed = std::find(absent_columns_.begin(), absent_columns_.end(), column) !=
                            absent_columns_.end();
        if ((props == nullptr || !props->contains("filled_by")) && !listed)
            absent_columns_.push_back(column);
    }
}

void DBEventDataSetBase::_coerce_to_schema_types(const std::string& table,
                                                 const StringMap& column_types) {
    Table* staged = staging_tables_.get(table);
    if (staged == nullptr) return;
    const std::string* key = schema_._key_column_names.get(table);
    const Column* ids = staged->has_column("id") ? &staged->column("id") : nullptr;
    std::vector<std::string> warnings;
    for (const auto& [column, type] : column_types) {
        if (!staged->has_column(column) || (key != nullptr && column == *key)) continue;
        if (type != "INTEGER" && type != "REAL") continue;
        Column& cells = staged->column(column);
        if (cells.type() != ColumnType::Text) continue;
        std::string warning = coerce_numeric_column(cells, column, type, ids);
        if (!warning.empty()) warnings.push_back(std::move(warning));
    }
    for (std::string& warning : warnings) {
        log(LogLevel::Warning, "_coerce_to_schema_types", warning);
        load_warnings_.push_back(std::move(warning));
    }
}

Status DBEventDataSetBase::_add_column(const std::string& table, const std::string& column,
                                       const Column& values, const SqlValue& default_value) {
    Table* staged = staging_tables_.get(table);
    if (staged == nullptr) return Status::failure("no staged table '" + table + "'");
    if (staged->has_column(column)) {
        return Status::failure("column '" + column + "' already exists in '" + table + "'");
    }
    const std::size_t rows = staged->row_count();
    if (values.size() == rows && (rows > 0 || staged->column_count() == 0)) {
        staged->add_column(column, values);
        return Status::success();
    }
    Column filled;
    if (std::holds_alternative<std::int64_t>(default_value)) {
        filled = Column(ColumnType::Int64);
        for (std::size_t i = 0; i < rows; ++i)
            filled.push_int(std::get<std::int64_t>(default_value));
    } else if (std::holds_alternative<double>(default_value)) {
        filled = Column(ColumnType::Double);
        for (std::size_t i = 0; i < rows; ++i) filled.push_double(std::get<double>(default_value));
    } else if (std::holds_alternative<std::string>(default_value)) {
        filled = Column(ColumnType::Text);
        for (std::size_t i = 0; i < rows; ++i)
            filled.push_text(std::get<std::string>(default_value));
    } else {
        filled = Column(ColumnType::Double);
        for (std::size_t i = 0; i < rows; ++i) filled.push_null();
    }
    staged->add_column(column, std::move(filled));
    return Status::success();
}

void DBEventDataSetBase::_move_multientry(const std::string& table) {
    Table* events = staging_tables_.get(table);
    if (events == nullptr) return;
    const StringMap* event_defs = schema_._table_defs.get("events");
    for (const auto& [multi_table, defs] : schema_._multientry_table_defs) {
        std::vector<std::string> present;
        for (const auto& [column, type] : defs) {
            if (events->has_column(column)) present.push_back(column);
        }
        if (present.empty()) continue;
        std::vector<std::string> value_columns;
        for (const std::string& column : present) {
            const bool single = event_defs != nullptr && event_defs->contains(column);
            if (!single && column != "id") value_columns.push_back(column);
        }
        if (!staging_tables_.contains(multi_table)) {
            if (!events->has_column("id")) {
                log(LogLevel::Warning, "_move_multientry",
                    "no 'id' column to key table '" + multi_table + "' by");
                continue;
            }
            std::vector<std::string> text_warnings;
            Table split = _multientryNcol_to_singleentyNcol_table(*events, "id", value_columns,
                                                                  false, "idx", &text_warnings);
            for (const std::string& warning : text_warnings) {
                log(LogLevel::Warning, "_move_multientry", warning);
                load_warnings_.push_back(warning);
            }
            staging_tables_.set(multi_table, std::move(split));
            events = staging_tables_.get(table);  // the map may have grown
        }
        for (const std::string& column : value_columns) events->drop_column(column);
        _add_potentially_missing_columns(multi_table, defs);
    }
}

std::shared_ptr<SqliteConnection> DBEventDataSetBase::_create_sql_db_from_pd(
    const std::string& path) {
    auto opened = SqliteConnection::open(path);
    if (!opened) {
        throw std::runtime_error("DBEventDataSetBase > _create_sql_db: cannot open '" + path +
                                 "': " + opened.error());
    }
    std::shared_ptr<SqliteConnection> connection = opened.take();
    // The connection's own sync level, restored (with one sync of everything) after the build.
    std::int64_t synchronous = -1;
    try {
        // Large pages: fewer b-tree splits while a million level rows are appended.
        connection->exec("PRAGMA page_size = 65536");
        {
            SqliteStatement level = connection->prepare("PRAGMA synchronous");
            if (level.step()) synchronous = level.column_int(0);
        }
        // No sync per table while the tables are written: they reach the disk together below,
        // before the dataset is handed out.
        if (synchronous > 0) connection->exec("PRAGMA synchronous = OFF");
    } catch (const SqliteError& e) {
        log(LogLevel::Debug, "_create_sql_db_from_pd", e.what());
    }
    while (!staging_tables_.empty()) {
        auto& [table, rows] = *staging_tables_.begin();
        try {
            const std::string* index = schema_._index_column_names.get(table);
            if (index == nullptr) {
                throw SqliteError("the schema names no index column for table '" + table + "'");
            }
            write_table(*connection, table, rows, *index);
        } catch (const std::exception& e) {
            const std::string text =
                "DBEventDataSetBase > _create_sql_db: error migrating table '" + table +
                "': " + e.what();
            log_at(logger, LogLevel::Error, text);
            connection->close();
            throw std::runtime_error(text);
        }
        staging_tables_.erase(std::string(table));
    }
    if (synchronous > 0) {
        try {
            // Back to the connection's level; the write that follows commits with a sync of the
            // file, which takes every table written above to the disk with it.
            connection->exec("PRAGMA synchronous = " + std::to_string(synchronous));
            std::int64_t user_version = 0;
            {
                SqliteStatement version = connection->prepare("PRAGMA user_version");
                if (version.step()) user_version = version.column_int(0);
            }
            connection->exec("PRAGMA user_version = " + std::to_string(user_version));
        } catch (const SqliteError& e) {
            const std::string text =
                "DBEventDataSetBase > _create_sql_db: cannot sync the new database: " +
                std::string(e.what());
            log_at(logger, LogLevel::Error, text);
            connection->close();
            throw std::runtime_error(text);
        }
    }
    return connection;
}

}  // namespace tessaline
