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

// A statement stopped by a cancel request or by the time limit; the text says which.
class SqliteInterrupted : public SqliteError {
  public:
    using SqliteError::SqliteError;
};

// A statement refused before it ran (it would write, or ATTACH a file).
class SqliteRefused : public SqliteError {
  public:
    using SqliteError::SqliteError;
};

struct QueryWatch;

enum class SqlAccess { Any, ReadOnly };

class SqliteStatement {
  public:
    // throws SqliteError; watch (may be null) is the connection's cancel and time-limit state
    SqliteStatement(sqlite3* db, std::string_view sql, QueryWatch* watch = nullptr);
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
    // Binds rows first_row .. first_row + count - 1 of a column to the parameters first_index,
    // first_index + stride, ...: the column's type is dispatched once, not per cell. Text is
    // bound without a copy (the column must outlive the step).
    void bind_column(int first_index, int stride, const Column& column, std::size_t first_row,
                     std::size_t count);

    // true while a row is available; throws SqliteError on failure.
    bool step();
    void reset();  // ready to run again; bindings are kept
    sqlite3_stmt* raw() const { return stmt_; }
    // True when running the statement cannot change any database file (sqlite3_stmt_readonly).
    // ATTACH and DETACH count as writing: they open or create files.
    bool read_only() const;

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
    QueryWatch* watch_ = nullptr;
    bool started_ = false;  // stepped since the last reset: the time limit runs
};

class SqliteConnection {
  public:
    // Opens or creates the database file at path, a plain path even when it starts with "file:";
    // no_follow refuses a link there. ":memory:" opens a private in-memory database under a
    // unique shared-cache name (see path()), so another connection of this process can ATTACH it
    // to copy rows without a round trip through C++. Every connection has the FTS3 tokenizer
    // function and extension loading off and the defensive mode on.
    static Result<std::shared_ptr<SqliteConnection>> open(const std::string& path,
                                                          bool no_follow = false);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    const std::string& path() const { return path_; }
    bool is_open() const { return db_ != nullptr; }
    void close();
    sqlite3* handle() const { return db_; }

    void exec(std::string_view sql);  // one or more statements; throws SqliteError
    // ReadOnly: statements that could change a database file, ATTACH and DETACH are refused
    // (SqliteRefused) before they run; for SQL that users type.
    SqliteStatement prepare(std::string_view sql, SqlAccess access = SqlAccess::Any);
    // Runs one statement and collects its rows. Column types follow the values: all integers
    // -> Int64, all numbers -> Double, anything else -> Text; NULL cells are nulls.
    Table query_table(std::string_view sql, SqlAccess access = SqlAccess::Any);
    // Runs one statement and collects only the first result column of that name (absent when
    // the result has none; the statement is then not run).
    std::optional<Column> query_column(std::string_view sql, std::string_view column_name,
                                       SqlAccess access = SqlAccess::Any);
    // Commits an open transaction, if any (statements otherwise run in autocommit mode).
    void commit();

    // Every statement runs under an SQLite progress handler. cancel_running() (safe from any
    // thread) stops the statement running on this connection at that moment;
    // cancel_all_running() those of every connection. Statements started later run. Both, and
    // the time limit, make the statement throw SqliteInterrupted.
    void cancel_running();
    static void cancel_all_running();
    // Longest time one statement may run on any connection (none: no limit), and the name of
    // the setting it comes from for the message. Set before queries run.
    static void set_time_limit(std::optional<double> seconds, std::string setting_name);

  private:
    SqliteConnection(sqlite3* db, std::string path);
    sqlite3* db_;
    std::string path_;
    std::unique_ptr<QueryWatch> watch_;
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
