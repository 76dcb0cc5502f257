// Queries of DBEventDataSetBase and the subsets made from them.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/datastore/DBEventDataSetBase.h"
#include "core/datastore/DBEventSubset.h"
#include "core/datastore/DataSetInternals.h"
#include "core/datastore/RowExpression.h"
#include "core/datastore/SqlFunctions.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {

Table DBEventDataSetBase::query_db_via_sql(const std::string& sql_query) {
    log(LogLevel::Debug, "query_db_via_sql", sql_query);
    try {
        return conn->query_table(sql_query, SqlAccess::ReadOnly);
    } catch (const SqliteError& e) {
        const std::string text = "DBEventDataSetBase > query_db_via_sql: " + sql_query +
                                 ", sql query error: " + e.what();
        log_at(logger, LogLevel::Warning, text);
        throw DBValueError(text);
    }
}

std::optional<Table> DBEventDataSetBase::query_table_via_expression(const std::string& table_name,
                                                                    const std::string& expression) {
    const char* OP = "query_table_via_expression";
    if (!contains(get_table_list(), table_name)) return std::nullopt;
    auto parsed = RowExpression::parse(expression);
    if (!parsed) {
        log(LogLevel::Warning, OP, parsed.error());
        throw DBValueError(parsed.error());
    }
    Table table = get_columns(table_name, {"*"}, true).table;
    auto selected = parsed->evaluate(table);
    if (!selected) {
        log(LogLevel::Warning, OP, selected.error());
        throw DBValueError(selected.error());
    }
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < selected->size(); ++r) {
        if ((*selected)[r] != 0) rows.push_back(r);
    }
    return take_rows(table, rows);
}

namespace {
constexpr const char* SOURCE_SCHEMA = "subset_source";
}

Result<std::shared_ptr<DBEventSubset>> DBEventDataSetBase::make_subset_via_sql(
    const std::string& subset_name, const std::string& sql_query) {
    const char* OP = "make_subset_via_sql";
    log(LogLevel::Debug, OP, sql_query);
    // Only the ids are read back: the subset's rows are copied inside SQLite.
    std::optional<Column> ids;
    try {
        ids = conn->query_column(sql_query, "id", SqlAccess::ReadOnly);
        if (!ids)
            conn->prepare(sql_query,
                          SqlAccess::ReadOnly);  // a statement that does not compile still fails
    } catch (const SqliteError& e) {
        // Refused and stopped statements among them: each failure names the statement and why.
        return refuse(LogLevel::Warning, OP,
                      "DBEventDataSetBase > query_db_via_sql: " + sql_query +
                          ", sql query error: " + e.what());
    }
    if (!ids) {
        return Failure{
            "DBEventDataSetBase > make_subset_via_sql: the query result has no "
            "column 'id': " +
            sql_query};
    }
    return make_subset_from_ids(
        subset_name, *ids, [&] { return query_db_via_sql(sql_query); }, sql_query);
}

Result<std::shared_ptr<DBEventSubset>> DBEventDataSetBase::make_subset_via_expression(
    const std::string& subset_name, const std::string& expression) {
    const char* OP = "make_subset_via_expression";
    std::optional<Table> rows;
    try {
        rows = query_table_via_expression("events", expression);
    } catch (const DBValueError& e) {
        return refuse(LogLevel::Warning, OP, e.what());
    }
    if (!rows) {
        return refuse(LogLevel::Warning, OP, "no table 'events'");
    }
    if (!rows->has_column("id")) {
        return refuse(LogLevel::Warning, OP, "table 'events' has no column 'id'");
    }
    return make_subset_from_ids(
        subset_name, rows->column("id"), [&] { return *rows; }, "EXPR:" + expression);
}

std::shared_ptr<SqliteConnection> DBEventDataSetBase::copy_selected_rows(const std::string& path,
                                                                         const Column& ids) {
    auto opened = SqliteConnection::open(path);
    if (!opened) throw SqliteError(opened.error());
    std::shared_ptr<SqliteConnection> out = opened.take();
    const std::string source = quote_identifier(SOURCE_SCHEMA);
    {
        SqliteStatement attach = out->prepare("ATTACH DATABASE ? AS " + source);
        attach.bind_text(1, conn->path());
        attach.step();
    }
    out->exec("CREATE TEMP TABLE temp_subset_selection (id)");
    out->exec("BEGIN");
    {
        SqliteStatement insert = out->prepare("INSERT INTO temp.temp_subset_selection VALUES (?)");
        for (std::size_t r = 0; r < ids.size(); ++r) {
            insert.bind_cell(1, ids, r);
            insert.step();
            insert.reset();
        }
    }
    for (const std::string& table : get_table_list()) {
        const auto columns = get_column_list_by_table(table);
        if (std::find(columns.begin(), columns.end(), "id") == columns.end()) continue;
        // The table and its indices are made as the source made them (types, row key), then
        // filled with the selected events' rows in stored order.
        SqliteStatement definitions = out->prepare(
            "SELECT sql FROM " + source +
            ".sqlite_master WHERE tbl_name = ? AND sql IS NOT NULL ORDER BY type = 'index'");
        definitions.bind_text(1, table);
        std::vector<std::string> statements;
        while (definitions.step()) statements.push_back(definitions.column_text(0));
        for (const std::string& statement : statements) out->prepare(statement).step();
        out->exec("INSERT INTO main." + quote_identifier(table) + " SELECT * FROM " + source + "." +
                  quote_identifier(table) +
                  " WHERE \"id\" IN (SELECT id FROM temp.temp_subset_selection)");
    }
    out->exec("COMMIT");
    out->exec("DROP TABLE temp.temp_subset_selection");
    out->exec("DETACH DATABASE " + source);
    return out;
}

Result<std::shared_ptr<DBEventSubset>> DBEventDataSetBase::make_subset_from_ids(
    const std::string& subset_name, const Column& ids, const std::function<Table()>& selection_rows,
    const std::string& filter_string) {
    const char* OP = "make_subset_via_sql";
    std::string path = ":memory:";
    if (!is_memory_path(db_path)) {
        if (!is_safe_file_name_part(subset_name)) {
            return refuse(LogLevel::Warning, OP, unsafe_name_text(subset_name));
        }
        path = (std::filesystem::path(db_path).parent_path() / (subset_name + ".sqlite")).string();
    }

    DataSetArgs args;
    args.logger = logger;
    args.db_path = path;
    args.metadata_compression = metadata_compression;
    const nlohmann::ordered_json metadata = *_db_metadata;
    args.db_metadata = &metadata;

    const std::vector<std::string> tables = get_table_list();
    const bool has_events = std::find(tables.begin(), tables.end(), "events") != tables.end();
    const auto event_columns = get_column_list_by_table("events");
    try {
        if (has_events &&
            std::find(event_columns.begin(), event_columns.end(), "id") != event_columns.end()) {
            args.conn = copy_selected_rows(path, ids);
        } else {
            // Without a source event table the selection itself becomes the event table.
            args.events_db = selection_rows();
        }
    } catch (const std::exception& e) {
        return refuse(LogLevel::Warning, OP, e.what());
    }

    SubsetArgs subset_args;
    subset_args.parent_subset = name;
    subset_args.parent_dataset = child_parent_dataset();
    std::shared_ptr<DBEventSubset> subset;
    try {
        subset = std::make_shared<DBEventSubset>(subset_name, std::move(args), subset_args);
    } catch (const std::exception& e) {
        return refuse(LogLevel::Warning, OP, e.what());
    }
    subset->update_filter_metadata(child_filter_history(), filter_string);
    log(LogLevel::Info, OP,
        "subset '" + subset_name + "' holds " + std::to_string(subset->length()) + " events");
    return subset;
}

}  // namespace tessaline
