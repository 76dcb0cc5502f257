/*
 * Checks how a dataset turns its schema, given as JSON components or read from the schema folder,
 * into table metadata. The tests build a dataset from a tiny CSV table plus a schema and then
 * query lists, properties and display names, or compare the text of the DBValueError thrown by the
 * constructor. Most schemas come from SchemaTexts, which a test can alter one piece at a time. The
 * schema folder is shared state, so the test that redirects it also puts it back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "core/datastore/DBEventDataset.h"
#include "core/datastore/DatastoreTestSupport.h"

namespace tessaline {
namespace {

using json = nlohmann::ordered_json;
using test::SchemaTexts;

// The dataset gets a bare pointer to the metadata, so the object must live until the constructor
// returns. Callers may pass a temporary, as it lasts to the end of the full statement, but nothing
// may follow that pointer later.
std::unique_ptr<DBEventDataset> dataset_with(const json& metadata, const std::string& csv) {
    DataSetArgs args;
    args.events_db = test::table_from_csv(csv);
    args.db_metadata = &metadata;
    return std::make_unique<DBEventDataset>("test", std::move(args));
}

// Gives the message of the DBValueError raised while building, or "no error" when building
// succeeds, so a case that wrongly passes shows up as a plain text mismatch. Other exception types
// are not caught.
std::string define_error(const SchemaTexts& texts) {
    const json metadata = texts.components();
    try {
        dataset_with(metadata, "id\n1\n");
    } catch (const DBValueError& e) {
        // The text is copied into the returned string before the exception object goes away.
        return e.what();
    }
    return "no error";
}

TEST(Schema, ParsedFromComponents) {
    auto set = dataset_with(SchemaTexts{}.components(), "id,duration_us\n1,2.5\n");
    const TableMetadata& schema = set->table_metadata();
    EXPECT_EQ(schema._base_table_name, "events");
    // Only "events" has type = base in the schema text; the other sections carry no type and are
    // listed as multi-entry tables.
    EXPECT_EQ(set->get_singleentry_table_list(), std::vector<std::string>{"events"});
    // "secrets" is hidden from table lists.
    EXPECT_EQ(set->get_multientry_table_list(),
              (std::vector<std::string>{"sublevels", "crossings", "extras"}));
    EXPECT_EQ(schema._table_list_exclude, std::vector<std::string>{"secrets"});
    // "idx" is excluded because its own section in the column properties sets visible = False,
    // while the default section says True.
    EXPECT_EQ(schema._column_list_exclude, std::vector<std::string>{"idx"});
    EXPECT_EQ(*schema._index_column_names.get("sublevels"), "idx");
    // Defaults are written into the table properties.
    EXPECT_EQ(set->get_table_property("sublevels", "key_unique"), "False");
    // The "sublevels" section is empty in the schema text, so both values here can only come from
    // the default section.
    EXPECT_EQ(set->get_table_property("sublevels", "key"), "id");
    EXPECT_EQ(set->get_table_property("events", "no_such_property"), std::nullopt);
    // An unknown table does not fall back to the defaults: they do hold key = id, yet the answer
    // is nullopt. Unknown columns behave differently, as the checks below show.
    EXPECT_EQ(set->get_table_property("no_table", "key"), std::nullopt);
    EXPECT_TRUE(set->get_table_property_list("no_table").empty());
    // The first display name met wins.
    EXPECT_EQ(set->get_alias_dict().at("id"), "Event ID");
    // Column properties fall back to "default".
    EXPECT_EQ(set->get_column_property("duration_us", "plottable"), "True");
    EXPECT_EQ(set->get_column_property("no_such_column", "plottable"), "False");
    EXPECT_EQ(set->get_column_property_list("no_such_column"),
              (std::vector<std::string>{"visible", "plottable"}));
    // The fallback covers just the properties that the default section names; "colour" is in
    // neither section, so there is no value.
    EXPECT_EQ(set->get_column_property("duration_us", "colour"), std::nullopt);
    // The metadata object holds the parsed schema, not the raw components.
    const json metadata = set->get_metadata();
    EXPECT_TRUE(metadata.contains("table_metadata"));
    EXPECT_FALSE(metadata.contains("table_info"));
    EXPECT_EQ(metadata["dataset_metadata"]["name"], "test");
}

// Each case starts from a fresh, valid SchemaTexts and breaks one thing, so the message can be
// tied to that change. The messages are compared whole, including the prefix that names the
// failing step.
TEST(Schema, ComponentErrors) {
    struct Case {
        const char* label;
        std::function<void(SchemaTexts&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"empty component", [](SchemaTexts& t) { t.column_names = ""; },
         "provided metadata missing expected components, crashing"},
        {"no default table section",
         [](SchemaTexts& t) { t.table_info = "[events]\ntype = base\n"; },
         "module configs missing default table properties, crashing"},
        {"table without column types", [](SchemaTexts& t) { t.table_info += "[orphan]\n"; },
         "module configs missing corresponding table data in column types or column names, "
         "crashing"},
        {"no default column section",
         [](SchemaTexts& t) { t.column_info = "[idx]\nvisible = False\n"; },
         "module configs missing default column properties, crashing"},
        {"classed table with empty column types",
         [](SchemaTexts& t) {
             // The section is added to all three texts so that the check for a missing section
             // passes and the later check for a table without columns is reached. Leaving one out
             // would give the "orphan" error instead.
             t.table_info += "[empty]\n";
             t.column_types += "[empty]\n";
             t.column_names += "[empty]\n";
         },
         "module configs for 'empty' has no table columns types specified, crashing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SchemaTexts texts;
        c.change(texts);
        EXPECT_EQ(define_error(texts),
                  std::string("DBEventDataSetBase > _define_tables: ") + c.message);
    }
}

// The order matters here: the metadata is taken while the usual schema folder is still set, then
// the folder is pointed at an empty one. From there, empty metadata must fail and the saved
// metadata must be enough.
TEST(Schema, MissingSchemaFilesAndGivenTableMetadata) {
    // A dataset built from the staged schema files gives metadata that works on its own.
    DataSetArgs args;
    args.events_db = test::table_from_csv("id,duration_us\n1,2.5\n");
    DBEventDataset from_files("files", std::move(args));
    const json metadata = from_files.get_metadata();

    test::ScratchDir empty;
    // Kept so that later tests in the same process find the schema files again.
    const auto previous_dir = schema_config_dir();
    set_schema_config_dir(empty.path());
    try {
        // An empty object carries no schema, so the constructor has to turn to the folder, which
        // holds nothing.
        dataset_with(json::object(), "id\n1\n");
        ADD_FAILURE() << "built a dataset without schema files";
    } catch (const DBValueError& e) {
        EXPECT_STREQ(e.what(),
                     "DBEventDataSetBase > _define_tables: provided metadata missing expected "
                     "components, crashing");
    }
    auto reused = dataset_with(metadata, "id,duration_us\n1,2.5\n");
    // Restored before the checks on the dataset, which is already built and needs no more files.
    set_schema_config_dir(previous_dir);
    EXPECT_EQ(reused->get_table_list(),
              (std::vector<std::string>{"crossings", "events", "sublevels"}));
    EXPECT_EQ(reused->get_alias_dict().at("duration_us"), "Duration (us)");
}

// With neither a table nor any other source in the arguments, the constructor must throw, and the
// message must carry the dataset's name.
TEST(Schema, NoDatabaseSourceFails) {
    try {
        DBEventDataset set("lonely");
        ADD_FAILURE();
    } catch (const DBValueError& e) {
        EXPECT_STREQ(e.what(),
                     "DBEventDataSetBase > acquire_db: no database source specified for data "
                     "'lonely'");
    }
}

// The committed schema files: every column named, units in the names, no accidental twins.
TEST(Schema, ProgramSchemaFilesNameEveryColumn) {
    DataSetArgs args;
    args.events_db = test::table_from_csv("id\n1\n");
    // No metadata is passed, so the schema comes from the files in the schema folder.
    DBEventDataset set("files", std::move(args));
    const TableMetadata& schema = set.table_metadata();
    // Maps a display name to the first column that used it. A column found in several tables may
    // meet its own name again; two different columns with one display name fail.
    std::map<std::string, std::string> owner_of_name;
    for (const auto& [table, defs] : schema._table_defs) {
        for (const auto& [column, type] : defs) {
            SCOPED_TRACE(table + "." + column);
            // Must stop the test here, because at() below would throw for a column without a
            // display name.
            ASSERT_TRUE(schema.alias.contains(column));
            const std::string& display = schema.alias.at(column);
            auto [it, inserted] = owner_of_name.emplace(display, column);
            EXPECT_TRUE(inserted || it->second == column) << display << " twice";
            // The length test keeps size() - 3 from wrapping round: for "id" it would be 2 - 3 in
            // an unsigned type, and substr would throw. A name such as "level_current_pA" passes
            // and must show "(pA)".
            if (column.size() > 3 && column.substr(column.size() - 3) == "_pA") {
                EXPECT_NE(display.find("(pA)"), std::string::npos);
            }
            if (column.size() > 3 && column.substr(column.size() - 3) == "_us") {
                EXPECT_NE(display.find("(us)"), std::string::npos);
            }
        }
    }
    for (const char* column : {"cluster_id", "cluster_confidence"}) {
        EXPECT_TRUE(schema._table_defs.at("events").contains(column)) << column;
    }
    for (const char* column : {"level_current_pA", "level_duration_us", "blockages_pA", "stdev_pA",
                               "sublevel_labels", "sublevel_label_confidence"}) {
        EXPECT_TRUE(schema._multientry_table_defs.at("sublevels").contains(column)) << column;
    }
    EXPECT_TRUE(schema._multientry_table_defs.at("crossings").contains("intra_crossing_times_us"));
    EXPECT_EQ(set.get_column_property("idx", "visible"), "False");
    EXPECT_EQ(set.get_column_property("level_current_pA", "plottable"), "True");
    EXPECT_EQ(set.get_alias_dict().at("duration_us"), "Duration (us)");
    EXPECT_EQ(set.get_alias_dict().at("level_current_pA"), "Level Current (pA)");
}

}  // namespace
}  // namespace tessaline
