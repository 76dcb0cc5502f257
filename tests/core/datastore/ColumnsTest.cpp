// Column reads and changes, per-event parsing, queries and metadata files on the fixture analysis.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DatastoreTestSupport.h"

namespace tessaline {
namespace {

// GoogleTest makes a new fixture object for every test, so each one loads the analysis afresh and
// may change columns without affecting the others.
class ColumnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto loaded = load_analysis_dataset(test::fixture_analysis_dir(), manager);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so set is never used while
        // empty.
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        set = loaded.value();
    }
    // Returns a copy, so values read before a change can be compared later. The checks are EXPECT
    // because the ASSERT macros need a function returning void; a missing column yields an empty
    // vector after the failure is recorded.
    std::vector<double> floats(const std::string& table, const std::string& column) {
        auto columns = set->get_columns(table, {column}).columns;
        EXPECT_EQ(columns.size(), 1u);
        EXPECT_TRUE(columns[0]);
        return columns[0] ? *columns[0] : std::vector<double>{};
    }

    DBDataManager manager;
    std::shared_ptr<DBEventDataset> set;
};

Column doubles(std::initializer_list<double> values) {
    Column c(ColumnType::Double);
    for (double v : values) c.push_double(v);
    return c;
}

TEST_F(ColumnsTest, GetColumns) {
    EXPECT_EQ(floats("events", "n_levels"), (std::vector<double>{3, 4, 2, 5, 3}));
    // Unknown columns are absent in the list form; unknown tables give nothing.
    auto mixed = set->get_columns("events", {"no_such", "type"}).columns;
    // The list form keeps one entry per requested name, in the order asked, so callers can match
    // results by position. An unknown table gives no entries, and the table form leaves out an
    // unknown column altogether.
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_FALSE(mixed[0]);
    EXPECT_EQ(*mixed[1], (std::vector<double>{0, 0, 1, 0, 2}));
    EXPECT_TRUE(set->get_columns("no_table", {"id"}).columns.empty());
    EXPECT_EQ(set->get_columns("events", {"no_such"}, true).table.column_count(), 0u);
    // "*" reads every listed column (the hidden index is not listed).
    const Table all = set->get_columns("crossings", {"*"}, true).table;
    EXPECT_EQ(all.column_names(), (std::vector<std::string>{"id", "intra_crossing_times_us"}));
}

// The table form puts idx and id first, then the single-entry column, then the multi-entry one,
// whatever order was asked for. The events have 3, 4, 2, 5 and 3 levels; without the two ends of
// each that leaves 1, 2, 0, 3 and 1, seven rows in all. The event's duration is repeated for each
// of its levels, so event 1 shows 70 twice.
TEST_F(ColumnsTest, ParseJoinsSingleAndMultiEntryColumnsByEvent) {
    const Table inner =
        set->parse_db_columns_by_event_id({"level_current_pA", "duration_us"}, false, true).table;
    EXPECT_EQ(inner.column_names(),
              (std::vector<std::string>{"idx", "id", "duration_us", "level_current_pA"}));
    std::vector<double> ids;
    std::vector<double> currents;
    std::vector<double> durations;
    for (std::size_t r = 0; r < inner.row_count(); ++r) {
        ids.push_back(inner.column("id").as_double(r));
        currents.push_back(inner.column("level_current_pA").as_double(r));
        durations.push_back(inner.column("duration_us").as_double(r));
    }
    // The baselines around each event are left out; event 2 (two levels) has no inner level.
    EXPECT_EQ(ids, (std::vector<double>{0, 1, 1, 3, 3, 3, 4}));
    EXPECT_EQ(currents, (std::vector<double>{80, 70, 85, 60, 75, 90, 90}));
    EXPECT_EQ(durations, (std::vector<double>{20, 70, 70, 60, 60, 60, 15}));

    // With the ends kept, all 17 level rows remain. The list form holds just the two requested
    // columns, without idx and id.
    const auto with_ends =
        set->parse_db_columns_by_event_id({"level_current_pA", "duration_us"}, true).columns;
    ASSERT_EQ(with_ends.size(), 2u);
    EXPECT_EQ(with_ends[0]->size(), 17u);
    EXPECT_EQ(with_ends[1]->size(), 17u);
}

TEST_F(ColumnsTest, ParseTwoLevelEventWithAndWithoutEnds) {
    auto rows_of_event_2 = [&](bool ends) {
        const Table t = set->parse_db_columns_by_event_id({"level_current_pA"}, ends, true).table;
        int n = 0;
        // The comparison adds 1 for each row that belongs to event 2. Its two levels are also its
        // first and last, so leaving out the ends removes the event entirely.
        for (std::size_t r = 0; r < t.row_count(); ++r) n += t.column("id").as_double(r) == 2;
        return n;
    };
    EXPECT_EQ(rows_of_event_2(false), 0);
    EXPECT_EQ(rows_of_event_2(true), 2);
}

// Levels stored out of event order (ids changed after loading) still come out grouped by
// event, ascending, each event's rows in stored order, without their first and last row.
TEST_F(ColumnsTest, ParseDropsEndsPerEventWhateverTheStoredOrder) {
    // Even positions get id 3 (nine rows, 0 to 16) and odd positions get id 1 (eight rows, 1 to
    // 15). Dropping the ends takes 1 and 15 from event 1 and 0 and 16 from event 3, which leaves
    // six and seven rows. The idx values still show the stored positions.
    Column interleaved(ColumnType::Int64);
    for (int i = 0; i < 17; ++i) interleaved.push_int(i % 2 == 0 ? 3 : 1);
    ASSERT_TRUE(set->set_column("sublevels", "id", interleaved));
    const Table t =
        set->parse_db_columns_by_event_id({"level_current_pA", "duration_us"}, false, true).table;
    std::vector<double> idx;
    std::vector<double> ids;
    for (std::size_t r = 0; r < t.row_count(); ++r) {
        idx.push_back(t.column("idx").as_double(r));
        ids.push_back(t.column("id").as_double(r));
    }
    EXPECT_EQ(ids, (std::vector<double>{1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3}));
    EXPECT_EQ(idx, (std::vector<double>{3, 5, 7, 9, 11, 13, 2, 4, 6, 8, 10, 12, 14}));

    // Keys that are not integers take the SQL join; the result has the same shape.
    DataSetArgs args;
    // Event 2.5 comes first in the input but must come out last. Without the ends 1.5 keeps 2 and
    // 3, and 2.5 keeps 6, so row 2 holds current 6 with duration 20.
    args.events_db =
        test::table_from_csv("id,duration_us,level_current_pA\n2.5,20,5;6;7\n1.5,10,1;2;3;4\n");
    DBEventDataset fractional("fractional", std::move(args));
    const Table by_sql =
        fractional.parse_db_columns_by_event_id({"level_current_pA", "duration_us"}, false, true)
            .table;
    EXPECT_EQ(by_sql.column_names(),
              (std::vector<std::string>{"idx", "id", "duration_us", "level_current_pA"}));
    ASSERT_EQ(by_sql.row_count(), 3u);
    EXPECT_EQ(by_sql.column("id").as_double(0), 1.5);
    EXPECT_EQ(by_sql.column("level_current_pA").as_double(0), 2.0);
    EXPECT_EQ(by_sql.column("level_current_pA").as_double(2), 6.0);
    EXPECT_EQ(by_sql.column("duration_us").as_double(2), 20.0);
}

TEST_F(ColumnsTest, ParseSingleEntryOnly) {
    // With no multi-entry column there is one row per event. Here id comes before idx, the reverse
    // of the joined form, so code reading these tables should look columns up by name.
    const Table t = set->parse_db_columns_by_event_id({"id", "type"}, true, true).table;
    EXPECT_EQ(t.column_names(), (std::vector<std::string>{"id", "idx", "type"}));
    EXPECT_EQ(t.row_count(), 5u);
}

TEST_F(ColumnsTest, ParsePairsMultiEntryTablesRowByRowAndTruncates) {
    // Rows of two multi-entry tables are matched by position in their tables, not by event, and
    // the longer table is cut to the shorter. Row 8 pairs the last level of event 2 (events 0 and
    // 1 take rows 0 to 6) with the last of the nine crossings.
    const Table t = set->parse_db_columns_by_event_id(
                           {"level_current_pA", "intra_crossing_times_us"}, true, true)
                        .table;
    // 17 level rows paired with 9 crossing rows through the running index.
    ASSERT_EQ(t.row_count(), 9u);
    EXPECT_EQ(t.column("level_current_pA").as_double(8), 100.0);        // sublevels idx 8
    EXPECT_EQ(t.column("intra_crossing_times_us").as_double(1), 18.5);  // crossings idx 1
    // Temporary tables never outlive the call nor show in table lists.
    EXPECT_EQ(set->query_db_via_sql("SELECT count(*) FROM sqlite_temp_master").column(0).int_at(0),
              0);
}

TEST_F(ColumnsTest, ParseUnknownColumnsOnly) {
    // The list form still answers with one empty entry per name, while the table form has no rows.
    const auto list = set->parse_db_columns_by_event_id({"nope", "nada"}).columns;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0]);
    EXPECT_FALSE(list[1]);
    EXPECT_EQ(set->parse_db_columns_by_event_id({"nope"}, false, true).table.row_count(), 0u);
}

TEST_F(ColumnsTest, SetColumn) {
    // 5 values on the 5-row events table go in index order.
    EXPECT_TRUE(set->set_column("events", "cluster_confidence", doubles({.1, .2, .3, .4, .5})));
    EXPECT_EQ(floats("events", "cluster_confidence"), (std::vector<double>{.1, .2, .3, .4, .5}));
    // 4 values: an error, nothing written; with a single value every row gets it.
    EXPECT_EQ(set->set_column("events", "cluster_confidence", doubles({1, 2, 3, 4})).message(),
              "DBEventDataSetBase > set_column: column length (4) does not match table 'events' "
              "length (5)");
    EXPECT_EQ(floats("events", "cluster_confidence"), (std::vector<double>{.1, .2, .3, .4, .5}));
    EXPECT_TRUE(
        set->set_column("events", "cluster_confidence", doubles({1, 2, 3, 4}), SqlValue{0.0}));
    EXPECT_EQ(floats("events", "cluster_confidence"), (std::vector<double>{0, 0, 0, 0, 0}));
    // Unknown table or column: refused with the reason.
    EXPECT_EQ(set->set_column("events", "no_such", doubles({1, 2, 3, 4, 5})).message(),
              "no column 'no_such' in table 'events', nothing written");
    EXPECT_FALSE(set->set_column("no_table", "id", doubles({1})));
}

// The tables with an id column are crossings, events and sublevels in name order, so an empty
// table name picks sublevels. The 17 values fit its row count, and the other two tables must keep
// their ids.
TEST_F(ColumnsTest, SetColumnWithoutTableTakesTheLastTableInNameOrder) {
    Column ids(ColumnType::Int64);
    for (int i = 0; i < 17; ++i) ids.push_int(100 + i);
    EXPECT_TRUE(set->set_column("", "id", ids));
    EXPECT_EQ(floats("sublevels", "id").front(), 100.0);
    EXPECT_EQ(floats("events", "id"), (std::vector<double>{0, 1, 2, 3, 4}));
    EXPECT_EQ(floats("crossings", "id").front(), 0.0);
}

TEST_F(ColumnsTest, AddAndDropColumns) {
    // Adding a column that already exists is refused, and the stored values stay as they were.
    EXPECT_FALSE(set->add_column("events", "n_levels", "Levels", doubles({1, 2, 3, 4, 5})));
    EXPECT_EQ(floats("events", "n_levels"), (std::vector<double>{3, 4, 2, 5, 3}));

    EXPECT_TRUE(set->add_column("events", "score", "Score (a.u.)", doubles({5, 4, 3, 2, 1})));
    EXPECT_EQ(floats("events", "score"), (std::vector<double>{5, 4, 3, 2, 1}));
    EXPECT_EQ(set->get_alias_dict().at("score"), "Score (a.u.)");
    // The new type has to appear in the overall definitions, in those for single-entry tables and
    // in the JSON metadata. These must agree, or saved metadata would not describe the database.
    EXPECT_EQ(set->table_metadata()._table_defs.at("events").at("score"), "REAL");
    EXPECT_EQ(set->table_metadata()._singleentry_table_defs.at("events").at("score"), "REAL");
    EXPECT_EQ(set->get_metadata()["table_metadata"]["table_defs"]["events"]["score"], "REAL");
    EXPECT_EQ(set->get_column_property("score", "plottable"), "False");  // from "default"

    // A default fills every row and sets the type; no values and no default fails.
    EXPECT_TRUE(set->add_column("sublevels", "flag", "Flag", Column{}, SqlValue{std::int64_t{7}}));
    EXPECT_EQ(set->table_metadata()._multientry_table_defs.at("sublevels").at("flag"), "INTEGER");
    EXPECT_EQ(floats("sublevels", "flag"), std::vector<double>(17, 7.0));
    EXPECT_FALSE(set->add_column("events", "bare", "Bare", Column{}, SqlValue{}));

    // A name that would break a statement is only ever an identifier.
    const std::string hostile = "x\" REAL); DROP TABLE events; --";
    EXPECT_TRUE(set->add_column("events", hostile, "Odd", doubles({1, 2, 3, 4, 5})));
    EXPECT_EQ(set->length(), 5);
    EXPECT_EQ(floats("events", hostile), (std::vector<double>{1, 2, 3, 4, 5}));

    // Dropping hands back the old values and must also remove the alias and the type entries. A
    // second drop finds nothing and returns empty.
    const auto dropped = set->drop_column("events", "score");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped, (std::vector<double>{5, 4, 3, 2, 1}));
    EXPECT_FALSE(set->get_alias_dict().contains("score"));
    EXPECT_FALSE(set->table_metadata()._table_defs.at("events").contains("score"));
    EXPECT_FALSE(set->get_metadata()["table_metadata"]["table_defs"]["events"].contains("score"));
    EXPECT_FALSE(set->drop_column("events", "score"));
}

TEST_F(ColumnsTest, QueriesAndExpressions) {
    EXPECT_EQ(set->query_db_via_sql("SELECT id FROM events WHERE n_levels > 3").row_count(), 2u);
    try {
        set->query_db_via_sql("SELECT nope FROM events");
        ADD_FAILURE();
    } catch (const DBValueError& e) {
        EXPECT_STREQ(e.what(),
                     "DBEventDataSetBase > query_db_via_sql: SELECT nope FROM events, sql query "
                     "error: no such column: nope");
    }
    // Events 1 and 3 have at least four levels and type 0, so row 1 is event 3. An unknown table
    // gives an empty result, while a broken expression or an unknown column throws.
    const auto rows = set->query_table_via_expression("events", "n_levels >= 4 and type == 0");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->row_count(), 2u);
    EXPECT_EQ(rows->column("id").int_at(1), 3);
    EXPECT_FALSE(set->query_table_via_expression("no_table", "id > 0"));
    EXPECT_THROW(set->query_table_via_expression("events", "id >"), DBValueError);
    EXPECT_THROW(set->query_table_via_expression("events", "nope > 1"), DBValueError);
}

TEST_F(ColumnsTest, MetadataFilesPlainAndZlib) {
    test::ScratchDir dir;
    const auto plain = dir.path() / "plain.tlm";
    const auto packed = dir.path() / "packed.tlm";
    ASSERT_TRUE(set->_save_metadata(plain, std::nullopt));
    ASSERT_TRUE(set->_save_metadata(packed, std::string("zlib")));
    std::ifstream text(plain);
    std::string first_lines((std::istreambuf_iterator<char>(text)), {});
    EXPECT_EQ(first_lines.substr(0, 30), "{\n    \"table_metadata\": {\n    ");

    EXPECT_EQ(set->load_metadata(plain, false, std::nullopt).value(), set->get_metadata());
    EXPECT_EQ(set->load_metadata(packed, false, std::string("zlib")).value(), set->get_metadata());
    // Each form is read back only as itself.
    EXPECT_FALSE(set->load_metadata(packed, false, std::nullopt));
    const auto not_zlib = set->load_metadata(plain, false, std::string("zlib"));
    EXPECT_EQ(not_zlib.error(), "[ " + plain.string() + " ] is not zlib data");
    // An unknown compression fails with its name; nothing is thrown past the result.
    for (const std::string& failure :
         {set->load_metadata(plain, false, std::string("gzip")).error(),
          set->_save_metadata(plain, std::string("gzip")).message()}) {
        EXPECT_NE(failure.find("unknown metadata compression 'gzip'"), std::string::npos)
            << failure;
    }
    EXPECT_FALSE(set->_save_metadata(dir.path() / "missing" / "x.tlm", std::nullopt));
}

// A few kilobytes of zlib inflated without a bound to gigabytes: the inflated text, like the
// file, may be at most MAX_METADATA_BYTES.
TEST_F(ColumnsTest, MetadataFilesBeyondTheBoundAreRefused) {
    test::ScratchDir dir;
    const std::size_t limit = DBEventDataSetBase::MAX_METADATA_BYTES;
    auto packed_file = [&](const std::string& name, std::size_t inflated) {
        const std::string text = "{\"a\": \"" + std::string(inflated - 9, ' ') + "\"}";
        uLongf size = compressBound(static_cast<uLong>(text.size()));
        std::string bytes(size, '\0');
        EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(bytes.data()), &size,
                            reinterpret_cast<const Bytef*>(text.data()),
                            static_cast<uLong>(text.size()), Z_BEST_COMPRESSION),
                  Z_OK);
        bytes.resize(size);
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
        return dir.path() / name;
    };
    const auto at_bound = packed_file("fits.tlm", limit);
    EXPECT_TRUE(set->load_metadata(at_bound, false, std::string("zlib")));
    const auto bomb = packed_file("bomb.tlm", limit + 1);
    EXPECT_LT(std::filesystem::file_size(bomb), 100000u);
    const auto refused = set->load_metadata(bomb, false, std::string("zlib"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "[ " + bomb.string() + " ] inflates to more than 16 MiB");

    const auto large = dir.path() / "large.tlm";
    std::ofstream(large) << "{\"a\": \"" << std::string(limit, ' ') << "\"}";
    const auto too_large = set->load_metadata(large, false, std::nullopt);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(),
              "[ " + large.string() + " ] is larger than 16 MiB, no metadata file");
}

TEST_F(ColumnsTest, BadMetadataFilesLeaveTheDatasetAsItWas) {
    test::ScratchDir dir;
    const auto before = set->get_metadata();
    // The files fail at different depths: text that is not JSON, JSON that is not an object, a
    // field of the wrong type, and an object without table_metadata.
    const std::pair<const char*, const char*> files[] = {
        {"not_json.tlm", "this is not json"},
        {"array.tlm", "[1, 2, 3]"},
        {"bad_schema.tlm", "{\"table_metadata\": {\"base_table_name\": 5}}"},
        {"no_components.tlm", "{\"dataset_metadata\": {\"name\": \"x\"}}"},
    };
    for (const auto& [file, content] : files) {
        SCOPED_TRACE(file);
        // The temporary stream closes at the end of this statement, so the full content is on disk
        // before the load reads it.
        std::ofstream(dir.path() / file) << content;
        EXPECT_FALSE(set->load_metadata(dir.path() / file, true, std::nullopt));
        // The metadata and the alias list are checked separately, since a load that stopped
        // halfway could have changed one and not the other.
        EXPECT_EQ(set->get_metadata(), before);
        EXPECT_EQ(set->get_alias_dict().at("duration_us"), "Duration (us)");
    }
    EXPECT_FALSE(set->load_metadata(dir.path() / "absent.tlm", true, std::nullopt));
}

}  // namespace
}  // namespace tessaline
