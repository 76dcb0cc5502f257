#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include "core/common/Csv.h"
#include "core/common/NumberFormat.h"
#include "core/common/Table.h"
#include "core/common/TempDir.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

// The last argument is the name that starts the reader's error messages. A failed read is reported
// and gives an empty table, because ASSERT cannot be used in a function that returns a value;
// callers check the row count before they index into rows.
Table read_ok(std::string_view text, const CsvReadOptions& options = {}) {
    Result<Table> r = read_csv_text(text, options, "t.csv");
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.take() : Table{};
}

using testing::TempDir;

TEST(Table, ColumnsKeepTheirLengthAndNames) {
    Table t;
    Column ids(ColumnType::Int64);
    ids.push_int(1);
    ids.push_int(2);
    t.add_column("id", std::move(ids));
    // A column added by type alone takes on the table's current length, here two null rows.
    Column& late = t.add_column("late", ColumnType::Text);  // filled with nulls to match
    EXPECT_EQ(late.size(), 2u);
    EXPECT_TRUE(late.is_null(1));

    Column short_column(ColumnType::Double);
    short_column.push_double(1.0);
    // One row against the table's two is refused, because all columns must have the same length.
    EXPECT_THROW(t.add_column("short", std::move(short_column)), std::invalid_argument);
    EXPECT_THROW(t.add_column("id", ColumnType::Int64), std::invalid_argument);
    EXPECT_THROW(t.column("nope"), std::out_of_range);
    // Renaming must not create a duplicate name either, just as adding must not.
    EXPECT_THROW(t.rename_column("id", "late"), std::invalid_argument);

    t.rename_column("late", "note");
    // The calls that threw left nothing behind: the renamed column is still the second one, at
    // index 1.
    EXPECT_EQ(t.column_index("note"), 1);
    t.drop_column("id");
    EXPECT_EQ(t.column_names(), std::vector<std::string>{"note"});
    // The row count survives the removal of the first column, since the remaining one still has
    // two rows.
    EXPECT_EQ(t.row_count(), 2u);
}

// An Int64 column refuses 1.5 instead of cutting it to 1, and a null in it reads as NaN. A Text
// column does accept a double and stores its spelling, yet as_double on it gives NaN even though
// "2.5" looks like a number.
TEST(Table, AsDoubleAndMismatchedPushes) {
    Column ints(ColumnType::Int64);
    ints.push_int(7);
    ints.push_null();
    EXPECT_EQ(ints.as_double(0), 7.0);
    EXPECT_TRUE(std::isnan(ints.as_double(1)));
    EXPECT_THROW(ints.push_double(1.5), std::logic_error);
    EXPECT_THROW(ints.push_text("x"), std::logic_error);
    Column text(ColumnType::Text);
    text.push_double(2.5);
    EXPECT_EQ(text.text_at(0), "2.5");
    EXPECT_TRUE(std::isnan(text.as_double(0)));
}

// Text cells live in blocks shared by copies: a copy and its source each write into blocks of
// their own, and cells stay valid after the column they came from is gone.
TEST(Table, TextCellsOutliveTheirSourceAndCopiesWriteApart) {
    // The index at the end makes each cell different, so a cell read from the wrong place is
    // noticed. For example, cell(3, 'a') is 3 * 37 = 111 letters followed by "3", and cell(7, 'a')
    // is just "7".
    const auto cell = [](std::size_t i, char tag) {
        // Sizes from 0 to 3000 bytes: small cells share blocks, large ones get their own.
        return std::string(i % 7 == 0 ? 0 : (i * 37) % 3001, tag) + std::to_string(i);
    };
    auto source = std::make_unique<Column>(ColumnType::Text);
    for (std::size_t i = 0; i < 500; ++i) source->push_text(cell(i, 'a'));
    // The copy is taken halfway and both columns then grow in turn with different tags. If they
    // went on filling the same block, one would overwrite the other's cells.
    Column copy = *source;
    for (std::size_t i = 500; i < 1000; ++i) {
        source->push_text(cell(i, 's'));
        copy.push_text(cell(i, 'c'));
    }
    // Changing a cell that existed before the copy must not show in the source, which is checked
    // through moved and selected.
    copy.set_text(3, "changed");
    // The rows are out of order, with one repeated, and come from before and after the copy was
    // taken.
    const std::vector<std::size_t> picked = {999, 0, 3, 3, 512};
    const Column selected = source->select_rows(picked);
    Column moved = std::move(*source);
    source->push_text("after the move");  // a moved-from column writes into blocks of its own
    for (std::size_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(moved.text_at(i), cell(i, i < 500 ? 'a' : 's')) << i;
        ASSERT_EQ(copy.text_at(i), i == 3 ? "changed" : cell(i, i < 500 ? 'a' : 'c')) << i;
    }
    // With the source and the moved column gone, the selection has to keep its cells alive by
    // itself. The checks that follow would otherwise read freed memory.
    source.reset();
    moved = Column();
    for (std::size_t k = 0; k < picked.size(); ++k)
        EXPECT_EQ(selected.text_at(k), cell(picked[k], picked[k] < 500 ? 'a' : 's')) << k;
    EXPECT_EQ(copy.text_at(999), cell(999, 'c'));
}

// A file's text cells point into the bytes read from it when they are most of the file, and
// are copied when they are few; either way they equal what the text reader gives and outlive
// the file, the table they came from and its other columns.
TEST(Csv, TextCellsOfAFileMatchTheTextReaderAndOutliveTheRead) {
    // The two files fall on either side of the choice between pointing into the file's bytes and
    // copying. Both hold doubled quotes, whose value differs from the bytes in the file, and an
    // empty cell.
    const struct {
        const char* name;
        std::string csv;
    } cases[] = {
        {"mostly text",
         "id,levels,note\n1,1.5;2.5;3.5,\"say \"\"hi\"\"\"\n2,,plain\n"
         "3,4;5,\"a,b\"\n"},
        {"mostly numbers",
         "id,a,b,c,note\n1,0.123456789,0.5,100000,x\n2,0.25,1e-05,3,\"q\"\"\"\n"
         "3,2.5,3.5,4.5,\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const fs::path path = dir.path() / "t.csv";
        {
            // The inner block closes the stream, so the whole text is in the file before it is
            // read.
            std::ofstream out(path, std::ios::binary);
            out << c.csv;
        }
        // Reading the same text from memory gives the expected cells, which the columns from the
        // file are compared with.
        const Table want = read_ok(c.csv);
        Result<Table> read = read_csv_file(path);
        ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
        // Deleting the file here and dropping the table below leaves the kept columns as the only
        // holders of the text.
        fs::remove(path);
        Table table = read.take();
        std::vector<std::pair<std::string, Column>> kept;
        for (std::size_t k = 0; k < table.column_count(); ++k) {
            // Only text columns are copied out; the number columns go away with the table, which
            // must not harm the kept cells.
            if (table.column(k).type() == ColumnType::Text)
                kept.emplace_back(table.column_names()[k], table.column(k));
        }
        table = Table{};
        // If no column had been read as text, the loop below would check nothing and pass.
        ASSERT_FALSE(kept.empty()) << c.name;
        for (const auto& [name, column] : kept) {
            const Column& expected = want.column(name);
            ASSERT_EQ(expected.type(), ColumnType::Text) << c.name << " " << name;
            ASSERT_EQ(column.size(), expected.size()) << c.name << " " << name;
            for (std::size_t r = 0; r < column.size(); ++r) {
                EXPECT_EQ(column.is_null(r), expected.is_null(r)) << c.name << " " << name << r;
                // Null cells are compared as well, so reading the text of a null must also give
                // the same result in both readers.
                EXPECT_EQ(column.text_at(r), expected.text_at(r)) << c.name << " " << name << r;
            }
        }
    }
}

// Empty and NaN cells do not influence the type, an integer too large for 64 bits makes the column
// real, and a single word makes it text. Quotes around a number do not turn it into text. A column
// with nothing but nulls is Double.
TEST(Csv, InfersColumnTypes) {
    const struct {
        const char* name;
        std::vector<std::string> cells;  // the column "x", one cell per row
        ColumnType expected;
    } cases[] = {
        {"integers", {"1", "-2", "+3"}, ColumnType::Int64},
        {"integers with nulls", {"1", "", "3"}, ColumnType::Int64},
        {"int and real", {"1", "2.5"}, ColumnType::Double},
        {"exponent", {"1e-05", "2"}, ColumnType::Double},
        {"nan is null", {"1", "nan", "NaN"}, ColumnType::Int64},
        {"inf is a real", {"1", "inf"}, ColumnType::Double},
        {"beyond int64", {"1", "99999999999999999999"}, ColumnType::Double},
        {"quoted number", {"\"5\"", "6"}, ColumnType::Int64},
        {"one word", {"1", "2.5", "abc"}, ColumnType::Text},
        {"list", {"10.5", "\"1;2\""}, ColumnType::Text},
        {"all null", {"", ""}, ColumnType::Double},
        {"comma decimal", {"\"1,5\""}, ColumnType::Text},
    };
    for (const auto& c : cases) {
        // The second column keeps an empty first cell from producing a blank line, which the
        // reader would skip: the row becomes ",0". It also shows that the type of one column does
        // not affect its neighbour.
        std::string text = "x,y\n";
        for (const auto& cell : c.cells) text += cell + ",0\n";
        Table t = read_ok(text);
        ASSERT_EQ(t.row_count(), c.cells.size()) << c.name;
        EXPECT_EQ(t.column("x").type(), c.expected) << c.name;
        EXPECT_EQ(t.column("y").type(), ColumnType::Int64) << c.name;
    }
}

// The reader learns column types as it goes and converts or rereads when a column changes
// type late; whatever the order of cells, types and values must follow the rules, checked here
// against a brute-force oracle over random tables, read from text and from a file.
TEST(Csv, TypesAndValuesFollowTheRulesWhateverTheOrderOfCells) {
    // Cells as written in the file; a quoted cell keeps its quotes here.
    const std::vector<std::string> integers = {
        "0", "-0", "+5", "42", "-7", "007", "123456789012345678", "9223372036854775807"};
    // 9223372036854775808 is one above the largest Int64, so it belongs here although it is
    // written as an integer. 1e400 reads as infinity.
    const std::vector<std::string> decimals = {
        "2.5", "-0.0", "1e5", "1e400", "inf", "-Infinity", "9223372036854775808", ".5"};
    const std::vector<std::string> nulls = {"", "nan", "-NaN"};
    const std::vector<std::string> texts = {"abc", "\"a,b\"", "\"say \"\"hi\"\"\"", "1;2", "+"};
    // Each family lists the kinds of cell one column may hold. Its last pool is drawn more often
    // in the later rows, so in the family of integers and texts a column can look like integers
    // for a long time before a word turns up.
    const std::vector<const std::vector<std::string>*> families[] = {
        {&integers, &nulls}, {&integers, &decimals, &nulls},         {&decimals, &nulls},
        {&integers, &texts}, {&integers, &decimals, &texts, &nulls}, {&nulls}};

    // The rules: empty and "nan" cells are null and do not vote; a column is Int64 when every
    // other cell is an integer, Double when every one is a number, else Text.
    const auto unquoted = [](const std::string& cell) {
        if (cell.empty() || cell.front() != '"') return cell;
        std::string out;
        // The loop leaves out the outer quotes. At an inner quote it keeps one and skips its twin,
        // so "say ""hi""" in the file becomes say "hi".
        for (std::size_t i = 1; i + 1 < cell.size(); ++i) {
            out += cell[i];
            if (cell[i] == '"') ++i;
        }
        return out;
    };
    const auto is_null = [](const std::string& cell) {
        // NaN is the only value that differs from itself, so the comparison finds it. Text that is
        // no number becomes 0.0 on both sides and is not null.
        return cell.empty() || parse_double(cell).value_or(0.0) != parse_double(cell).value_or(0.0);
    };

    // The fixed seed gives the same tables on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    TempDir dir;
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t ncols = 1 + rng() % 5;
        // Every tenth table may have up to 200 rows and the others up to 40, which keeps the run
        // short but still allows late changes of type.
        const std::size_t nrows = 1 + rng() % (trial % 10 == 0 ? 200 : 40);
        std::vector<std::vector<std::string>> cells(ncols);
        std::string csv;
        for (std::size_t c = 0; c < ncols; ++c) csv += (c > 0 ? ",c" : "c") + std::to_string(c);
        csv += '\n';
        std::vector<std::size_t> family(ncols);
        // Each column draws its family by itself, so columns of different kinds stand side by side
        // in one file.
        for (auto& f : family) f = rng() % std::size(families);
        for (std::size_t r = 0; r < nrows; ++r) {
            for (std::size_t c = 0; c < ncols; ++c) {
                const auto& pools = families[family[c]];
                // Late rows draw from the last pool more often, so types change late too.
                const auto& pool = *pools[r > nrows / 2 && rng() % 3 == 0 ? pools.size() - 1
                                                                          : rng() % pools.size()];
                cells[c].push_back(pool[rng() % pool.size()]);
                // In a table of one column an empty cell would be a blank line, which the reader
                // skips, and the row counts would differ. "nan" is null too, but leaves something
                // on the line.
                if (ncols == 1 && cells[c].back().empty()) cells[c].back() = "nan";  // not blank
                csv += (c > 0 ? "," : "") + cells[c].back();
            }
            csv += '\n';
        }
        const fs::path path = dir.path() / "random.csv";
        {
            // Opening the file for writing empties it, so nothing from the previous table remains
            // under the reused name.
            std::ofstream out(path, std::ios::binary);
            out << csv;
        }
        Result<Table> from_file = read_csv_file(path);
        ASSERT_TRUE(from_file.ok()) << from_file.error();
        // Both ways of reading are held to the same expectations, so they cannot differ from each
        // other unnoticed.
        const Table tables[] = {read_ok(csv), from_file.take()};
        for (const Table& t : tables) {
            ASSERT_EQ(t.row_count(), nrows) << csv;
            for (std::size_t c = 0; c < ncols; ++c) {
                bool all_int = true;
                bool all_number = true;
                for (const std::string& cell : cells[c]) {
                    if (is_null(cell)) continue;
                    // True for a quoted cell that contains a doubled quote. Such a cell counts as
                    // text without being parsed as a number.
                    const bool quoted_quote =
                        unquoted(cell) != cell && cell.find("\"\"") != std::string::npos;
                    all_int = all_int && !quoted_quote && parse_int64(unquoted(cell)).has_value();
                    all_number =
                        all_number && !quoted_quote && parse_double(unquoted(cell)).has_value();
                }
                const Column& got = t.column(c);
                const ColumnType want = all_int      ? ColumnType::Int64
                                        : all_number ? ColumnType::Double
                                                     : ColumnType::Text;
                // A column of nulls alone leaves both flags true and would come out as Int64, but
                // the rule for it is Double.
                bool any_value = false;
                for (const std::string& cell : cells[c]) any_value = any_value || !is_null(cell);
                ASSERT_EQ(got.type(), any_value ? want : ColumnType::Double) << c << "\n" << csv;
                for (std::size_t r = 0; r < nrows; ++r) {
                    const std::string& cell = cells[c][r];
                    ASSERT_EQ(got.is_null(r), is_null(cell)) << c << " " << r << "\n" << csv;
                    if (is_null(cell)) continue;
                    if (got.type() == ColumnType::Int64) {
                        // The cell's own text is parsed for the expected value, so "007" must
                        // arrive as 7.
                        ASSERT_EQ(got.int_at(r), *parse_int64(cell)) << cell;
                    } else if (got.type() == ColumnType::Double) {
                        const double want_value = *parse_double(cell);
                        ASSERT_EQ(got.double_at(r), want_value) << cell;
                        // The sign of zero is lost if "-0" is first stored as an integer and
                        // converted later, when a decimal turns up in the column. Comparing the
                        // values alone would not show this, as -0.0 equals 0.0.
                        ASSERT_EQ(std::signbit(got.double_at(r)), std::signbit(want_value)) << cell;
                    } else {
                        // Once a column is text, its numbers must appear as they were written:
                        // "007" and "+5" stay so, even if the reader first took them for integers.
                        ASSERT_EQ(got.text_at(r), unquoted(cell)) << c << " " << r << "\n" << csv;
                    }
                }
            }
        }
    }
}

TEST(Csv, ReadsValuesNullsAndQuotedFields) {
    // One text gathers the special cases: a byte order mark, line endings of both kinds, a header
    // with doubled quotes, a line break inside quotes and a blank line between rows.
    const std::string text =
        "\xEF\xBB\xBF"
        "id,current_pA,label,\"odd \"\"name\"\"\"\r\n"
        "1,10.5,\"a, b\",x\r\n"
        "2,,\"line\nbreak\",\r\n"
        "\n"
        "3,1e-05,caf\xC3\xA9,\"say \"\"hi\"\"\"";  // no final line ending
    Table t = read_ok(text);
    // The quoted line break does not end its row and the blank line is not a row, which leaves
    // three.
    ASSERT_EQ(t.row_count(), 3u);
    EXPECT_EQ(t.column_names(),
              (std::vector<std::string>{"id", "current_pA", "label", "odd \"name\""}));
    EXPECT_EQ(t.column("id").ints(), (std::vector<std::int64_t>{1, 2, 3}));
    const Column& current = t.column("current_pA");
    EXPECT_EQ(current.type(), ColumnType::Double);
    EXPECT_TRUE(current.is_null(1));
    EXPECT_EQ(current.double_at(2), 1e-05);
    const Column& label = t.column("label");
    EXPECT_EQ(label.text_at(0), "a, b");
    EXPECT_EQ(label.text_at(1), "line\nbreak");
    EXPECT_EQ(label.text_at(2), "caf\xC3\xA9");
    // The second row ends with a comma, so its last field is there but empty, and reads as null.
    EXPECT_TRUE(t.column(3).is_null(1));
    EXPECT_EQ(t.column(3).text_at(2), "say \"hi\"");
}

// Without the option both cells would be numbers and the column Double, and the final zero of
// "10.50" would be lost.
TEST(Csv, ForcedTextColumnsKeepTheirText) {
    CsvReadOptions options;
    options.text_columns = {"level_current_pA"};
    Table t = read_ok("id,level_current_pA\n1,10.50\n2,20\n", options);
    EXPECT_EQ(t.column("level_current_pA").type(), ColumnType::Text);
    EXPECT_EQ(t.column("level_current_pA").text_at(0), "10.50");
}

// The made-up name contains the column's position counted from 0, so the third column is "Unnamed:
// 2".
TEST(Csv, UnnamedHeaderCellsGetNames) {
    Table t = read_ok(",a,\n0,1,2\n");
    EXPECT_EQ(t.column_names(), (std::vector<std::string>{"Unnamed: 0", "a", "Unnamed: 2"}));
}

TEST(Csv, MalformedTextGivesErrorsNamingTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "t.csv: no header row"},
        {"\n\n", "t.csv: no header row"},
        {"a,b\n1,2\n3\n", "t.csv: line 3: expected 2 fields, found 1"},
        {"a,b\n1,2,3\n", "t.csv: line 2: expected 2 fields, found 3"},
        {"a,b\n\"x\ny\",2\n1\n", "t.csv: line 4: expected 2 fields, found 1"},
        {"a,b\n1,\"open\n", "t.csv: line 2: unterminated quoted field"},
        {"a,b\n1,\"x\"y\n", "t.csv: line 2: unexpected text after a closing quote"},
        {"a,a\n1,2\n", "t.csv: line 1: duplicate column name 'a'"},
    };
    for (const auto& c : cases) {
        Result<Table> r = read_csv_text(c.text, {}, "t.csv");
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

// A byte order mark is special only at the very start of the file: inside a data row it is
// text, and the quote after it does not open a quoted field. Every row must still arrive whole.
TEST(Csv, ByteOrderMarkInsideTheTextIsPlainText) {
    const std::string text =
        "id,adj_id\n"
        "\xEF\xBB\xBF\"1\",10\n"
        "2,20\n3,30\n4,40\n5,50\n";
    Table t = read_ok(text);
    ASSERT_EQ(t.row_count(), 5u);
    // The first cell is not a number because of the mark and the quotes, which makes the whole
    // column text, including "5" in the last row. The second column is unaffected.
    ASSERT_EQ(t.column("id").type(), ColumnType::Text);
    EXPECT_EQ(t.column("id").text_at(0), "\xEF\xBB\xBF\"1\"");
    EXPECT_EQ(t.column("id").text_at(4), "5");
    ASSERT_EQ(t.column("adj_id").type(), ColumnType::Int64);
    // The values 10 to 50 in order show that no row was swallowed, as would happen if the quote
    // opened a field.
    for (std::size_t r = 0; r < 5; ++r) EXPECT_EQ(t.column("adj_id").int_at(r), 10 * (r + 1));

    // A BOM that opens the text is skipped, also before a quoted header cell.
    Table with_bom = read_ok("\xEF\xBB\xBF\"id\",x\n1,2\n");
    EXPECT_EQ(with_bom.column_names(), (std::vector<std::string>{"id", "x"}));
    EXPECT_EQ(with_bom.column("id").int_at(0), 1);

    // A header cell that is itself a BOM (found by fuzzing: the text "BOM BOM") is written
    // quoted, so it survives being the first bytes of the written file.
    Table bom_named = read_ok("\xEF\xBB\xBF\xEF\xBB\xBF\n");
    // The first mark is skipped and the second is the column's name. Without quotes, writing that
    // name at the start of a file would make it look like a mark to skip.
    ASSERT_EQ(bom_named.column_names(), (std::vector<std::string>{"\xEF\xBB\xBF"}));
    Table again = read_ok(write_csv_text(bom_named, CsvWriteOptions{}));
    EXPECT_EQ(again.column_names(), bom_named.column_names());
}

// Five rows with one column of each type, covering each case the writer treats differently. The
// ids are -1, 0, null, 2 and 3. Tests compare with the exact text of these rows, so a change here
// has to be made there too.
Table sample_table() {
    Column id(ColumnType::Int64);
    Column value(ColumnType::Double);
    Column note(ColumnType::Text);
    const double values[] = {0.5, 250000.0, 1e-05, std::nan(""), 24.999999999999996};
    const char* notes[] = {"plain", "a,b", "quote \"q\"", "", "multi\nline"};
    for (int i = 0; i < 5; ++i) {
        if (i == 2) {
            id.push_null();
        } else {
            id.push_int(i - 1);
        }
        // The fourth value is pushed as NaN and not as a null, so the writer has to treat it as
        // one by itself. The note in that row is a real null.
        value.push_double(values[i]);
        if (i == 3) {
            note.push_null();
        } else {
            note.push_text(notes[i]);
        }
    }
    Table t;
    t.add_column("id", std::move(id));
    t.add_column("value", std::move(value));
    t.add_column("note", std::move(note));
    return t;
}

TEST(Csv, WritesQuotesOnlyWhereNeededAndNaNAsNull) {
    // Only fields with a comma, a quote or a line break are put in quotes. The fourth row reads
    // "2,," because its NaN and its null note both become empty fields.
    EXPECT_EQ(write_csv_text(sample_table()),
              "id,value,note\n"
              "-1,0.5,plain\n"
              "0,250000.0,\"a,b\"\n"
              ",1e-05,\"quote \"\"q\"\"\"\n"
              "2,,\n"
              "3,24.999999999999996,\"multi\nline\"\n");
    CsvWriteOptions options;
    options.keep_point_zero = false;
    options.null_text = "NA";
    // With a semicolon between fields, the comma in "a,b" no longer needs quotes, while a
    // semicolon inside a field does.
    options.delimiter = ';';
    options.line_ending = "\r\n";
    const std::string text = write_csv_text(sample_table(), options);
    EXPECT_NE(text.find("0;250000;a,b\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("2;NA;NA\r\n"), std::string::npos) << text;
    EXPECT_EQ(csv_quote_field("a;b", ';'), "\"a;b\"");
    EXPECT_EQ(csv_quote_field("a,b", ';'), "a,b");
}

TEST(Csv, RoundTripKeepsTypesValuesAndNulls) {
    const Table original = sample_table();
    Table back = read_ok(write_csv_text(original));
    ASSERT_EQ(back.row_count(), original.row_count());
    for (std::size_t c = 0; c < original.column_count(); ++c) {
        const Column& a = original.column(c);
        const Column& b = back.column(c);
        // The null among the ids does not turn the column into another type, since empty fields
        // are left out when the type is chosen.
        EXPECT_EQ(a.type(), b.type()) << c;
        for (std::size_t r = 0; r < a.size(); ++r) {
            // The writer writes NaN and empty text as null.
            const bool null_a = a.is_null(r) ||
                                (a.type() == ColumnType::Double && std::isnan(a.double_at(r))) ||
                                (a.type() == ColumnType::Text && a.text_at(r).empty());
            // Which cells are null is compared after the writer's changes are allowed for, so the
            // NaN in the source has to be a null in the table read back.
            ASSERT_EQ(null_a, b.is_null(r)) << c << "," << r;
            if (null_a) continue;
            // The values are compared through the accessor of their type, exactly and without a
            // tolerance, so the written digits must be enough to restore each double.
            switch (a.type()) {
                case ColumnType::Int64:
                    EXPECT_EQ(a.int_at(r), b.int_at(r));
                    break;
                case ColumnType::Double:
                    EXPECT_EQ(a.double_at(r), b.double_at(r));
                    break;
                case ColumnType::Text:
                    EXPECT_EQ(a.text_at(r), b.text_at(r));
                    break;
            }
        }
    }
}

// Random texts built from the characters that need quoting, plus numbers at the edges of the
// fixed/exponent switch, must come back unchanged.
TEST(Csv, RandomTablesRoundTrip) {
    std::mt19937 rng(7);
    // The last two bytes form one letter in UTF-8 but are drawn one at a time, so a text may hold
    // half a letter. Bytes have to pass through both ways without being checked or changed.
    const std::string alphabet = "ab,\"\n\r; \xC3\xA9";
    const double edges[] = {
        1e-4, 9.999999999999999e-05, 1e16, 9999999999999998.0, -0.0, 0.1, 1e300, 5e-324};
    Column ints(ColumnType::Int64), reals(ColumnType::Double), texts(ColumnType::Text);
    for (int r = 0; r < 300; ++r) {
        const int pick = static_cast<int>(rng() % 10);
        if (pick == 0) {
            ints.push_null();
        } else {
            // Odd picks are negative and even ones positive. The generator gives less than 2^32,
            // so the product stays below about 4.3e15 and fits in 64 bits.
            ints.push_int(static_cast<std::int64_t>(rng()) * (pick % 2 ? -1 : 1) * 1000003);
        }
        // Picks 0 to 3 take a value from the edges. The others scale a random integer by a power
        // of two from -60 to 19, which gives many values that need long digit strings.
        reals.push_double(
            pick < 4 ? edges[rng() % std::size(edges)]
                     : std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 80) - 60));
        std::string t;
        // The length runs from 1 to 8 and is never 0, because an empty text would come back as
        // null and spoil the comparison.
        for (std::size_t k = 0, n = 1 + rng() % 8; k < n; ++k)
            t += alphabet[rng() % alphabet.size()];
        texts.push_text(t);
    }
    // A word keeps the column text even if random draws happen to look numeric.
    texts.set_text(0, "word");
    Table t;
    t.add_column("i", std::move(ints));
    t.add_column("r", std::move(reals));
    t.add_column("t", std::move(texts));
    Table back = read_ok(write_csv_text(t));
    ASSERT_EQ(back.row_count(), t.row_count());
    EXPECT_EQ(back.column("i").nulls(), t.column("i").nulls());
    EXPECT_EQ(back.column("i").ints(), t.column("i").ints());
    // The columns are compared with ==, which works because no NaN is among the values. It does
    // not see the sign of zero.
    EXPECT_EQ(back.column("r").doubles(), t.column("r").doubles());
    EXPECT_EQ(back.column("t").texts(), t.column("t").texts());
}

TEST(Csv, SingleColumnNullsSurviveARoundTrip) {
    Table t;
    Column& v = t.add_column("v", ColumnType::Double);
    v.push_double(1.0);
    v.push_null();
    v.push_double(2.0);
    const std::string text = write_csv_text(t);
    // A null alone on its row would leave a blank line, which the reader skips, and the table
    // would shrink to two rows. The writer puts an empty quoted field there, which reads as null.
    EXPECT_EQ(text, "v\n1.0\n\"\"\n2.0\n");
    Table back = read_ok(text);
    ASSERT_EQ(back.row_count(), 3u);
    EXPECT_TRUE(back.column(0).is_null(1));
}

TEST(Csv, FilesRoundTripAndFailuresKeepTheOldFile) {
    TempDir dir;
    const fs::path path = dir.path() / "events.csv";
    ASSERT_TRUE(write_csv_file(sample_table(), path).ok());
    Result<Table> back = read_csv_file(path);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->row_count(), 5u);
    // A finished write must leave no temporary file beside the result.
    EXPECT_FALSE(fs::exists(dir.path() / "events.csv.tmp"));

    Result<Table> missing = read_csv_file(dir.path() / "absent.csv");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("absent.csv: cannot open"), std::string::npos)
        << missing.error();

    // The writer does not create missing folders; it reports the failure in the Status.
    Status bad = write_csv_file(sample_table(), dir.path() / "no_such_folder" / "x.csv");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.message().find("cannot write"), std::string::npos);

    std::ofstream(dir.path() / "broken.csv") << "a,b\n1\n";
    Result<Table> broken = read_csv_file(dir.path() / "broken.csv");
    ASSERT_FALSE(broken.ok());
    // The message is searched for its end part because the path of the temporary folder in front
    // of it differs from run to run.
    EXPECT_NE(broken.error().find("broken.csv: line 2: expected 2 fields, found 1"),
              std::string::npos);
}

// The file is cut to nothing as soon as the parse starts (a folder being rewritten while it
// loads): the parse goes on from the bytes already read, never from the file, so it cannot die
// of SIGBUS as it did reading through a mapping of the file.
TEST(Csv, FileTruncatedDuringTheParseCannotReachIt) {
    TempDir dir;
    const fs::path path = dir.path() / "events.csv";
    {
        std::ofstream out(path);
        out << "id,value\n";
        for (int i = 0; i < 100000; ++i) out << i << ",2.5\n";
    }
    bool truncated = false;
    Feedback feedback;
    feedback.set_progress_listener([&](std::uint64_t, std::uint64_t) {
        if (!truncated) fs::resize_file(path, 0);
        truncated = true;
    });
    CsvReadOptions options;
    options.feedback = &feedback;
    Result<Table> read = read_csv_file(path, options);
    ASSERT_TRUE(truncated);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->row_count(), 100000u);
}

TEST(Csv, ProgressCanCancel) {
    std::string text = "a,b\n";
    for (int i = 0; i < 200000; ++i) text += "1,2.5\n";  // over 1 MiB, so progress is reported
    int calls = 0;
    Feedback cancelling;
    cancelling.set_progress_listener([&](std::uint64_t done, std::uint64_t total) {
        EXPECT_LE(done, total);
        if (++calls >= 2) cancelling.cancel();
    });
    CsvReadOptions options;
    options.feedback = &cancelling;
    Result<Table> r = read_csv_text(text, options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cancelled");

    std::size_t last = 0;
    Feedback following;
    following.set_progress_listener([&](std::uint64_t done, std::uint64_t total) {
        EXPECT_GE(done, last);
        last = done;
        if (done > total) following.cancel();
    });
    options.feedback = &following;
    ASSERT_TRUE(read_csv_text(text, options).ok());
    EXPECT_EQ(last, 2 * text.size());
}

}  // namespace
}  // namespace tessaline
