#pragma once
// Common base of event datasets and subsets: an SQLite database of its own (in memory unless a
// file is named) with a schema taken from the four schema files, column lookups, per-event
// joins of single-entry and multi-entry tables, queries, metadata files, subsets and exports.
// GUI thread only; each object owns its own connection. Each job's code is a file of its own
// (DataSetSchema, DataSetLoading, DataSetTables, DataSetColumns, EventColumnJoin,
// DataSetQueries, DataSetMetadataFile, DataSetExports).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/Logging.h"
#include "core/common/Result.h"
#include "core/common/Table.h"
#include "core/common/bidict.h"
#include "core/datastore/DBValueError.h"
#include "core/datastore/OrderedMap.h"

namespace tessaline {

class SqliteConnection;
class DBEventSubset;
class DBFilter;  // the filter module's filter graph; only held here

// List form of column reads: one entry per requested column, absent when not found.
using FloatColumns = std::vector<std::optional<std::vector<double>>>;
// A single value: absent, integer, float or text (used for defaults, never for bulk data).
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// Results of get_columns / parse_db_columns_by_event_id: `table` with get_df true, `columns`
// (the list form) otherwise.
struct ColumnFetch {
    Table table;
    FloatColumns columns;
};

// A column's name and its values, for writing several columns at once.
struct NamedColumn {
    std::string name;
    Column values;
};

// The parsed schema ("table_metadata" of the metadata object).
struct TableMetadata {
    std::string _base_table_name;
    StringMap _index_column_names;
    StringMap _key_column_names;
    std::vector<std::string> _table_list_exclude;
    std::vector<std::string> _column_list_exclude;
    OrderedMap<StringMap> _column_properties;
    OrderedMap<StringMap> _table_defs;
    OrderedMap<StringMap> _table_properties;
    OrderedMap<StringMap> _singleentry_table_defs;
    OrderedMap<StringMap> _multientry_table_defs;
    bidict<std::string, std::string> alias;
};

// Construction arguments; all optional.
struct DataSetArgs {
    LoggerPtr logger;                                     // none: a FakeLog
    std::optional<Table> events_db;                       // the event table (moved in)
    std::string db_path;                                  // empty: ":memory:"
    std::shared_ptr<SqliteConnection> conn;               // an open connection, used as it is
    OrderedMap<Table> other_tables;                       // further staging tables by name
    const nlohmann::ordered_json* db_metadata = nullptr;  // deep-copied; empty: schema files
    std::filesystem::path db_metadata_path;               // a metadata file to take the schema from
    std::optional<std::string> metadata_compression;      // "zlib" or absent
};

// Folder of the four schema files; "modules/db_datamanager/configs" (relative to the working
// directory) unless set.
std::filesystem::path schema_config_dir();
void set_schema_config_dir(std::filesystem::path dir);

// A dataset, subset or table name used in a file name must not leave the chosen folder.
bool is_safe_file_name_part(const std::string& name);

class DBEventDataSetBase {
  public:
    // Throws DBValueError for schema errors and a missing database source, std::runtime_error
    // when a table cannot be written.
    DBEventDataSetBase(std::string name, DataSetArgs args);
    virtual ~DBEventDataSetBase();
    DBEventDataSetBase(const DBEventDataSetBase&) = delete;
    DBEventDataSetBase& operator=(const DBEventDataSetBase&) = delete;

    virtual void release_db();

    // Lookups.
    const std::string& get_name() const { return name; }
    const bidict<std::string, std::string>& get_alias_dict() const { return schema_.alias; }
    nlohmann::ordered_json get_metadata() const;  // a deep copy
    nlohmann::ordered_json& metadata_object();    // the object itself (get_metadata(copy=false))
    const TableMetadata& table_metadata() const { return schema_; }
    const std::string& get_base_table_name() const { return schema_._base_table_name; }
    const std::string& get_db_path() const { return db_path; }
    const std::optional<std::string>& get_metadata_compression() const {
        return metadata_compression;
    }
    const LoggerPtr& get_logger() const { return logger; }
    std::shared_ptr<SqliteConnection> get_connection() const { return conn; }
    // What loading the event table found worth telling the user (a list column stored as text
    // because of one piece, a numeric cell that is not a number, naming the column and event;
    // schema columns the table lacks, left empty); also logged as warnings.
    const std::vector<std::string>& load_warnings() const { return load_warnings_; }

    std::vector<std::string> get_table_list();
    std::vector<std::string> get_singleentry_table_list();
    std::vector<std::string> get_multientry_table_list();
    std::vector<std::string> get_column_list_by_table(const std::string& table);
    std::vector<std::string> get_singleentry_column_list();
    std::vector<std::string> get_multientry_column_list();
    std::vector<std::string> get_table_property_list(const std::string& table) const;
    std::optional<std::string> get_table_property(const std::string& table,
                                                  const std::string& property) const;
    std::vector<std::string> get_column_property_list(const std::string& column) const;
    std::optional<std::string> get_column_property(const std::string& column,
                                                   const std::string& property) const;
    std::optional<std::int64_t> get_table_length(const std::string& table);
    std::int64_t length();  // rows of the base table
    bool is_empty() { return length() <= 0; }

    // Columns, queries and per-event parsing.
    ColumnFetch get_columns(const std::string& table_name,
                            const std::vector<std::string>& column_name_list, bool get_df = false);
    ColumnFetch parse_db_columns_by_event_id(const std::vector<std::string>& column_name_list,
                                             bool ends = false, bool get_df = false);
    // values: one per row in index order; otherwise every row gets single_value when given.
    // Column writes: a failure carries its reason (unknown table or column, SQL error) and
    // leaves the table as it was.
    Status set_column(const std::string& table_name, const std::string& column_name,
                      const Column& values = Column{},
                      const std::optional<SqlValue>& single_value = std::nullopt);
    // Several columns of one table in one transaction: all are written or none. Each needs one
    // value per row in index order.
    Status set_columns(const std::string& table, const std::vector<NamedColumn>& columns);
    Status add_column(const std::string& table_name, const std::string& column_name,
                      const std::string& column_alias, const Column& values = Column{},
                      const SqlValue& default_value = std::string{});
    // The dropped column's values (text that is not a number as NaN).
    Result<std::vector<double>> drop_column(const std::string& table_name,
                                            const std::string& column_name);
    // The user's own SQL, run as given. Throws DBValueError on an SQL error.
    Table query_db_via_sql(const std::string& sql_query);
    // Rows of the table for which the row expression holds; absent when the table is not
    // listed. Throws DBValueError when the expression cannot be parsed or evaluated.
    std::optional<Table> query_table_via_expression(const std::string& table_name,
                                                    const std::string& expression);

    // Metadata files: JSON, optionally zlib-compressed. A dataset's metadata is kilobytes; a
    // file larger than MAX_METADATA_BYTES, or inflating to more, is refused.
    static constexpr std::size_t MAX_METADATA_BYTES = 16u << 20;  // 16 MiB
    Status _save_metadata(const std::filesystem::path& file_path,
                          const std::optional<std::string>& compression);
    Result<nlohmann::ordered_json> load_metadata(const std::filesystem::path& file_path,
                                                 bool assign,
                                                 const std::optional<std::string>& compression);

    // Subsets (not added to any dataset; the caller does that). A failure carries its reason
    // (also logged): SQL that fails, is refused or is stopped, or a result without an "id"
    // column. They never throw.
    Result<std::shared_ptr<DBEventSubset>> make_subset_via_sql(const std::string& subset_name,
                                                               const std::string& sql_query);
    Result<std::shared_ptr<DBEventSubset>> make_subset_via_expression(
        const std::string& subset_name, const std::string& expression);

    // Exports into an existing folder; they never throw. Each file that could not be saved adds
    // its message ("Did not save {what} because: {kind}, {why}"; the metadata file's own).
    // check_export_names: every file the three exports would write into folder has a safe name
    // that the folder's file system can hold (with room for the temporary and journal files
    // written beside them); run first, so a refused name leaves no file behind.
    Status check_export_names(const std::filesystem::path& folder);
    StatusList save_csv(const std::filesystem::path& folder);
    StatusList save_sqlite(const std::filesystem::path& folder);
    StatusList save_metadata(const std::filesystem::path& folder,
                             const std::optional<std::string>& compression);

  protected:
    // Name parts of export files: {dataset} or {parent dataset, subset}.
    virtual std::vector<std::string> export_name_parts() const = 0;
    // The dataset name a subset made from this set belongs to, and the history it continues.
    virtual std::string child_parent_dataset() const = 0;
    virtual std::vector<std::vector<std::string>> child_filter_history() const = 0;
    // Logs "{class} > {operation}: {message}".
    void log(LogLevel level, const std::string& operation, const std::string& message) const;
    // Logs the message as log does and returns it as a failure.
    Failure refuse(LogLevel level, const std::string& operation, const std::string& message) const;

    std::string name;
    LoggerPtr logger;
    std::optional<std::string> metadata_compression;
    std::string db_path;
    std::shared_ptr<SqliteConnection> conn;
    std::unique_ptr<nlohmann::ordered_json> _db_metadata;
    TableMetadata schema_;

  private:
    struct Caches;
    friend class DataSetBaseInternals;
    std::vector<std::string> load_warnings_;
    std::vector<std::string> absent_columns_;

    nlohmann::ordered_json _define_tables(nlohmann::ordered_json metadata);
    void acquire_db(std::optional<Table> events_db, const std::string& path,
                    std::shared_ptr<SqliteConnection> connection, OrderedMap<Table> other_tables);
    void _select_potentially_present_columns(const std::string& table,
                                             const OrderedMap<StringMap>& table_defs);
    void _add_potentially_missing_columns(const std::string& table, const StringMap& column_types);
    // Single-entry numeric columns the CSV reader kept as text because of some cells: stored
    // with their schema type, those cells empty, each column named in a load warning.
    void _coerce_to_schema_types(const std::string& table, const StringMap& column_types);
    Status _add_column(const std::string& table, const std::string& column, const Column& values,
                       const SqlValue& default_value);
    void _move_multientry(const std::string& table);
    std::shared_ptr<SqliteConnection> _create_sql_db_from_pd(const std::string& path);
    void reset_caches();
    void clear_column_caches(const std::string& table);
    // ids: the selected events; selection_rows: the full selection, needed only when this set
    // has no "events" table to copy rows from.
    Result<std::shared_ptr<DBEventSubset>> make_subset_from_ids(
        const std::string& subset_name, const Column& ids,
        const std::function<Table()>& selection_rows, const std::string& filter_string);
    std::shared_ptr<SqliteConnection> copy_selected_rows(const std::string& path,
                                                         const Column& ids);

    OrderedMap<Table> staging_tables_;
    std::unique_ptr<Caches> caches_;
};

// A text column the schema types INTEGER or REAL ("INTEGER" or "REAL"), read cell by cell:
// blanks trimmed, a number kept, anything else left empty (NULL) and named, with its event id
// from ids (or its data row), in the returned warning; empty when every cell was a number or
// empty. INTEGER stays integer unless a value has a fraction.
std::string coerce_numeric_column(Column& column, const std::string& name,
                                  const std::string& sql_type, const Column* ids);

// Splits ";"-joined list cells into one row per piece: key column, then the value columns (an
// index column first when create_index). A piece that is a number becomes a float; a "nan" or
// empty piece is a missing number; any other piece stays text (and makes its column Text).
// Throws DBValueError when the value columns of a row have different piece counts. A column
// turned into text adds a line naming it and the event to text_warnings (when given).
Table _multientryNcol_to_singleentyNcol_table(const Table& table, const std::string& key_column,
                                              const std::vector<std::string>& value_columns,
                                              bool create_index = false,
                                              const std::string& index_column_name = "idx",
                                              std::vector<std::string>* text_warnings = nullptr);

}  // namespace tessaline
