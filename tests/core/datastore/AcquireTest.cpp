// Filling a dataset's database from an event table: column selection, defaults, splitting of
// ";"-lists into multi-entry tables, typing and the row index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/common/NumberFormat.h"
#include "core/common/StringUtils.h"
#include "core/datastore/DBEventDataset.h"
#include "core/datastore/DatastoreTestSupport.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {
namespace {

using json = nlohmann::ordered_json;

// The metadata is a local that ends with this call while the returned dataset lives on, so the
// pointer in args is good during construction and not after it. An empty db_path is the default;
// FileDatabaseCanBeReopened passes a real path.
std::unique_ptr<DBEventDataset> build(const std::string& csv, std::string db_path = "") {
    const json metadata = test::SchemaTexts{}.components();
    DataSetArgs args;
    args.events_db = test::table_from_csv(csv);
    args.db_metadata = &metadata;
    args.db_path = std::move(db_path);
    return std::make_unique<DBEventDataset>("test", std::move(args));
}

// Reads the first column of the result and turns it into strings. Numbers go through
// std::to_string, which writes six decimals, so an integer 1 comes out as "1.000000" while stored
// text "20.0" comes out unchanged. The expected strings therefore also show whether a value was
// stored as number or text.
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

// Event 1 has three pieces and event 2 has one, so sublevels gets four rows and the id is repeated
// beside its pieces. In the text column 20 becomes "20.0" and 7 becomes "7.0", because a numeric
// piece is read as a number first and then written out again.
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

// Plain numbers are read straight up to the ";" that ends them; every piece must still get
// the value, null or text the piece alone gives (checked against parse_double on the piece).
TEST(Acquire, ListPiecesReadAsThePieceAloneReads) {
    // Each cell is split on its own, so one text piece affects the column type of its own case and
    // no other. Separators at the edges count: ";12;;nan;NaN;NAN;" has six semicolons and gives
    // seven pieces, the first, third and last of them empty.
    const struct {
        const char* name;
        const char* cell;
    } cases[] = {
        {"plain", "12.5;-3e-05;007;1e5;0;-0"},
        {"empty and nan pieces", ";12;;nan;NaN;NAN;"},
        {"spellings the fast path leaves", "+5;.5;5.;-.5;inf;-Infinity;1e400;-1e-400"},
        {"number then junk", "12.5abc;7"},
        {"half an exponent", "1e;2"},
        {"minus alone", "-;2"},
        {"two points", "1.2.3;4"},
        {"digits then minus", "1-2;3"},
    };
    // These four spellings mean "no value". They must be tested before the number check, since a
    // missing piece must not turn the column into text.
    const auto missing = [](const std::string& piece) {
        return piece.empty() || piece == "nan" || piece == "NaN" || piece == "NAN";
    };
    // The spelling check comes first, so a piece that string_is_float refuses counts as text
    // whatever parse_double would make of it.
    const auto number = [](const std::string& piece) {
        return string_is_float(piece) ? parse_double(piece) : std::nullopt;
    };
    for (const auto& c : cases) {
        Table events;
        // One event with id 7 carries the whole cell, so the split must repeat 7 beside every
        // piece.
        events.add_column("id", ColumnType::Int64).push_int(7);
        events.add_column("levels", ColumnType::Text).set_text(0, c.cell);
        const Table split = _multientryNcol_to_singleentyNcol_table(events, "id", {"levels"}, false,
                                                                    "idx", nullptr);
        // A plain reference split to compare against. The last piece is stored before the loop
        // ends, so a cell ending in ";" yields a final empty piece; substr with npos takes the
        // whole remainder.
        std::vector<std::string> pieces;
        for (std::string_view rest = c.cell;;) {
            const std::size_t semicolon = rest.find(';');
            pieces.emplace_back(rest.substr(0, semicolon));
            if (semicolon == std::string_view::npos) break;
            rest.remove_prefix(semicolon + 1);
        }
        // A piece that is not a number turns the column into text.
        const bool text = std::any_of(pieces.begin(), pieces.end(), [&](const std::string& p) {
            return !missing(p) && !number(p);
        });
        const Column& got = split.column("levels");
        // Size and type are asserted, not just expected, because the loop below indexes the column
        // by piece and reads it according to its type.
        ASSERT_EQ(got.size(), pieces.size()) << c.name;
        ASSERT_EQ(got.type(), text ? ColumnType::Text : ColumnType::Double) << c.name;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::string& piece = pieces[i];
            EXPECT_EQ(split.column("id").int_at(i), 7) << c.name;
            const bool missing =
                piece.empty() || piece == "nan" || piece == "NaN" || piece == "NAN";
            ASSERT_EQ(got.is_null(i), missing) << c.name << " " << piece;
            // A missing piece is null in a text column as well as in a numeric one, so there is no
            // value left to compare.
            if (missing) continue;
            const std::optional<double> number =
                string_is_float(piece) ? parse_double(piece) : std::nullopt;
            if (got.type() == ColumnType::Text) {
                // In "1.2.3;4" the piece "1.2.3" must stay as written, while 4 must appear the way
                // format_double writes it.
                EXPECT_EQ(got.text_at(i), number ? format_double(*number) : piece) << c.name;
            } else {
                ASSERT_TRUE(number.has_value()) << c.name << " " << piece;
                // Comparing the bytes tells -0 from 0, which == treats as equal; the "-0" piece of
                // the first case depends on this.
                EXPECT_EQ(std::memcmp(&*number, &got.doubles()[i], sizeof(double)), 0)
                    << c.name << " " << piece;
            }
        }
    }
}

// The four events give five rows: 12.0, 18.5, null, null and 30. Event 1 passes the filter through
// 18.5 although its 12.0 does not, and the null rows of events 2 and 3 fail any comparison. In the
// list form those nulls, rows 2 and 3, come back as NaN.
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
    // Writing through the connection goes around the loading step, so row 2 really stores the text
    // 'NaN' and the read itself has to recognise it. Other text, such as "abc" in the first test,
    // makes the same kind of read throw.
    set->get_connection()->exec("UPDATE events SET label = 'NaN' WHERE id = 2");
    const auto columns = set->get_columns("events", {"label"}).columns;
    ASSERT_TRUE(columns[0]);
    EXPECT_TRUE(std::isnan((*columns[0])[0]));
    EXPECT_TRUE(std::isnan((*columns[0])[1]));
}

// Event 1 has three values in both lists and passes; event 2 has two against one, and the message
// must name that event, both columns and both counts.
TEST(Acquire, UnequalListLengthsFailTheBuild) {
    try {
        build("id,level_current_pA,stdev_pA\n1,1;2;3,1;1;1\n2,1;2,1\n");
        // Without this line a build that does not throw would let the test pass.
        ADD_FAILURE() << "built a dataset from lists of unequal length";
    } catch (const DBValueError& e) {
        EXPECT_STREQ(e.what(),
                     "event 2: list columns 'level_current_pA' (2 values) and 'stdev_pA' (1 "
                     "values) differ in length");
    }
}

// A column the table lacks holds no made-up 0 or "": every cell is NULL, and the load says so
// (a header that does not match is named too).
TEST(Acquire, UnknownColumnsDroppedMissingOnesLeftEmpty) {
    auto set = build("id,duration_us,bogus,level_current_pA\n1,2.5,x,1;2\n");
    EXPECT_EQ(
        set->get_column_list_by_table("events"),
        (std::vector<std::string>{"id", "duration_us", "n_levels", "label", "cluster_id", "note"}));
    const Table row = set->query_db_via_sql(
        "SELECT typeof(n_levels), typeof(label), typeof(cluster_id), typeof(note) FROM events");
    for (std::size_t c = 0; c < row.column_count(); ++c)
        EXPECT_EQ(row.column(c).text_at(0), "null") << row.column_names()[c];
    const Table levels = set->query_db_via_sql("SELECT typeof(stdev_pA) FROM sublevels");
    ASSERT_EQ(levels.row_count(), 2u);
    EXPECT_EQ(levels.column(0).text_at(0), "null");
    const Table counted = set->query_db_via_sql(
        "SELECT COUNT(*) FROM events WHERE n_levels = 0 OR label = '' OR cluster_id = 0");
    EXPECT_EQ(counted.column(0).int_at(0), 0);
    EXPECT_EQ(set->load_warnings(),
              (std::vector<std::string>{
                  "events.csv columns not defined in the schema were left out: bogus",
                  "events.csv has no column n_levels, label, cluster_id, note, stdev_pA, "
                  "intra_crossing_times_us, secret; left empty (NULL)"}));
}

// One cell that is not a number must not make a numeric column text (where "> 1000" compares
// as text): blanks are trimmed, the column keeps its schema type, the cell is NULL and the load
// names the column and the event.
TEST(Acquire, ANonNumberCellInANumericColumnIsLeftEmptyAndNamed) {
    auto set = build(
        "id,duration_us,n_levels,level_current_pA\n"
        "7, 200.0,3,1\n8,abc,0x10,1\n9,200,4 ,1\n10,,5,1\n11,0x10,6,1\n12,x,7,1\n13,y,8,1\n");
    EXPECT_EQ(sql_texts(*set,
                        "SELECT DISTINCT typeof(duration_us) || typeof(n_levels) FROM "
                        "events WHERE id = 7"),
              std::vector<std::string>{"realinteger"});
    EXPECT_EQ(sql_texts(*set, "SELECT id FROM events WHERE duration_us > 1000"),
              std::vector<std::string>{});
    EXPECT_EQ(
        sql_texts(*set, "SELECT id FROM events WHERE duration_us IS NULL ORDER BY id"),
        (std::vector<std::string>{"8.000000", "10.000000", "11.000000", "12.000000", "13.000000"}));
    EXPECT_EQ(sql_texts(*set, "SELECT n_levels FROM events WHERE id = 9"),
              std::vector<std::string>{"4.000000"});
    EXPECT_EQ(set->load_warnings()[1],
              "column 'duration_us' holds 4 values that are not numbers, left empty (NULL): event "
              "8 ('abc'), event 11 ('0x10'), event 12 ('x') and 1 more");
    EXPECT_EQ(set->load_warnings()[0],
              "column 'n_levels' holds 1 value that is not a number, left empty (NULL): event 8 "
              "('0x10')");
}

// A given idx is kept as it is. A made one counts from 0 over the whole table and does not restart
// per event: lists of two and three values give 0 to 4 in sublevels.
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
    // A table that does not exist also reports length 0, so the length cannot tell "extras" from
    // an empty table; sqlite_master can.
    EXPECT_EQ(set->get_table_length("extras"), 0);
    EXPECT_EQ(sql_texts(*set, "SELECT count(*) FROM sqlite_master WHERE name = 'extras'"),
              std::vector<std::string>{"0.000000"});
    EXPECT_EQ(sql_texts(*set, "SELECT count(*) FROM secrets"),
              std::vector<std::string>{"2.000000"});
    // SQL still reaches the hidden table and finds its two rows, while the column list for it is
    // empty.
    EXPECT_TRUE(set->get_column_list_by_table("secrets").empty());
}

TEST(Acquire, FileDatabaseCanBeReopened) {
    // Declared before the datasets, so the folder is removed after both of them are gone.
    test::ScratchDir dir;
    const std::string path = (dir.path() / "events.sqlite").string();
    {
        // The inner scope destroys the first dataset before the same file is opened again. The
        // second one gets no events table, so its two sublevel rows can come from nowhere but the
        // file.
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
