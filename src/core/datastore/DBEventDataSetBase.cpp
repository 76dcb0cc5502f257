// Construction, schema, acquisition and lookups of DBEventDataSetBase.
#include "core/datastore/DBEventDataSetBase.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "core/common/IniDocument.h"
#include "core/common/NumberFormat.h"
#include "core/common/RuntimePaths.h"
#include "core/common/StringUtils.h"
#include "core/datastore/DBEventSubset.h"
#include "core/datastore/DataSetInternals.h"
#include "core/datastore/EventIds.h"
#include "core/datastore/SqlFunctions.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {

namespace {

using json = nlohmann::ordered_json;

std::filesystem::path& schema_dir_setting() {
    static std::filesystem::path dir = runtime_paths().data_file("modules/db_datamanager/configs");
    return dir;
}

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

std::optional<std::string> get_text(const StringMap& map, const std::string& key) {
    if (const std::string* v = map.get(key)) return *v;
    return std::nullopt;
}

StringMap json_section(const json& section) {
    StringMap out;
    for (const auto& [k, v] : section.items())
        out.set(k, v.is_string() ? v.get<std::string>() : v.dump());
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

std::filesystem::path schema_config_dir() {
    return schema_dir_setting();
}
void set_schema_config_dir(std::filesystem::path dir) {
    schema_dir_setting() = std::move(dir);
}

bool is_safe_file_name_part(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

DBEventDataSetBase::DBEventDataSetBase(std::string name_, DataSetArgs args)
    : name(std::move(name_)),
      logger(args.logger ? args.logger : FakeLog::create()),
      metadata_compression(args.metadata_compression),
      _db_metadata(std::make_unique<json>(json::object())),
      caches_(std::make_unique<Caches>()) {
    bool have_schema = false;
    if (!args.db_metadata_path.empty()) {
        // load_metadata with assignment: a file that gives nothing falls back to the files.
        have_schema = load_metadata(args.db_metadata_path, true, metadata_compression).ok();
    }
    if (!have_schema) {
        json metadata = args.db_metadata != nullptr ? *args.db_metadata : json::object();
        *_db_metadata = _define_tables(std::move(metadata));
    }
    db_path = args.db_path.empty() ? ":memory:" : args.db_path;
    acquire_db(std::move(args.events_db), db_path, std::move(args.conn),
               std::move(args.other_tables));
}

DBEventDataSetBase::~DBEventDataSetBase() {
    if (conn) conn->close();
}

void DBEventDataSetBase::release_db() {
    if (conn) conn->close();
}

void DBEventDataSetBase::log(LogLevel level, const std::string& operation,
                             const std::string& message) const {
    log_at(logger, level, "DBEventDataSetBase > " + operation + ": " + message);
}

Failure DBEventDataSetBase::refuse(LogLevel level, const std::string& operation,
                                   const std::string& message) const {
    log(level, operation, message);
    return Failure{message};
}

json DBEventDataSetBase::get_metadata() const {
    return *_db_metadata;
}
json& DBEventDataSetBase::metadata_object() {
    return *_db_metadata;
}

void DBEventDataSetBase::reset_caches() {
    *caches_ = Caches{};
}

void DBEventDataSetBase::clear_column_caches(const std::string& table) {
    caches_->columns_by_table.erase(table);
    caches_->singleentry_columns.reset();
    caches_->multientry_columns.reset();
}

// ---- schema -------------------------------------------------------------------------------

namespace {

constexpr const char* DEFINE_TABLES = "DBEventDataSetBase > _define_tables: ";

// A malformed schema: logged at debug level, thrown by the caller.
DBValueError schema_error(const LoggerPtr& logger, const std::string& message) {
    const std::string text = DEFINE_TABLES + message;
    log_at(logger, LogLevel::Debug, text);
    return DBValueError(text);
}

void log_schema(const LoggerPtr& logger, LogLevel level, const std::string& message) {
    log_at(logger, level, DEFINE_TABLES + message);
}

// The four module config files of the schema folder into metadata, by component.
void read_module_configs(json& metadata, const LoggerPtr& logger) {
    const std::filesystem::path dir = schema_config_dir();
    const std::pair<const char*, const char*> files[] = {
        {"table_info", "db_table_info.ini"},
        {"column_types", "db_column_types.ini"},
        {"column_names", "db_column_names.ini"},
        {"column_properties", "db_column_info.ini"},
    };
    for (const auto& [key, file] : files) {
        auto doc = IniDocument::from_file(dir / file);
        if (!doc) {
            log_schema(logger, LogLevel::Error,
                       "could not read " + (dir / file).string() + ": " + doc.error());
            throw DBValueError(DEFINE_TABLES + std::string("could not read ") +
                               (dir / file).string() + ": " + doc.error());
        }
        auto sections = doc->as_json();
        if (!sections) {
            log_schema(logger, LogLevel::Error,
                       "could not read " + (dir / file).string() + ": " + sections.error());
            throw DBValueError(DEFINE_TABLES + std::string("could not read ") +
                               (dir / file).string() + ": " + sections.error());
        }
        metadata[key] = sections.take();
    }
    metadata["table_metadata"] = nullptr;
}

// Table info, column types, column names and column properties, taken out of metadata; each
// must be a non-empty map of sections.
std::array<json, 4> take_schema_components(json& metadata, const LoggerPtr& logger) {
    std::array<json, 4> components;
    const char* names[4] = {"table_info", "column_types", "column_names", "column_properties"};
    for (int i = 0; i < 4; ++i) {
        if (metadata.contains(names[i])) {
            components[i] = metadata[names[i]];
            metadata.erase(names[i]);
        }
    }
    for (const json& c : components) {
        if (!c.is_object() || c.empty()) {
            throw schema_error(logger, "provided metadata missing expected components, crashing");
        }
        for (const auto& [k, v] : c.items()) {
            if (!v.is_object())
                throw schema_error(logger,
                                   "provided metadata missing expected components, crashing");
        }
    }
    return components;
}

// props' value of key, else the default's, which props then holds too.
std::optional<std::string> with_default(StringMap& props, const StringMap& defaults,
                                        const char* key) {
    std::optional<std::string> value = get_text(props, key);
    if (!value) {
        value = get_text(defaults, key);
        if (value) props.set(key, *value);
    }
    return value;
}

// Each table's properties, the defaults filling what it leaves out; sorts the tables into
// single-entry (unique key) and multi-entry ones and names the base table.
void read_table_properties(TableMetadata& schema, const json& table_info, const StringMap& defaults,
                           std::vector<std::string>& single_tables,
                           std::vector<std::string>& multi_tables, const LoggerPtr& logger) {
    bool have_base = false;
    for (const auto& [table, info_json] : table_info.items()) {
        StringMap props = json_section(info_json);
        if (get_text(props, "type") == std::optional<std::string>("base")) {
            if (!have_base) {
                schema._base_table_name = table;
                have_base = true;
            } else {
                log_schema(logger, LogLevel::Warning,
                           "further base table '" + table + "' ignored, base table is '" +
                               schema._base_table_name + "'");
            }
        }
        if (auto index = with_default(props, defaults, "index"))
            schema._index_column_names.set(table, *index);
        if (auto key = with_default(props, defaults, "key"))
            schema._key_column_names.set(table, *key);
        std::optional<std::string> unique = get_text(props, "key_unique");
        if (unique != std::optional<std::string>("True") &&
            unique != std::optional<std::string>("False")) {
            unique = get_text(defaults, "key_unique");
            props.set("key_unique", unique.value_or(""));
        }
        if (unique == std::optional<std::string>("True")) single_tables.push_back(table);
        if (unique == std::optional<std::string>("False")) multi_tables.push_back(table);
        if (with_default(props, defaults, "visible") == std::optional<std::string>("False")) {
            schema._table_list_exclude.push_back(table);
        }
        schema._table_properties.set(table, std::move(props));
    }
    if (!have_base) {
        schema._base_table_name = "events";
        log_schema(logger, LogLevel::Warning, "no base table defined, using 'events'");
    }
}

// The column types of tables into defs and the schema's table definitions.
void read_table_defs(TableMetadata& schema, const std::vector<std::string>& tables,
                     const json& column_types, OrderedMap<StringMap>& defs,
                     const LoggerPtr& logger) {
    for (const std::string& table : tables) {
        const StringMap types = json_section(column_types[table]);
        if (types.empty()) {
            throw schema_error(logger, "module configs for '" + table +
                                           "' has no table columns types specified, crashing");
        }
        defs.set(table, types);
        schema._table_defs.set(table, types);
    }
}

// The schema from its four components (see take_schema_components).
TableMetadata schema_from_components(std::array<json, 4> components, const LoggerPtr& logger) {
    json& table_info = components[0];
    const json& column_types = components[1];
    const json& column_names = components[2];
    const json& column_info = components[3];

    if (!table_info.contains("default")) {
        throw schema_error(logger, "module configs missing default table properties, crashing");
    }
    const StringMap defaults = json_section(table_info["default"]);
    table_info.erase("default");
    for (const auto& [table, info] : table_info.items()) {
        if (!column_types.contains(table) || !column_names.contains(table)) {
            throw schema_error(
                logger,
                "module configs missing corresponding table data in column types or column "
                "names, crashing");
        }
    }
    if (!column_info.contains("default")) {
        throw schema_error(logger, "module configs missing default column properties, crashing");
    }

    TableMetadata schema;
    std::vector<std::string> single_tables;
    std::vector<std::string> multi_tables;
    read_table_properties(schema, table_info, defaults, single_tables, multi_tables, logger);
    read_table_defs(schema, single_tables, column_types, schema._singleentry_table_defs, logger);
    read_table_defs(schema, multi_tables, column_types, schema._multientry_table_defs, logger);

    for (const auto& [table, section] : column_names.items()) {
        for (const auto& [column, display] : json_section(section)) {
            if (!schema.alias.contains(column)) schema.alias.set(column, display);
        }
    }
    for (const auto& [column, section] : column_info.items()) {
        StringMap props = json_section(section);
        if (get_text(props, "visible") == std::optional<std::string>("False")) {
            schema._column_list_exclude.push_back(column);
        }
        schema._column_properties.set(column, std::move(props));
    }
    return schema;
}

}  // namespace

json DBEventDataSetBase::_define_tables(json metadata) {
    if (!metadata.is_object())
        throw schema_error(logger, "provided metadata is not a map, crashing");
    if (metadata.empty()) read_module_configs(metadata, logger);

    if (metadata.contains("table_metadata") && !metadata["table_metadata"].is_null()) {
        TableMetadata parsed;
        try {
            parsed = table_metadata_from_json(metadata["table_metadata"]);
        } catch (const DBValueError& e) {
            throw schema_error(logger,
                               std::string("provided table metadata is malformed: ") + e.what());
        }
        schema_ = std::move(parsed);
        reset_caches();
        return metadata;
    }

    TableMetadata schema = schema_from_components(take_schema_components(metadata, logger), logger);
    metadata["table_metadata"] = table_metadata_to_json(schema);
    schema_ = std::move(schema);
    reset_caches();
    return metadata;
}

// ---- acquisition --------------------------------------------------------------------------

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

// ---- lookups ------------------------------------------------------------------------------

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

std::vector<std::string> DBEventDataSetBase::get_table_property_list(
    const std::string& table) const {
    const StringMap* props = schema_._table_properties.get(table);
    if (props == nullptr) {
        log(LogLevel::Warning, "get_table_property_list",
            "table '" + table + "' has no properties");
        return {};
    }
    return props->keys();
}

std::optional<std::string> DBEventDataSetBase::get_table_property(
    const std::string& table, const std::string& property) const {
    const StringMap* props = schema_._table_properties.get(table);
    if (props == nullptr) {
        log(LogLevel::Warning, "get_table_property", "table '" + table + "' has no properties");
        return std::nullopt;
    }
    return get_text(*props, property);
}

std::vector<std::string> DBEventDataSetBase::get_column_property_list(
    const std::string& column) const {
    const StringMap* props = schema_._column_properties.get(column);
    if (props == nullptr) {
        log(LogLevel::Warning, "get_column_property_list",
            "column '" + column + "' has no properties, using 'default'");
        props = schema_._column_properties.get("default");
    }
    return props != nullptr ? props->keys() : std::vector<std::string>{};
}

std::optional<std::string> DBEventDataSetBase::get_column_property(
    const std::string& column, const std::string& property) const {
    const StringMap* props = schema_._column_properties.get(column);
    if (props == nullptr) {
        log(LogLevel::Warning, "get_column_property",
            "column '" + column + "' has no properties, using 'default'");
        props = schema_._column_properties.get("default");
    }
    return props != nullptr ? get_text(*props, property) : std::nullopt;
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
