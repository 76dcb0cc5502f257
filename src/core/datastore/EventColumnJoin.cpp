// The per-event column join of DBEventDataSetBase: single-entry values beside every row of the
// multi-entry tables, joined in memory or in SQL.
#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "core/datastore/DBEventDataSetBase.h"
#include "core/datastore/DataSetInternals.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {

namespace {

// Rows arrive grouped by event when the multi-entry table is stored in event order (as the
// store writes it); then each event's first and last row (the baselines) are dropped from the
// joined row pairs here, before any copy. False, and nothing dropped, when they are not grouped.
bool drop_grouped_event_ends(const Column& me_key, std::vector<std::size_t>& me_rows,
                             std::vector<std::size_t>& se_rows) {
    for (std::size_t i = 1; i < me_rows.size(); ++i) {
        if (me_key.int_at(me_rows[i - 1]) > me_key.int_at(me_rows[i])) return false;
    }
    std::size_t kept = 0;
    for (std::size_t begin = 0; begin < me_rows.size();) {
        std::size_t end = begin + 1;
        const std::int64_t key = me_key.int_at(me_rows[begin]);
        while (end < me_rows.size() && me_key.int_at(me_rows[end]) == key) ++end;
        for (std::size_t k = begin + 1; k + 1 < end; ++k) {
            me_rows[kept] = me_rows[k];
            se_rows[kept] = se_rows[k];
            ++kept;
        }
        begin = end;
    }
    me_rows.resize(kept);
    se_rows.resize(kept);
    return true;
}

// The final inner join of the per-event parse, done in memory when both keys are integers:
// the same rows in the same order as the SQL join (multi-entry rows in stored order, each with
// its event's single-entry values), without an index lookup per level. se holds key, index,
// values; me holds index, key, values. Absent when the keys are not both integer columns.
std::optional<Table> join_by_event(const Table& se, const Table& me, bool drop_ends,
                                   bool& ends_dropped) {
    if (se.column_count() < 2 || me.column_count() < 2) return std::nullopt;
    const Column& se_key = se.column(0);
    const Column& me_key = me.column(1);
    if (se_key.type() != ColumnType::Int64 || me_key.type() != ColumnType::Int64) {
        return std::nullopt;
    }
    std::unordered_map<std::int64_t, std::vector<std::size_t>> rows_of_event;
    rows_of_event.reserve(se.row_count());
    for (std::size_t r = 0; r < se.row_count(); ++r) {
        if (!se_key.is_null(r)) rows_of_event[se_key.int_at(r)].push_back(r);
    }
    std::vector<std::size_t> me_rows;
    std::vector<std::size_t> se_rows;
    me_rows.reserve(me.row_count());
    se_rows.reserve(me.row_count());
    for (std::size_t r = 0; r < me.row_count(); ++r) {
        if (me_key.is_null(r)) continue;
        auto it = rows_of_event.find(me_key.int_at(r));
        if (it == rows_of_event.end()) continue;
        for (std::size_t s : it->second) {
            me_rows.push_back(r);
            se_rows.push_back(s);
        }
    }
    ends_dropped = drop_ends && drop_grouped_event_ends(me_key, me_rows, se_rows);
    Table out;
    out.add_column(me.column_names()[0], me.column(0).select_rows(me_rows));
    out.add_column(se.column_names()[0], se_key.select_rows(se_rows));
    for (std::size_t c = 2; c < se.column_count(); ++c) {
        out.add_column(se.column_names()[c], se.column(c).select_rows(se_rows));
    }
    for (std::size_t c = 2; c < me.column_count(); ++c) {
        out.add_column(me.column_names()[c], me.column(c).select_rows(me_rows));
    }
    return out;
}

constexpr const char* PARSE_OP = "parse_db_columns_by_event_id";

// The requested columns found in one group of tables (single- or multi-entry), with each
// table's index and key column; values are the columns that are neither.
struct ColumnPass {
    std::vector<std::string> tables;
    std::vector<std::string> index_columns;
    std::vector<std::string> key_columns;
    std::vector<std::string> columns;
    std::vector<std::string> values;
};

// A column asked for in several tables comes from the first that has it: `taken` holds the
// columns earlier tables and passes gave, and gains this pass's.
ColumnPass collect_pass(DBEventDataSetBase& ds, const std::vector<std::string>& tables,
                        const std::vector<std::string>& requested,
                        std::vector<std::string>& taken) {
    ColumnPass pass;
    const TableMetadata& schema = ds.table_metadata();
    for (const std::string& table : tables) {
        std::vector<std::string> mine;
        for (const std::string& column : ds.get_column_list_by_table(table)) {
            if (contains(requested, column) && !contains(taken, column)) mine.push_back(column);
        }
        if (mine.empty()) continue;
        pass.tables.push_back(table);
        const std::string* index = schema._index_column_names.get(table);
        const std::string* key = schema._key_column_names.get(table);
        pass.index_columns.push_back(index != nullptr ? *index : "idx");
        pass.key_columns.push_back(key != nullptr ? *key : "id");
        for (auto& column : mine) {
            taken.push_back(column);
            pass.columns.push_back(column);
        }
    }
    for (const std::string& column : pass.columns) {
        if (!contains(pass.index_columns, column) && !contains(pass.key_columns, column)) {
            pass.values.push_back(column);
        }
    }
    return pass;
}

// The SELECT of one pass under `alias`: its two id columns first (key first for the
// single-entry part), then its values.
std::string pass_sql(const ColumnPass& pass, const char* alias, bool key_first) {
    const std::string a = alias;
    const std::string first_a = key_first ? pass.key_columns[0] : pass.index_columns[0];
    const std::string first_b = key_first ? pass.index_columns[0] : pass.key_columns[0];
    std::string sql =
        "SELECT " + a + "." + quote_identifier(first_a) + "," + a + "." + quote_identifier(first_b);
    if (!pass.values.empty()) sql.append(",").append(joined_identifiers(pass.values, ""));
    sql += " FROM " + quote_identifier(pass.tables[0]) + " AS " + a + " ";
    // Further tables join on the index (multi-entry: row by row) or the key (single-entry).
    const std::vector<std::string>& join_columns =
        key_first ? pass.key_columns : pass.index_columns;
    for (std::size_t n = 1; n < pass.tables.size(); ++n) {
        const std::string t = "t_" + std::to_string(n);
        sql += "INNER JOIN " + quote_identifier(pass.tables[n]) + " AS " + t + " ON (" + a + "." +
               quote_identifier(join_columns[0]) + " = " + t + "." +
               quote_identifier(join_columns[n]) + ") ";
    }
    sql += ";";
    return sql;
}

// The SQL join of both parts once stored as temporary tables.
std::string stored_parts_join_sql(const ColumnPass& single, const ColumnPass& multi) {
    std::string values;
    if (!single.values.empty()) values.append(",").append(joined_identifiers(single.values, ""));
    if (!multi.values.empty()) values.append(",").append(joined_identifiers(multi.values, ""));
    return "SELECT me." + quote_identifier(multi.index_columns[0]) + ",se." +
           quote_identifier(single.key_columns[0]) + values +
           " FROM temp_singleentry AS se INNER JOIN temp_multientry AS me ON (se." +
           quote_identifier(single.key_columns[0]) + " = me." +
           quote_identifier(multi.key_columns[0]) + ")";
}

// The first and last level of an event are the baselines around it: keeps the inner levels of
// each event, events in id order (stable, so levels keep their stored order).
void drop_event_ends(Table& result) {
    const Column& id = result.column("id");
    std::vector<std::size_t> order(result.row_count());
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto less = [&](std::size_t a, std::size_t b) {
        if (id.is_null(a) || id.is_null(b)) return !id.is_null(a) && id.is_null(b);
        if (id.type() == ColumnType::Text) return id.text_at(a) < id.text_at(b);
        return id.as_double(a) < id.as_double(b);
    };
    auto same = [&](std::size_t a, std::size_t b) { return !less(a, b) && !less(b, a); };
    if (!std::is_sorted(order.begin(), order.end(), less)) {
        std::stable_sort(order.begin(), order.end(), less);
    }
    std::vector<std::size_t> kept;
    kept.reserve(order.size());
    for (std::size_t begin = 0; begin < order.size();) {
        std::size_t end = begin + 1;
        while (end < order.size() && same(order[begin], order[end])) ++end;
        for (std::size_t k = begin + 1; k + 1 < end; ++k) kept.push_back(order[k]);
        begin = end;
    }
    result = take_rows(result, kept);
}

// Reads the single- and multi-entry parts of a per-event parse and joins them by event: in
// memory where join_by_event can, else in SQL over temporary tables. Every failure drops the
// temporary tables, logs and throws DBValueError.
class EventColumnJoin {
  public:
    EventColumnJoin(SqliteConnection& conn, const LoggerPtr& logger)
        : conn_(conn), logger_(logger) {}

    Table join(const ColumnPass& single, const ColumnPass& multi, bool ends);

    void drop_temp() {
        try {
            conn_.exec("DROP TABLE IF EXISTS temp_multientry");
            conn_.exec("DROP TABLE IF EXISTS temp_singleentry");
            conn_.commit();
        } catch (const SqliteError& e) {
            log_at(logger_, LogLevel::Warning,
                   std::string("DBEventDataSetBase > ") + PARSE_OP + ": " + e.what());
        }
    }

  private:
    // part: "multientry", "singleentry", or empty for the join of both.
    DBValueError failed(const std::string& part, const std::string& sql, const SqliteError& e) {
        const std::string text = std::string("DBEventDataSetBase > ") + PARSE_OP + ": no " +
                                 (part.empty() ? "" : part + " ") +
                                 "columns returned, sql query error: " + sql + " : " + e.what();
        log_at(logger_, LogLevel::Warning, text);
        drop_temp();
        return DBValueError(text);
    }
    // A part is read straight from its SELECT; only the SQL join needs it stored as a
    // temporary table, which costs a write and a read of every level.
    Table read_part(const std::string& sql, const char* what) {
        try {
            return conn_.query_table(sql);
        } catch (const SqliteError& e) {
            throw failed(what, sql, e);
        }
    }
    void store_part(const std::string& sql, const char* temp_name, const char* what) {
        try {
            conn_.exec(std::string("DROP TABLE IF EXISTS ") + temp_name);
            conn_.exec(std::string("CREATE TEMP TABLE ") + temp_name + " AS " + sql);
            conn_.commit();
        } catch (const SqliteError& e) {
            throw failed(what, sql, e);
        }
    }
    Table join_stored_parts(const std::string& sql, const ColumnPass& single) {
        try {
            // Lets SQLite walk the large multi-entry side in stored order and look each
            // event up, instead of indexing the large side.
            conn_.exec("CREATE INDEX temp.temp_singleentry_key ON temp_singleentry (" +
                       quote_identifier(single.key_columns[0]) + ")");
            return conn_.query_table(sql);
        } catch (const SqliteError& e) {
            throw failed("", sql, e);
        }
    }

    SqliteConnection& conn_;
    const LoggerPtr& logger_;
};

Table EventColumnJoin::join(const ColumnPass& single, const ColumnPass& multi, bool ends) {
    const bool has_multi = !multi.tables.empty();
    const bool has_single = !single.tables.empty();
    const std::string multi_sql = has_multi ? pass_sql(multi, "me", false) : "";
    const std::string single_sql = has_single ? pass_sql(single, "se", true) : "";
    bool ends_dropped = false;
    std::optional<Table> joined;
    if (has_multi && has_single) {
        Table me = read_part(multi_sql, "multientry");
        joined = join_by_event(read_part(single_sql, "singleentry"), me, !ends, ends_dropped);
        if (!joined) {
            store_part(multi_sql, "temp_multientry", "multientry");
            store_part(single_sql, "temp_singleentry", "singleentry");
        }
    } else {
        joined = read_part(has_single ? single_sql : multi_sql,
                           has_single ? "singleentry" : "multientry");
    }
    Table result = joined ? std::move(*joined)
                          : join_stored_parts(stored_parts_join_sql(single, multi), single);
    if (!ends && !ends_dropped && has_multi && result.has_column("id")) drop_event_ends(result);
    return result;
}

// The list form of a parse: one entry per requested column, absent where no table gave it.
ColumnFetch requested_columns(const Table& result, const std::vector<std::string>& requested,
                              const std::vector<std::string>& taken) {
    ColumnFetch out;
    for (const std::string& column : requested) {
        if (contains(taken, column) && result.has_column(column)) {
            out.columns.emplace_back(column_to_floats(result.column(column), column));
        } else {
            out.columns.emplace_back(std::nullopt);
        }
    }
    return out;
}

}  // namespace

ColumnFetch DBEventDataSetBase::parse_db_columns_by_event_id(
    const std::vector<std::string>& column_name_list, bool ends, bool get_df) {
    std::vector<std::string> taken;
    const ColumnPass single =
        collect_pass(*this, get_singleentry_table_list(), column_name_list, taken);
    ColumnPass multi = collect_pass(*this, get_multientry_table_list(), column_name_list, taken);
    multi.values.erase(
        std::remove_if(multi.values.begin(), multi.values.end(),
                       [&](const std::string& c) { return contains(single.values, c); }),
        multi.values.end());

    if (multi.tables.size() > 1) {
        std::optional<std::int64_t> first = get_table_length(multi.tables.front());
        for (const std::string& table : multi.tables) {
            if (get_table_length(table) != first) {
                log(LogLevel::Warning, PARSE_OP,
                    "not all specified mutientry columns of equal lengths, expect truncation");
                break;
            }
        }
    }

    EventColumnJoin parts(*conn, logger);
    Table result;
    if (!multi.tables.empty() || !single.tables.empty()) result = parts.join(single, multi, ends);
    parts.drop_temp();

    if (get_df) return ColumnFetch{std::move(result), {}};
    return requested_columns(result, column_name_list, taken);
}

}  // namespace tessaline
