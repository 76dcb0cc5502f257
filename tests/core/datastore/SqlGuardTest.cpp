#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBEventSubset.h"
#include "core/datastore/DBValueError.h"
#include "core/datastore/DatastoreTestSupport.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {
namespace {

// Counts for ever; only the progress handler ends it.
constexpr const char* ENDLESS =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

std::shared_ptr<SqliteConnection> memory_db() {
    auto opened = SqliteConnection::open(":memory:");
    EXPECT_TRUE(opened.ok()) << opened.error();
    return opened.take();
}

// Restores "no limit" whatever a test did.
struct TimeLimit {
    // The name is the setting shown in the error message; it does not affect the timing.
    TimeLimit(double seconds, const char* name) { SqliteConnection::set_time_limit(seconds, name); }
    ~TimeLimit() { SqliteConnection::set_time_limit(std::nullopt, ""); }
};

TEST(SqlGuard, TheTimeLimitStopsARunawayStatementNamingTheSetting) {
    auto db = memory_db();
    TimeLimit limit(0.2, "query_time_limit_s");
    try {
        db->query_table(ENDLESS);
        FAIL() << "the endless query returned";
    } catch (const SqliteInterrupted& e) {
        EXPECT_STREQ(
            e.what(),
            "the query was stopped after running for the time limit of 0.2 s (query_time_limit_s)");
    }
    // The clock starts again with every statement, and exec is watched too.
    EXPECT_EQ(db->query_table("SELECT 1 AS one").column("one").int_at(0), 1);
    EXPECT_THROW(db->exec(std::string("CREATE TABLE t AS ") + ENDLESS), SqliteInterrupted);
}

// started() tells the test that the statement is running, so one cancel is enough.
struct StartSignal {
    std::promise<void> promise;
    std::once_flag once;
};

void signal_started(sqlite3_context* context, int, sqlite3_value**) {
    auto* signal = static_cast<StartSignal*>(sqlite3_user_data(context));
    std::call_once(signal->once, [signal] { signal->promise.set_value(); });
    sqlite3_result_int(context, 1);
}

TEST(SqlGuard, CancelStopsTheRunningStatementOnly) {
    auto db = memory_db();
    StartSignal started;
    ASSERT_EQ(sqlite3_create_function_v2(db->handle(), "started", 0, SQLITE_UTF8, &started,
                                         signal_started, nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::string message;
    std::thread runner([&] {
        try {
            db->query_table(
                "WITH RECURSIVE c(x) AS (SELECT started() UNION ALL SELECT x + 1 "
                "FROM c) SELECT count(*) FROM c");
        } catch (const SqliteInterrupted& e) {
            message = e.what();
        }
    });
    started.promise.get_future().wait();
    db->cancel_running();
    runner.join();
    EXPECT_EQ(message, "the query was cancelled");
    // A request made while nothing ran does not stop a later statement.
    db->cancel_running();
    SqliteConnection::cancel_all_running();
    EXPECT_EQ(db->query_table("SELECT 2 AS two").column("two").int_at(0), 2);
}

TEST(SqlGuard, UserSqlMayReadAnythingButChangeNothing) {
    test::ScratchDir dir;
    std::ofstream(dir.path() / "events.csv")
        << "id,n_levels,level_current_pA\n1,1,5\n2,1,6\n3,1,7\n";
    DBDataManager manager;
    auto loaded = load_analysis_dataset(dir.path(), manager);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    auto dataset = loaded.value();
    const auto attached = dir.path() / "attached.sqlite";
    const struct {
        std::string sql;
        const char* error;
    } refused[] = {
        {"DELETE FROM events WHERE id = 2 RETURNING id",
         "only a statement that reads can run here"},
        {"UPDATE events SET n_levels = 9 RETURNING id", "only a statement that reads can run here"},
        {"ATTACH '" + attached.string() + "' AS other", "ATTACH and DETACH cannot run here"},
        {"VACUUM INTO '" + attached.string() + "'", "only a statement that reads can run here"},
        {"PRAGMA user_version = 3", "only a statement that reads can run here"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.sql);
        try {
            dataset->query_db_via_sql(c.sql);
            ADD_FAILURE() << "query_db_via_sql ran it";
        } catch (const DBValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        // A refusal is the subset's failure, with its reason; nothing is thrown past it.
        const auto made = dataset->make_subset_via_sql("s", c.sql);
        ASSERT_FALSE(made);
        EXPECT_NE(made.error().find(c.error), std::string::npos) << made.error();
        EXPECT_FALSE(std::filesystem::exists(attached));
    }
    EXPECT_EQ(dataset->query_db_via_sql("SELECT count(*) AS n FROM events").column("n").int_at(0),
              3);
    // Reading stays free: the schema, pragmas that read, recursive queries.
    EXPECT_GT(dataset->query_db_via_sql("SELECT name FROM sqlite_master").row_count(), 0u);
    EXPECT_GT(dataset->query_db_via_sql("PRAGMA table_info(events)").row_count(), 0u);
    auto subset = dataset->make_subset_via_sql("odd", "SELECT * FROM events WHERE id % 2 = 1");
    ASSERT_TRUE(subset) << subset.error();
    EXPECT_EQ(subset.value()->length(), 2);
}

// Every connection, in memory or on disk, has the FTS3 tokenizer pointer, extension loading and
// schema corruption switched off, whatever the statement's access; read-only SQL may not even
// name the functions. A file name starting with "file:" is a file of that name, never a URI.
TEST(SqlGuard, EveryConnectionIsHardened) {
    test::ScratchDir dir;
    auto on_disk = SqliteConnection::open((dir.path() / "a.sqlite").string());
    ASSERT_TRUE(on_disk) << on_disk.error();
    for (const auto& db : {memory_db(), on_disk.take()}) {
        // Without the switch the one-argument form answers NULL instead of a pointer.
        const Table pointer = db->query_table("SELECT fts3_tokenizer('simple') AS p");
        EXPECT_TRUE(pointer.column("p").is_null(0));
        EXPECT_THROW(db->query_table("SELECT fts3_tokenizer('mine', x'0000000000000000')"),
                     SqliteError);
        EXPECT_THROW(db->query_table("SELECT load_extension('libm.so.6')"), SqliteError);
        db->exec("CREATE TABLE t (x)");
        EXPECT_THROW(db->exec("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'x'"),
                     SqliteError);
        for (const char* sql :
             {"SELECT fts3_tokenizer('simple')", "SELECT load_extension('libm.so.6')"}) {
            EXPECT_THROW(db->query_table(sql, SqlAccess::ReadOnly), SqliteRefused) << sql;
        }
    }
    const std::filesystem::path uri_like = dir.path() / "file:x.sqlite?mode=memory";
    auto named = SqliteConnection::open(uri_like.string());
    ASSERT_TRUE(named) << named.error();
    named.value()->exec("CREATE TABLE t (x)");
    named.value()->close();
    EXPECT_TRUE(std::filesystem::is_regular_file(uri_like));

    // A link at the name is refused where the caller asks for that.
    std::filesystem::create_symlink(dir.path() / "target.sqlite", dir.path() / "link.sqlite");
    EXPECT_FALSE(SqliteConnection::open((dir.path() / "link.sqlite").string(), true));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "target.sqlite"));
}

}  // namespace
}  // namespace tessaline
