#pragma once
// Thin RAII wrapper over the sqlite3 C API: one connection, prepared statements, and Table
// in/out. sqlite3.h stays out of this header.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/common/Result.h"
#include "core/common/Table.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tessaline {

// Every SQLite failure: the text is SQLite's own message.
class SqliteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, std::string_view sql);  // throws SqliteError
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;

    // Parameters are 1-based, as in SQLite.
    void bind_int(int index, std::int64_t value);
    void bind_double(int index, double value);  // NaN is bound as NULL
    void bind_text(int index, std::string_view value);
    void bind_null(int index);
    // Binds row `row` of a column (null mask honoured).
    void bind_cell(int index, const Column& column, std::size_t row);

    // true while a row is available; throws SqliteError on failure.
    bool step();
    void reset();  // ready to run again; bindings are kept
    sqlite3_stmt* raw() const { return stmt_; }

    int column_count() const;
    std::string column_name(int index) const;
    // SQLITE_INTEGER = 1, SQLITE_FLOAT = 2, SQLITE_TEXT = 3, SQLITE_BLOB = 4, SQLITE_NULL = 5.
    int column_type(int index) const;
    std::int64_t column_int(int index) const;
    double column_double(int index) const;
    std::string column_text(int index) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class SqliteConnection {
  public:
    // Opens or creates the database; URI file names ("file:...") are accepted. ":memory:" opens
    // a private in-memory database under a unique shared-cache name (see path()), so another
    // connection of this process can ATTACH it to copy rows without a round trip through C++.
    static Result<std::shared_ptr<SqliteConnection>> open(const std::string& path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    const std::string& path() const { return path_; }
    bool is_open() const { return db_ != nullptr; }
    void close();
    sqlite3* handle() const { return db_; }

    void exec(std::string_view sql);  // one or more statements; throws SqliteError
    SqliteStatement prepare(std::string_view sql);
    // Runs one statement and collects its rows. Column types follow the values: all integers
    // -> Int64, all numbers -> Double, anything else -> Text; NULL cells are nulls.
    Table query_table(std::string_view sql);
    // Runs one statement and collects only the first result column of that name (absent when
    // the result has none; the statement is then not run).
    std::optional<Column> query_column(std::string_view sql, std::string_view column_name);
    // Commits an open transaction, if any (statements otherwise run in autocommit mode).
    void commit();

  private:
    explicit SqliteConnection(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    sqlite3* db_;
    std::string path_;
};

// "name" with inner quotes doubled: the only way an identifier reaches a statement.
std::string quote_identifier(std::string_view name);

// Writes the table as a new SQL table `name` (replacing one of that name) in one transaction.
// Column SQL types follow the column types (Int64 INTEGER, Double REAL, Text TEXT). When
// index_column is not one of the table's columns, a first column of that name holding
// 0, 1, 2, ... is written before them.
void write_table(SqliteConnection& conn, const std::string& name, const Table& table,
                 const std::string& index_column);

}  // namespace tessaline
