#include "core/datastore/SqliteConnection.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <utility>

#include "core/common/NumberFormat.h"

namespace tessaline {

namespace {

// Cancel requests are counters: a statement is stopped when one rose since it started, so a
// request never outlives the statements it was meant for.
std::atomic<std::uint64_t> cancel_all_count{0};
std::atomic<std::int64_t> time_limit_ms{0};  // 0: no limit
// Guards the name alone; the limit itself is atomic, so starting a statement takes no lock.
std::mutex time_limit_name_mutex;
std::string time_limit_name;

// SQLite calls the handler every this many virtual machine steps (well under a millisecond).
constexpr int PROGRESS_STEPS = 10000;

}  // namespace

// Decides whether the running statement must stop. start() notes the current counters and
// should_stop() compares: with cancel_count at 4 on start, a cancel makes it 5 and the statement
// stops, while the next start() notes 5 and runs freely. Cancelling touches nothing here but
// cancel_count, so the other fields need no atomics.
struct QueryWatch {
    using Clock = std::chrono::steady_clock;
    std::atomic<std::uint64_t> cancel_count{0};
    std::uint64_t own_seen = 0;
    std::uint64_t all_seen = 0;
    std::int64_t limit_ms = 0;
    Clock::time_point deadline{};
    enum class Stop { None, Cancelled, TimedOut } stop = Stop::None;

    void start() {
        own_seen = cancel_count.load();
        all_seen = cancel_all_count.load();
        // The limit is copied, so a change made while a statement runs applies from the next
        // start.
        limit_ms = time_limit_ms.load();
        if (limit_ms > 0) deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
        stop = Stop::None;
    }
    bool should_stop() {
        // Cancellation is tested before the deadline and so gives the reason when both hold.
        if (cancel_count.load() != own_seen || cancel_all_count.load() != all_seen) {
            stop = Stop::Cancelled;
        } else if (limit_ms > 0 && Clock::now() >= deadline) {
            stop = Stop::TimedOut;
        }
        return stop != Stop::None;
    }
    std::string reason() const {
        if (stop == Stop::Cancelled) return "the query was cancelled";
        std::string name;
        {
            std::lock_guard lock(time_limit_name_mutex);
            name = time_limit_name;
        }
        return "the query was stopped after running for the time limit of " +
               format_double(static_cast<double>(limit_ms) / 1000.0, false) + " s" +
               (name.empty() ? "" : " (" + name + ")");
    }
};

namespace {

// A nonzero return makes SQLite abandon the statement with SQLITE_INTERRUPT; the watch keeps the
// reason for the error text.
int on_progress(void* watch) {
    return static_cast<QueryWatch*>(watch)->should_stop() ? 1 : 0;
}

// An interrupted statement's error names why it stopped; anything else is SQLite's text.
[[noreturn]] void throw_step_error(sqlite3* db, int rc, const QueryWatch* watch) {
    if (rc == SQLITE_INTERRUPT && watch != nullptr && watch->stop != QueryWatch::Stop::None) {
        throw SqliteInterrupted(watch->reason());
    }
    throw SqliteError(sqlite3_errmsg(db));
}

[[noreturn]] void throw_sqlite(sqlite3* db) {
    throw SqliteError(db != nullptr ? sqlite3_errmsg(db) : "no database connection");
}

// Collects one result column, promoting Int64 -> Double -> Text as values demand, so a result
// column is typed by all of its values and never stored as per-cell variants.
class ColumnBuilder {
  public:
    // The declared type lasts only until the first non-NULL value, see settle().
    explicit ColumnBuilder(ColumnType declared) : column_(declared) {}

    void push_null() { column_.push_null(); }
    void push_int(std::int64_t v) {
        if (any_value_ && column_.type() == ColumnType::Int64) {  // the common case, kept short
            make_room();
            column_.ints().push_back(v);
            column_.nulls().push_back(0);
            return;
        }
        // Reached for the first value, or when the column is already Double or Text. After
        // settle() a first value finds an Int64 column.
        settle(ColumnType::Int64);
        if (column_.type() == ColumnType::Int64) {
            column_.push_int(v);
        } else if (column_.type() == ColumnType::Double) {
            // An integer never narrows the column: 1, 2.5, 3 ends as the doubles 1.0, 2.5, 3.0.
            column_.push_double(static_cast<double>(v));
        } else {
            column_.push_text(std::to_string(v));
        }
    }
    void push_double(double v) {
        if (any_value_ && column_.type() == ColumnType::Double) {
            make_room();
            column_.doubles().push_back(v);
            column_.nulls().push_back(0);
            return;
        }
        settle(ColumnType::Double);
        // The integers collected so far become doubles before this value is added. A Text column
        // stays Text and takes the number as text.
        if (column_.type() == ColumnType::Int64) promote(ColumnType::Double);
        if (column_.type() == ColumnType::Double) {
            column_.push_double(v);
        } else {
            column_.push_text(format_double(v));
        }
    }
    void push_text(std::string_view v) {
        settle(ColumnType::Text);
        // One text value turns the whole column to Text, including the numbers before it.
        if (column_.type() != ColumnType::Text) promote(ColumnType::Text);
        column_.push_text(v);
    }
    Column take() { return std::move(column_); }

  private:
    // Doubles the room itself, so a large result grows through Column::reserve, which maps a
    // big buffer cheaply (huge pages, or all its pages in one call) instead of page by page.
    void make_room() {
        // The fast paths append to the value and null vectors directly, so room must be made
        // before them. Growth starts at 1024 rows and then doubles: 1024, 2048, 4096.
        if (column_.size() == column_.nulls().capacity())
            column_.reserve(std::max<std::size_t>(1024, 2 * column_.size()));
    }

    // The first value decides the starting type; earlier nulls are re-typed with it.
    void settle(ColumnType type) {
        // Replaces the declared type instead of promoting from it. A column declared TEXT that
        // yields NULL, NULL, 5 becomes Int64 with two nulls in front, not the text "5".
        if (any_value_) return;
        any_value_ = true;
        if (column_.type() == type) return;
        const std::size_t nulls = column_.size();
        column_ = Column(type);
        for (std::size_t i = 0; i < nulls; ++i) column_.push_null();
    }
    // Converts all the rows so far, but at most twice per column, since types move only from Int64
    // to Double to Text.
    void promote(ColumnType to) { column_ = column_.converted_to(to); }

    Column column_;
    bool any_value_ = false;
};

// SQLite types values, not columns, so the type is asked for each cell. It must be asked before
// the text is fetched, because fetching may convert the value. Blobs take the default branch and
// are stored as text.
void push_result_cell(ColumnBuilder& builder, const SqliteStatement& stmt, int index) {
    switch (stmt.column_type(index)) {
        case SQLITE_INTEGER:
            builder.push_int(stmt.column_int(index));
            break;
        case SQLITE_FLOAT:
            builder.push_double(stmt.column_double(index));
            break;
        case SQLITE_NULL:
            builder.push_null();
            break;
        default: {
            // Copied straight into the column's store, with no string in between.
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), index));
            // Asked after sqlite3_column_text, so it counts the bytes of the UTF-8 text just
            // returned. With a length, text holding zero bytes is kept whole.
            const int bytes = sqlite3_column_bytes(stmt.raw(), index);
            builder.push_text(text != nullptr
                                  ? std::string_view(text, static_cast<std::size_t>(bytes))
                                  : std::string_view{});
            break;
        }
    }
}

// Maps a declared type by substring, so "BIGINT" gives Int64 and "varchar(20)" gives Text. INT is
// tested first, as in SQLite's own affinity rules. An expression has no declared type and counts
// as Double, as does any name that matches nothing.
ColumnType declared_type(sqlite3_stmt* stmt, int index) {
    const char* decl = sqlite3_column_decltype(stmt, index);
    if (decl == nullptr) return ColumnType::Double;
    std::string type = decl;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (type.find("INT") != std::string::npos) return ColumnType::Int64;
    if (type.find("CHAR") != std::string::npos || type.find("TEXT") != std::string::npos ||
        type.find("CLOB") != std::string::npos) {
        return ColumnType::Text;
    }
    return ColumnType::Double;
}

// declared_type() maps these names back to the same column types, so an empty table keeps its
// types when written and read again. A key column needs the exact word INTEGER to become the
// rowid.
const char* sql_type_of(ColumnType type) {
    switch (type) {
        case ColumnType::Int64:
            return "INTEGER";
        case ColumnType::Double:
            return "REAL";
        case ColumnType::Text:
            return "TEXT";
    }
    return "TEXT";
}

}  // namespace

// Compiles exactly one statement. The database and the watch are borrowed and must outlive the use
// of this object.
SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql, QueryWatch* watch)
    : db_(db), watch_(watch) {
    if (db == nullptr) throw SqliteError("no database connection");
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail) !=
        SQLITE_OK) {
        throw_sqlite(db);
    }
    // Text with nothing but blanks or comments compiles without an error and yields no statement.
    if (stmt_ == nullptr) throw SqliteError("empty statement");
    // A second statement after the first would be dropped silently; refuse it instead.
    const char* end = sql.data() + sql.size();
    if (tail != nullptr && tail < end) {
        sqlite3_stmt* next = nullptr;
        const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, nullptr);
        // Whatever follows the first statement is compiled to see if it is one. "SELECT 1; --
        // done" passes, as the rest compiles to nothing; "SELECT 1; SELECT 2" is refused, and so
        // is a rest that does not compile.
        const bool another = rc != SQLITE_OK || next != nullptr;
        if (next != nullptr) sqlite3_finalize(next);
        if (another) {
            // The destructor does not run when a constructor throws, so the first statement is
            // released by hand.
            sqlite3_finalize(std::exchange(stmt_, nullptr));
            throw SqliteError("only one SQL statement can run at a time");
        }
    }
}

SqliteStatement::~SqliteStatement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// The source is left with a null statement, so just one of the two objects finalizes it.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      watch_(other.watch_),
      started_(other.started_) {}

// SQLite numbers parameters from 1.
void SqliteStatement::bind_int(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) throw_sqlite(db_);
}
void SqliteStatement::bind_double(int index, double value) {
    // NaN and NULL are the same missing value here, as in bind_column.
    const int rc = std::isnan(value) ? sqlite3_bind_null(stmt_, index)
                                     : sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) throw_sqlite(db_);
}
// SQLITE_TRANSIENT makes SQLite take its own copy, so the view may die right after this call.
void SqliteStatement::bind_text(int index, std::string_view value) {
    // An empty view may have no bytes at all; SQLite would bind a null pointer as NULL.
    if (sqlite3_bind_text(stmt_, index, value.empty() ? "" : value.data(),
                          static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        throw_sqlite(db_);
    }
}
void SqliteStatement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) throw_sqlite(db_);
}
void SqliteStatement::bind_cell(int index, const Column& column, std::size_t row) {
    if (column.is_null(row)) {
        bind_null(index);
        return;
    }
    switch (column.type()) {
        case ColumnType::Int64:
            bind_int(index, column.int_at(row));
            break;
        case ColumnType::Double:
            bind_double(index, column.double_at(row));
            break;
        case ColumnType::Text: {
            // Text cells are bound without copying; the column outlives the step. An empty cell
            // may have no bytes; SQLite would bind a null pointer as NULL.
            const std::string_view text = column.text_at(row);
            if (sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(),
                                  static_cast<int>(text.size()), SQLITE_STATIC) != SQLITE_OK) {
                throw_sqlite(db_);
            }
            break;
        }
    }
}

// Binds rows first_row to first_row + count - 1 of one column; row i of them goes to parameter
// first_index + i * stride. With three parameters per row, the second column fills 2, 5, 8 and so
// on. The type switch stays outside the loops, so it runs once per column instead of once per
// cell. The range is not checked, and text is bound without a copy, so the column must stay
// unchanged until the statement has run.
void SqliteStatement::bind_column(int first_index, int stride, const Column& column,
                                  std::size_t first_row, std::size_t count) {
    const std::uint8_t* nulls = column.nulls().data() + first_row;
    // The loops end at the first failing bind, which is thrown once after the switch.
    int rc = SQLITE_OK;
    int index = first_index;
    switch (column.type()) {
        case ColumnType::Int64: {
            const std::int64_t* values = column.ints().data() + first_row;
            for (std::size_t i = 0; i < count && rc == SQLITE_OK; ++i, index += stride) {
                rc = nulls[i] != 0 ? sqlite3_bind_null(stmt_, index)
                                   : sqlite3_bind_int64(stmt_, index, values[i]);
            }
            break;
        }
        case ColumnType::Double: {
            const double* values = column.doubles().data() + first_row;
            for (std::size_t i = 0; i < count && rc == SQLITE_OK; ++i, index += stride) {
                rc = nulls[i] != 0 || std::isnan(values[i])
                         ? sqlite3_bind_null(stmt_, index)
                         : sqlite3_bind_double(stmt_, index, values[i]);
            }
            break;
        }
        case ColumnType::Text: {
            const std::string_view* values = column.texts().data() + first_row;
            for (std::size_t i = 0; i < count && rc == SQLITE_OK; ++i, index += stride) {
                const std::string_view text = values[i];
                // An empty cell may have no bytes; SQLite would bind a null pointer as NULL.
                rc = nulls[i] != 0
                         ? sqlite3_bind_null(stmt_, index)
                         : sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(),
                                             static_cast<int>(text.size()), SQLITE_STATIC);
            }
            break;
        }
    }
    if (rc != SQLITE_OK) throw_sqlite(db_);
}

// True means a row is ready, false that the statement is done. The watch starts with the first
// step of a run, so the time limit covers the whole run, including what the caller does between
// rows.
bool SqliteStatement::step() {
    if (!started_ && watch_ != nullptr) watch_->start();
    started_ = true;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // The run is over, with success or not, so the next step() starts the watch anew.
    started_ = false;
    if (rc == SQLITE_DONE) return false;
    // The error is built before the reset, while SQLite's message still belongs to the failed
    // step. The reset then lets the statement be bound and run again.
    try {
        throw_step_error(db_, rc, watch_);
    } catch (...) {
        sqlite3_reset(stmt_);
        throw;
    }
}

// Bindings survive a reset. The return code only repeats an error of the last step, which step()
// has already thrown.
void SqliteStatement::reset() {
    sqlite3_reset(stmt_);
    started_ = false;
}

bool SqliteStatement::read_only() const {
    return sqlite3_stmt_readonly(stmt_) != 0;
}

int SqliteStatement::column_count() const {
    return sqlite3_column_count(stmt_);
}
std::string SqliteStatement::column_name(int index) const {
    const char* n = sqlite3_column_name(stmt_, index);
    return n != nullptr ? n : "";
}
int SqliteStatement::column_type(int index) const {
    return sqlite3_column_type(stmt_, index);
}
std::int64_t SqliteStatement::column_int(int index) const {
    return sqlite3_column_int64(stmt_, index);
}
double SqliteStatement::column_double(int index) const {
    return sqlite3_column_double(stmt_, index);
}
// The text is fetched before its length, since fetching may convert the value and change the byte
// count. NULL gives an empty string.
std::string SqliteStatement::column_text(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int bytes = sqlite3_column_bytes(stmt_, index);
    return text != nullptr ? std::string(text, static_cast<std::size_t>(bytes)) : std::string{};
}

namespace {

// What read-only SQL must never reach, on every connection: the pointer fts3_tokenizer()
// returns, extension loading, and writes that corrupt the file (writable_schema and the like).
Status harden_connection(sqlite3* db) {
    int applied = 0;
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &applied) != SQLITE_OK ||
        applied != 0 ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &applied) != SQLITE_OK ||
        applied != 0 || sqlite3_enable_load_extension(db, 0) != SQLITE_OK ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied) != SQLITE_OK ||
        applied != 1) {
        return Status::failure("the database connection could not be secured");
    }
    return Status::success();
}

}  // namespace

Result<std::shared_ptr<SqliteConnection>> SqliteConnection::open(const std::string& path_in,
                                                                 bool no_follow) {
    static std::atomic<int> memory_counter{0};
    const bool memory = path_in == ":memory:";
    // Only the program's own in-memory name is a URI. The library takes every name starting
    // with "file:" as one, so a file's name is made absolute: "/..." never is.
    std::string path;
    if (memory) {
        path = "file:tessaline_memdb_" + std::to_string(++memory_counter) +
               "?mode=memory&cache=shared";
    } else {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(path_in, ec);
        path = ec ? path_in : absolute.string();
    }
    sqlite3* db = nullptr;
    // One connection per dataset, used from one thread: no per-call mutex.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (memory) flags |= SQLITE_OPEN_URI;
    if (no_follow) flags |= SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return Result<std::shared_ptr<SqliteConnection>>::failure(message);
    }
    if (Status hardened = harden_connection(db); !hardened) {
        sqlite3_close(db);
        return Result<std::shared_ptr<SqliteConnection>>::failure(hardened.message());
    }
    return std::shared_ptr<SqliteConnection>(new SqliteConnection(db, path));
}

SqliteConnection::SqliteConnection(sqlite3* db, std::string path)
    : db_(db), path_(std::move(path)), watch_(std::make_unique<QueryWatch>()) {
    // SQLite keeps this raw pointer, so the watch lives on the heap at an address that does not
    // change.
    sqlite3_progress_handler(db_, PROGRESS_STEPS, on_progress, watch_.get());
}

SqliteConnection::~SqliteConnection() {
    close();
}

// Only raises an atomic counter and makes no SQLite call, so another thread may call it while a
// statement runs. With nothing running it has no effect, because the next start() notes the raised
// count.
void SqliteConnection::cancel_running() {
    ++watch_->cancel_count;
}

void SqliteConnection::cancel_all_running() {
    ++cancel_all_count;
}

void SqliteConnection::set_time_limit(std::optional<double> seconds, std::string setting_name) {
    const bool limited = seconds && *seconds > 0.0 && std::isfinite(*seconds);
    // Limits past a year are no limit; this also keeps the milliseconds in range.
    const double ms = limited ? std::min(*seconds, 365.0 * 86400.0) * 1000.0 : 0.0;
    // At least 1 ms: a limit of 0.0002 s would otherwise truncate to 0, which means no limit. A
    // missing, zero, negative, infinite or NaN value does give 0.
    time_limit_ms = limited ? std::max<std::int64_t>(1, static_cast<std::int64_t>(ms)) : 0;
    std::lock_guard lock(time_limit_name_mutex);
    time_limit_name = std::move(setting_name);
}

// May be called again, as the destructor does after an explicit close. sqlite3_close_v2 accepts
// statements that are still open and frees the connection once the last is finalized.
void SqliteConnection::close() {
    if (db_ == nullptr) return;
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void SqliteConnection::exec(std::string_view sql) {
    if (db_ == nullptr) throw SqliteError("database connection is closed");
    // sqlite3_exec needs text ending in a zero byte, which a view does not promise.
    const std::string text(sql);
    char* error = nullptr;
    // The text may hold several statements; they share this one start and so one time limit.
    watch_->start();
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // Copied before sqlite3_free releases SQLite's own buffer.
        std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        if (rc == SQLITE_INTERRUPT && watch_->stop != QueryWatch::Stop::None) {
            throw SqliteInterrupted(watch_->reason());
        }
        throw SqliteError(message);
    }
}

namespace {

// Refuses, while a statement is compiled, ATTACH and DETACH (sqlite3_stmt_readonly counts them
// as reading, yet ATTACH opens or creates any file the process may write) and the functions
// that hand out the process's memory or code.
int refuse_unsafe(void* refusal, int action, const char*, const char* name, const char*,
                  const char*) {
    auto& reason = *static_cast<std::string*>(refusal);
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH) {
        reason = "ATTACH and DETACH cannot run here: they open or create files";
        return SQLITE_DENY;
    }
    if (action == SQLITE_FUNCTION && name != nullptr &&
        (::strcasecmp(name, "fts3_tokenizer") == 0 || ::strcasecmp(name, "load_extension") == 0)) {
        reason = std::string("the function ") + name + "() cannot run here";
        return SQLITE_DENY;
    }
    return SQLITE_OK;
}

}  // namespace

SqliteStatement SqliteConnection::prepare(std::string_view sql, SqlAccess access) {
    if (db_ == nullptr) throw SqliteError("database connection is closed");
    if (access == SqlAccess::Any) return SqliteStatement(db_, sql, watch_.get());
    std::string refusal;
    sqlite3_set_authorizer(db_, refuse_unsafe, &refusal);
    std::optional<SqliteStatement> stmt;
    try {
        stmt.emplace(db_, sql, watch_.get());
    } catch (const SqliteError&) {
        sqlite3_set_authorizer(db_, nullptr, nullptr);
        if (!refusal.empty()) throw SqliteRefused(refusal);
        throw;
    }
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    if (!stmt->read_only()) {
        throw SqliteRefused(
            "only a statement that reads can run here; this one would change the data");
    }
    return std::move(*stmt);
}

void SqliteConnection::commit() {
    // Autocommit is off only inside a transaction; COMMIT outside one would be an error. A closed
    // connection is left alone.
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) exec("COMMIT");
}

Table SqliteConnection::query_table(std::string_view sql, SqlAccess access) {
    SqliteStatement stmt = prepare(sql, access);
    const int n = stmt.column_count();
    std::vector<ColumnBuilder> builders;
    builders.reserve(static_cast<std::size_t>(n));
    // The declared type only types an empty or all-NULL column.
    for (int i = 0; i < n; ++i) builders.emplace_back(declared_type(stmt.raw(), i));
    // If a step throws, the rows collected so far are discarded with the builders.
    while (stmt.step()) {
        for (int i = 0; i < n; ++i) {
            push_result_cell(builders[static_cast<std::size_t>(i)], stmt, i);
        }
    }
    Table table;
    for (int i = 0; i < n; ++i) {
        std::string column_name = stmt.column_name(i);
        // Duplicate result names (a join of two "id" columns) get a suffix, as data frames do.
        std::string unique = column_name;
        // Counts up until a name is free: "id", "id", "id" become "id", "id.1", "id.2", and a
        // suffix already used by a real column is skipped.
        for (int k = 1; table.has_column(unique); ++k) {
            unique = column_name + "." + std::to_string(k);
        }
        table.add_column(unique, builders[static_cast<std::size_t>(i)].take());
    }
    return table;
}

// Takes the first result column whose name matches exactly, including case. The names are known
// once the statement is compiled, so a missing column returns nullopt without running the query.
std::optional<Column> SqliteConnection::query_column(std::string_view sql,
                                                     std::string_view column_name,
                                                     SqlAccess access) {
    SqliteStatement stmt = prepare(sql, access);
    int index = -1;
    for (int i = 0; i < stmt.column_count() && index < 0; ++i) {
        if (stmt.column_name(i) == column_name) index = i;
    }
    if (index < 0) return std::nullopt;
    ColumnBuilder builder(declared_type(stmt.raw(), index));
    while (stmt.step()) {
        push_result_cell(builder, stmt, index);
    }
    return builder.take();
}

// Wraps the name in double quotes and doubles those inside it, so a"b becomes "a""b" and stays one
// identifier.
std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Replaces the table as a whole, or leaves the old one in place on failure. An empty index_column
// means no index; a name not in the table adds a leading key column with the row numbers from 0; a
// name already in the table becomes the key if its values allow, else it gets an ordinary index.
void write_table(SqliteConnection& conn, const std::string& name, const Table& table,
                 const std::string& index_column) {
    const bool add_index = !index_column.empty() && !table.has_column(index_column);
    // An index column of unique integers becomes the rowid: joins and updates by index are
    // then lookups instead of scans.
    bool index_is_key = add_index;
    if (!add_index && !index_column.empty()) {
        const Column& idx = table.column(index_column);
        if (idx.type() == ColumnType::Int64) {
            // A copy is sorted, as the table's rows must keep their order. Equal values end up
            // side by side: 3, 1, 3 sorts to 1, 3, 3 and is no key.
            std::vector<std::int64_t> values = idx.ints();
            bool has_null = false;
            // A NULL rules the key out, because SQLite would put a new rowid in its place.
            for (std::uint8_t nul : idx.nulls()) has_null = has_null || nul != 0;
            std::sort(values.begin(), values.end());
            index_is_key =
                !has_null && std::adjacent_find(values.begin(), values.end()) == values.end();
        }
    }

    std::string create = "CREATE TABLE " + quote_identifier(name) + " (";
    // OR FAIL instead of the default ABORT: an error rolls back the whole transaction below
    // anyway, and without ABORT's promise to undo a half-done statement SQLite keeps no
    // statement journal, which copied the last page of the table for every batch of rows.
    std::string insert = "INSERT OR FAIL INTO " + quote_identifier(name) + " VALUES (";
    bool first = true;
    // Extends both statements together, so columns and placeholders stay equal in number and
    // order. An added "id" before an integer "a" gives ("id" INTEGER PRIMARY KEY, "a" INTEGER) and
    // (?,?).
    auto add_def = [&](const std::string& column, const char* type, bool key) {
        if (!first) {
            create += ", ";
            insert += ",";
        }
        first = false;
        create += quote_identifier(column) + " " + type;
        if (key) create += " PRIMARY KEY";
        insert += "?";
    };
    // Added first, which is why bind_rows puts the row number in the first parameter of each row.
    if (add_index) add_def(index_column, "INTEGER", true);
    for (std::size_t c = 0; c < table.column_count(); ++c) {
        const std::string& column = table.column_names()[c];
        add_def(column, sql_type_of(table.column(c).type()),
                index_is_key && !add_index && column == index_column);
    }
    create += ")";
    insert += ")";

    // Stays outside the try: if BEGIN fails because a transaction is already open, the handler
    // below must not roll that one back.
    conn.exec("BEGIN");
    try {
        // Dropped inside the transaction, so a later failure brings the old table back.
        conn.exec("DROP TABLE IF EXISTS " + quote_identifier(name));
        conn.exec(create);
        // Rows go in batches, many per statement: one run of the statement's program inserts
        // them all, in order. The batch keeps within SQLite's default limit of 32766
        // parameters; the remainder goes one row at a time.
        const std::size_t columns = table.column_count();
        const std::size_t per_row = columns + (add_index ? 1 : 0);
        // Three parameters per row give the cap of 64 rows, 192 parameters; 1000 per row give 32
        // rows. The inner max avoids a division by zero for a table without columns.
        const std::size_t batch =
            std::clamp<std::size_t>(32000 / std::max<std::size_t>(1, per_row), 1, 64);
        const std::size_t rows = table.row_count();
        // Rows r .. r + count - 1, column by column.
        const auto bind_rows = [&](SqliteStatement& stmt, std::size_t r, std::size_t count) {
            const int stride = static_cast<int>(per_row);
            int parameter = 1;
            if (add_index) {
                for (std::size_t k = 0; k < count; ++k) {
                    // With two columns and an added index the stride is 3, so for r = 64 the
                    // second row's number, 65, goes to parameter 4.
                    stmt.bind_int(parameter + static_cast<int>(k) * stride,
                                  static_cast<std::int64_t>(r + k));
                }
                ++parameter;
            }
            for (std::size_t c = 0; c < columns; ++c)
                stmt.bind_column(parameter++, stride, table.column(c), r, count);
        };
        std::size_t r = 0;
        if (batch > 1 && rows >= batch) {
            const std::string row_values = insert.substr(insert.find(" VALUES ") + 8);
            std::string insert_batch = insert;
            for (std::size_t k = 1; k < batch; ++k) insert_batch += "," + row_values;
            SqliteStatement many = conn.prepare(insert_batch);
            // r carries over to the loop after this block: of 150 rows in batches of 64, two
            // batches take 128 and the last 22 go singly.
            for (; r + batch <= rows; r += batch) {
                bind_rows(many, r, batch);
                many.step();
                // SQLite refuses new bindings on a statement that has been stepped and not reset.
                many.reset();
            }
        }
        SqliteStatement stmt = conn.prepare(insert);
        for (; r < rows; ++r) {
            bind_rows(stmt, r, 1);
            stmt.step();
            stmt.reset();
        }
        // Reached for an existing column that could not be the key. The index is made after the
        // rows are in, so it is built in one pass instead of updated by each insert.
        if (!index_is_key && !index_column.empty()) {
            conn.exec("CREATE INDEX " + quote_identifier("ix_" + name + "_" + index_column) +
                      " ON " + quote_identifier(name) + " (" + quote_identifier(index_column) +
                      ")");
        }
        conn.exec("COMMIT");
    } catch (...) {
        // SQLite ends the transaction itself on some errors, such as a full disk, and a ROLLBACK
        // would then fail. sqlite3_exec is called directly because conn.exec could throw and
        // replace the original error.
        if (conn.is_open() && sqlite3_get_autocommit(conn.handle()) == 0) {
            sqlite3_exec(conn.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw;
    }
}

}  // namespace tessaline
