// Filling a dataset's database from an event table: column selection, defaults, splitting of
// ";"-lists into multi-entry tables, typing and the row index.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/datastore/DBEventDataset.h"
#include "core/datastore/DatastoreTestSupport.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {
namespace {

using json = nlohmann::ordered_json;

std::unique_ptr<DBEventDataset> build(const std::string& csv, std::string db_path = "") {
    const json metadata = test::SchemaTexts{}.components();
    DataSetArgs args;
    args.events_db = test::table_from_csv(csv);
    args.db_metadata = &metadata;
    args.db_path = std::move(db_path);
    return std::make_unique<DBEventDataset>("test", std::move(args));
}

std::vector<std::string> sql_texts(DBEventDataSetBase& set, const std::string& sql) {
    const Table t = set.query_db_via_sql(sql);
    std::vector<std::string> out;
    for (std::size_t r = 0; r < t.row_count(); ++r) {
        const Column& c = t.column(0);
        out.push_back(c.is_null(r)                   ? "NULL"
                      : c.type() == ColumnType::Text ? std::string(c.text_at(r))
                                                     : std::to_string(c.as_double(r)));
    }
    return out;
}

TEST(Acquire, ListCellsBecomeRowsWithTextKeptAsText) {
    auto set = build("id,level_current_pA\n1,10.5;20;abc\n2,7\n");
    EXPECT_EQ(sql_texts(*set, "SELECT id FROM sublevels"),
              (std::vector<std::string>{"1.000000", "1.000000", "1.000000", "2.000000"}));
    // One text piece makes the column TEXT; the numbers keep their decimal text.
    EXPECT_EQ(sql_texts(*set, "SELECT level_current_pA FROM sublevels"),
              (std::vector<std::string>{"10.5", "20.0", "abc", "7.0"}));
    EXPECT_EQ(sql_texts(*set, "SELECT DISTINCT typeof(level_current_pA) FROM sublevels"),
              std::vector<std::string>{"text"});
    // The list form refuses text that is not a number.
    EXPECT_THROW(set->get_columns("sublevels", {"level_current_pA"}), DBValueError);
}

TEST(Acquire, EmptyListCellsAreMissingNumbersNotText) {
    // An event without crossings has an empty cell; a "nan" piece means the same.
    auto set = build("id,intra_crossing_times_us\n1,12.0;18.5\n2,\n3,nan\n4,30\n");
    EXPECT_EQ(sql_texts(*set, "SELECT DISTINCT typeof(intra_crossing_times_us) FROM crossings"),
              (std::vector<std::string>{"real", "null"}));
    // A numeric filter compares numbers, so it selects the right events.
    EXPECT_EQ(
        sql_texts(*set, "SELECT DISTINCT id FROM crossings WHERE intra_crossing_times_us > 15"),
        (std::vector<std::string>{"1.000000", "4.000000"}));
    const auto columns = set->get_columns("crossings", {"intra_crossing_times_us"}).columns;
    ASSERT_TRUE(columns[0]);
    ASSERT_EQ(columns[0]->size(), 5u);
    EXPECT_TRUE(std::isnan((*columns[0])[2]));
    EXPECT_TRUE(std::isnan((*columns[0])[3]));
}

TEST(Acquire, TextNanReadsAsNotANumber) {
    auto set = build("id,label\n1,nan\n2,x\n");
    set->get_connection()->exec("UPDATE events SET label = 'NaN' WHERE id = 2");
    const auto columns = set->get_columns("events", {"label"}).columns;
    ASSERT_TRUE(columns[0]);
    EXPECT_TRUE(std::isnan((*columns[0])[0]));
    EXPECT_TRUE(std::isnan((*columns[0])[1]));
}

TEST(Acquire, UnequalListLengthsFailTheBuild) {
    try {
        build("id,level_current_pA,stdev_pA\n1,1;2;3,1;1;1\n2,1;2,1\n");
        ADD_FAILURE() << "built a dataset from lists of unequal length";
    } catch (const DBValueError& e) {
        EXPECT_STREQ(e.what(),
                     "event 2: list columns 'level_current_pA' (2 values) and 'stdev_pA' (1 "
                     "values) differ in length");
    }
}

TEST(Acquire, UnknownColumnsDroppedMissingOnesAddedWithDefaults) {
    auto set = build("id,duration_us,bogus,level_current_pA\n1,2.5,x,1;2\n");
    EXPECT_EQ(
        set->get_column_list_by_table("events"),
        (std::vector<std::string>{"id", "duration_us", "n_levels", "label", "cluster_id", "note"}));
    const Table row = set->query_db_via_sql(
        "SELECT n_levels, typeof(n_levels), label, cluster_id, note, typeof(note) FROM events");
    EXPECT_EQ(row.column(0).int_at(0), 0);
    EXPECT_EQ(row.column(1).text_at(0), "integer");
    EXPECT_EQ(row.column(2).text_at(0), "");
    EXPECT_EQ(row.column(3).int_at(0), 0);
    EXPECT_EQ(row.column(4).text_at(0), "");  // a NULL-typed column gets empty text
    EXPECT_EQ(row.column(5).text_at(0), "text");
    const Table levels = set->query_db_via_sql("SELECT stdev_pA, typeof(stdev_pA) FROM sublevels");
    ASSERT_EQ(levels.row_count(), 2u);
    EXPECT_EQ(levels.column(0).as_double(0), 0.0);
    EXPECT_EQ(levels.column(1).text_at(0), "real");
}

TEST(Acquire, IndexColumnKeptOrMade) {
    auto own = build("idx,id\n10,1\n20,2\n");
    EXPECT_EQ(sql_texts(*own, "SELECT idx FROM events"),
              (std::vector<std::string>{"10.000000", "20.000000"}));
    auto made = build("id,level_current_pA\n5,1;2\n6,3;4;5\n");
    EXPECT_EQ(sql_texts(*made, "SELECT idx FROM events"),
              (std::vector<std::string>{"0.000000", "1.000000"}));
    EXPECT_EQ(
        sql_texts(*made, "SELECT idx FROM sublevels"),
        (std::vector<std::string>{"0.000000", "1.000000", "2.000000", "3.000000", "4.000000"}));
}

TEST(Acquire, MultiEntryTablesMadeOnlyWhenTheEventTableSharesColumns) {
    auto set = build("id,secret\n1,1;2\n");
    // "sublevels" and "crossings" share "id": made empty with their columns. "extras" shares
    // nothing: not made. "secrets" is made but hidden.
    EXPECT_EQ(set->get_table_list(),
              (std::vector<std::string>{"crossings", "events", "sublevels"}));
    EXPECT_EQ(set->get_table_length("sublevels"), 0);
    EXPECT_EQ(set->get_column_list_by_table("sublevels"),
              (std::vector<std::string>{"id", "level_current_pA", "stdev_pA"}));
    EXPECT_EQ(set->get_table_length("extras"), 0);
    EXPECT_EQ(sql_texts(*set, "SELECT count(*) FROM sqlite_master WHERE name = 'extras'"),
              std::vector<std::string>{"0.000000"});
    EXPECT_EQ(sql_texts(*set, "SELECT count(*) FROM secrets"),
              std::vector<std::string>{"2.000000"});
    EXPECT_TRUE(set->get_column_list_by_table("secrets").empty());
}

TEST(Acquire, FileDatabaseCanBeReopened) {
    test::ScratchDir dir;
    const std::string path = (dir.path() / "events.sqlite").string();
    {
        auto set = build("id,level_current_pA\n1,1;2\n", path);
        EXPECT_EQ(set->length(), 1);
    }
    const json metadata = test::SchemaTexts{}.components();
    DataSetArgs args;
    args.db_path = path;
    args.db_metadata = &metadata;
    DBEventDataset reopened("again", std::move(args));
    EXPECT_EQ(reopened.get_table_length("sublevels"), 2);
    // The custom functions are on every connection.
    EXPECT_EQ(sql_texts(reopened, "SELECT log(100)"), std::vector<std::string>{"2.000000"});
}

}  // namespace
}  // namespace tessaline
