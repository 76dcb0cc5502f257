// The schema of DBEventDataSetBase: read from the four schema files or a metadata object, and
// the table and column properties it gives.
#include <array>

#include "core/common/IniDocument.h"
#include "core/common/RuntimePaths.h"
#include "core/datastore/DBEventDataSetBase.h"
#include "core/datastore/DataSetInternals.h"

namespace tessaline {

namespace {

using json = nlohmann::ordered_json;

std::filesystem::path& schema_dir_setting() {
    static std::filesystem::path dir = runtime_paths().data_file("modules/db_datamanager/configs");
    return dir;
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

}  // namespace

std::filesystem::path schema_config_dir() {
    return schema_dir_setting();
}
void set_schema_config_dir(std::filesystem::path dir) {
    schema_dir_setting() = std::move(dir);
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

// ---- property lookups ---------------------------------------------------------------------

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

}  // namespace tessaline
