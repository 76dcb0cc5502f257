// write_table puts rows in batches of many per statement and the rest one at a time: every row,
// type and NULL must come back in order (empty text stays empty text), for narrow and wide
// tables, with and without an added index column.
#include <gtest/gtest.h>

#include <string>

#include "core/common/Table.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {
namespace {

TEST(WriteTable, EveryRowComesBackInOrderWhateverTheBatching) {
    const struct {
        const char* name;
        std::size_t value_columns, rows;
        bool add_index;
    } cases[] = {
        {"narrow", 3, 197, true},   // 64-row batches and a remainder of 5
        {"wide", 600, 120, false},  // 53-row batches (the parameter limit) and 14 more
        {"short", 2, 10, true},     // fewer rows than one batch
    };
    for (const auto& c : cases) {
        Table table;
        Column& id = table.add_column("id", ColumnType::Int64);
        for (std::size_t r = 0; r < c.rows; ++r) id.push_int(static_cast<std::int64_t>(r) * 3);
        for (std::size_t k = 0; k < c.value_columns; ++k) {
            const auto type = static_cast<ColumnType>(k % 3);
            std::string name = "c";
            name += std::to_string(k);
            Column& col = table.add_column(std::move(name), type);
            for (std::size_t r = 0; r < c.rows; ++r) {
                if ((r + k) % 7 == 0) {
                    col.push_null();
                } else if (type == ColumnType::Int64) {
                    col.push_int(static_cast<std::int64_t>(r * 1000 + k));
                } else if (type == ColumnType::Double) {
                    col.push_double(static_cast<double>(r) + 0.25 * static_cast<double>(k));
                } else if ((r + k) % 5 == 0) {
                    col.push_text("");  // empty text, not NULL
                } else {
                    std::string text = "t";
                    text += std::to_string(r);
                    text += '_';
                    text += std::to_string(k);
                    col.push_text(std::move(text));
                }
            }
        }
        auto db = SqliteConnection::open(":memory:").take();
        write_table(*db, "t", table, c.add_index ? "idx" : "id");
        const Table back = db->query_table("SELECT * FROM t ORDER BY rowid");
        const std::size_t offset = c.add_index ? 1 : 0;
        ASSERT_EQ(back.row_count(), c.rows) << c.name;
        ASSERT_EQ(back.column_count(), table.column_count() + offset) << c.name;
        for (std::size_t r = 0; r < c.rows; ++r) {
            if (c.add_index) {
                ASSERT_EQ(back.column(0).int_at(r), static_cast<std::int64_t>(r)) << c.name;
            }
            for (std::size_t k = 0; k < table.column_count(); ++k) {
                const Column& want = table.column(k);
                const Column& got = back.column(k + offset);
                ASSERT_EQ(got.is_null(r), want.is_null(r)) << c.name << " " << r << " " << k;
                if (want.is_null(r)) continue;
                if (want.type() == ColumnType::Int64) {
                    ASSERT_EQ(got.int_at(r), want.int_at(r)) << c.name << " " << r << " " << k;
                } else if (want.type() == ColumnType::Double) {
                    ASSERT_EQ(got.double_at(r), want.double_at(r)) << c.name << " " << r;
                } else {
                    ASSERT_EQ(got.text_at(r), want.text_at(r)) << c.name << " " << r;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tessaline
