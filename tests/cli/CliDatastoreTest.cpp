// query, columns and export over the fixture analysis: CSV forms, exit codes and written files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "core/common/TempDir.h"

namespace tessaline::testing {
namespace {

// The tests below share this one fixture folder, so a command that changed it would upset the
// counts the others expect.
std::string dir() {
    return small_analysis_dir().string();
}

// The expected text is the whole output, with the header and the final newline.
struct QueryCase {
    const char* sql;
    const char* expected;
};

TEST(CliQuery, PrintsHeaderAndRowsAsCsv) {
    // The fixture: 5 events, 17 sublevel rows, 9 crossing rows (a NULL row for each event
    // without crossings).
    const QueryCase cases[] = {
        {"SELECT count(*) FROM events", "count(*)\n5\n"},
        {"SELECT count(*) FROM sublevels", "count(*)\n17\n"},
        {"SELECT count(*) FROM crossings", "count(*)\n9\n"},
        {"SELECT id, type, n_levels, duration_us FROM events ORDER BY id",
         "id,type,n_levels,duration_us\n0,0,3,20.0\n1,0,4,70.0\n2,1,2,0.0\n3,0,5,60.0\n4,2,3,15."
         "0\n"},
        // The crossings column stays numeric although some events have none.
        {"SELECT count(*) FROM crossings WHERE intra_crossing_times_us > 10", "count(*)\n4\n"},
        {"SELECT id, level_current_pA FROM sublevels WHERE id = 1 ORDER BY idx",
         "id,level_current_pA\n1,100.0\n1,70.0\n1,85.0\n1,100.0\n"},
        // Empty cells, quoting, and a one-column row whose only cell is empty.
        {"SELECT id, intra_crossing_times_us AS t FROM crossings WHERE id IN (1, 2) ORDER BY idx",
         "id,t\n1,\n2,\n"},
        {"SELECT intra_crossing_times_us FROM crossings WHERE id = 4",
         "intra_crossing_times_us\n\"\"\n"},
        {"SELECT 'a,b' AS x, 'say \"hi\"' AS y", "x,y\n\"a,b\",\"say \"\"hi\"\"\"\n"},
        {"SELECT id FROM events WHERE id > 100", "id\n"},
    };
    // The comparison is exact, so queries that give several rows fix their order with ORDER BY. An
    // empty cell beside another prints as nothing, as in "1,", but alone in its row it prints as a
    // pair of quotes, because a bare line could be taken for no row at all. A cell with a comma or
    // a quote is quoted and its inner quotes are doubled.
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.sql);
        const CliResult result = run_cli({"query", dir(), c.sql});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, c.expected);
    }
}

// Reading is free; writing, attaching files and running away are not.
TEST(CliQuery, RefusesWritesAndAttachAndStopsRunawayQueries) {
    TempDir root;
    const std::string attached = (root.path() / "made.sqlite").string();
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"query", dir(), "DELETE FROM events RETURNING id"},
         "only a statement that reads can run here"},
        {{"query", dir(), "ATTACH '" + attached + "' AS x"}, "ATTACH and DETACH cannot run here"},
        // A pointer of the process, and code loaded into it.
        {{"query", dir(), "SELECT fts3_tokenizer('simple')"},
         "the function fts3_tokenizer() cannot run here"},
        {{"query", dir(), "SELECT hex(FTS3_TOKENIZER('porter'))"},
         "the function fts3_tokenizer() cannot run here"},
        {{"query", dir(), "SELECT load_extension('" + attached + "')"},
         "the function load_extension() cannot run here"},
        {{"--query-time-limit", "0.3", "query", dir(),
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"},
         "stopped after running for the time limit of 0.3 s (--query-time-limit)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliResult result = run_cli(c.args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    }
    EXPECT_TRUE(list_tree(root.path()).empty());
    EXPECT_EQ(run_cli({"query", dir(), "SELECT count(*) FROM events"}).out, "count(*)\n5\n");
    EXPECT_EQ(run_cli({"query", dir(), "SELECT count(*) > 0 AS n FROM sqlite_master"}).out,
              "n\n1\n");
}

TEST(CliQuery, BadSqlExitsTwoWithTheErrorOnStderr) {
    const char* cases[] = {"SELEC nonsense", "SELECT * FROM no_such_table",
                           "SELECT no_such_column FROM events", "",
                           // The second statement would otherwise be dropped without a word.
                           "SELECT 1; DELETE FROM events"};
    for (const char* sql : cases) {
        SCOPED_TRACE(sql);
        const CliResult result = run_cli({"query", dir(), sql});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        // The engine's reason, without the data store's internal names.
        EXPECT_EQ(result.err.rfind(std::string(sql) + ", sql query error: ", 0), 0u) << result.err;
        EXPECT_EQ(result.err.find("DBEventDataSetBase"), std::string::npos) << result.err;
    }
}

// The arguments follow "columns" and the folder, so options such as --ends come before the column
// names here.
struct ColumnsCase {
    std::vector<std::string> args;
    const char* expected;
};

// In the multi-entry forms idx numbers the rows of the whole table, not those of one event. Event
// 0 has levels 0 to 2 and event 1 has levels 3 to 6, so the inner levels of event 1 are 4 and 5.
// Crossings work alike: event 0 has rows 0 and 1, events 1 and 2 one NULL row each, and event 3
// rows 4 to 7. Dropping the ends leaves 5 and 6, and nothing of event 0.
TEST(CliColumns, JoinsColumnsByEvent) {
    const ColumnsCase cases[] = {
        // Single-entry only: key first, then index.
        {{"duration_us"}, "id,idx,duration_us\n0,0,20.0\n1,1,70.0\n2,2,0.0\n3,3,60.0\n4,4,15.0\n"},
        // Multi-entry: the inner levels only; event 2 (two levels) has none.
        {{"level_current_pA"},
         "idx,id,level_current_pA\n1,0,80.0\n4,1,70.0\n5,1,85.0\n10,3,60.0\n11,3,75.0\n"
         "12,3,90.0\n15,4,90.0\n"},
        {{"--ends", "level_current_pA"},
         "idx,id,level_current_pA\n0,0,100.0\n1,0,80.0\n2,0,100.0\n3,1,100.0\n4,1,70.0\n"
         "5,1,85.0\n6,1,100.0\n7,2,100.0\n8,2,100.0\n9,3,100.0\n10,3,60.0\n11,3,75.0\n"
         "12,3,90.0\n13,3,100.0\n14,4,100.0\n15,4,90.0\n16,4,100.0\n"},
        // Mixed: the event's value repeated on each of its levels.
        {{"duration_us", "blockages_pA"},
         "idx,id,duration_us,blockages_pA\n1,0,20.0,20.0\n4,1,70.0,30.0\n5,1,70.0,15.0\n"
         "10,3,60.0,40.0\n11,3,60.0,25.0\n12,3,60.0,10.0\n15,4,15.0,10.0\n"},
        // First and last crossing of each event dropped too; NULL-only events vanish.
        {{"intra_crossing_times_us"}, "idx,id,intra_crossing_times_us\n5,3,9.0\n6,3,14.0\n"},
        {{"--ends", "id", "type"}, "id,idx,type\n0,0,0\n1,1,0\n2,2,1\n3,3,0\n4,4,2\n"},
        // A column no table has is left out (named on stderr) while others are known.
        {{"duration_us", "no_such_column"},
         "id,idx,duration_us\n0,0,20.0\n1,1,70.0\n2,2,0.0\n3,3,60.0\n4,4,15.0\n"},
    };
    for (const ColumnsCase& c : cases) {
        std::vector<std::string> args{"columns", dir()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        const CliResult result = run_cli(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, c.expected);
    }
}

// With no known column left there is nothing to print, so this is an error, while one known name
// among unknown ones still succeeds. The check looks for the last name, so a message that stopped
// at the first would not pass.
TEST(CliColumns, OnlyUnknownColumnsExitTwo) {
    const CliResult result = run_cli({"columns", dir(), "no_such_column", "durration_us"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("no such column: durration_us"), std::string::npos) << result.err;
}

// With --ends every event has n_levels rows, without it n_levels - 2 (none below three).
TEST(CliColumns, EndsKeepsEveryLevelOfEveryEvent) {
    // The levels add up to the 17 sublevel rows. Without the ends 1 + 2 + 0 + 3 + 1 = 7 remain.
    const std::map<int, int> n_levels = {{0, 3}, {1, 4}, {2, 2}, {3, 5}, {4, 3}};
    for (const bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "--ends" : "no --ends");
        std::vector<std::string> args{"columns", dir()};
        if (ends) args.push_back("--ends");
        for (const char* column : {"n_levels", "stdev_pA", "level_duration_us"})
            args.push_back(column);
        const CliResult result = run_cli(args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const auto lines = result.out_lines();
        ASSERT_FALSE(lines.empty());
        // Columns come in the tables' order, not the order asked for.
        EXPECT_EQ(lines[0], "idx,id,n_levels,level_duration_us,stdev_pA");
        std::map<int, int> rows_per_event;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto fields = split_fields(lines[i]);
            ASSERT_EQ(fields.size(), 5u) << lines[i];
            // Field 1 is the event id; field 0 is the running row number.
            ++rows_per_event[std::stoi(fields[1])];
            // The fixture has the same deviation on all levels, so another value here means that
            // the columns were mixed up.
            EXPECT_EQ(fields[4], "1.5");
        }
        for (const auto& [id, levels] : n_levels) {
            // Event 2 has two levels, both of them ends, so it gives 0 rows; event 3 gives 5 - 2 =
            // 3.
            const int want = ends ? levels : std::max(levels - 2, 0);
            // An event without rows has no entry in the map and counts as 0.
            EXPECT_EQ(rows_per_event.count(id) ? rows_per_event[id] : 0, want) << "event " << id;
        }
    }
}

// Gives -1 when the file cannot be opened or the table cannot be read, so a failure differs from
// an empty table, which gives 0. Opening read-only keeps a missing database from being created by
// the check itself.
std::int64_t sqlite_count(const std::filesystem::path& file, const std::string& table) {
    sqlite3* db = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = "SELECT count(*) FROM \"" + table + "\"";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int64(statement, 0);
        }
        // The statement must be finalized before the database can close. Finalizing null does
        // nothing, so a failed prepare may pass through here too.
        sqlite3_finalize(statement);
    }
    // Runs after a failed open as well, because SQLite usually hands out a handle even then and it
    // has to be released.
    sqlite3_close(db);
    return count;
}

std::size_t csv_rows(const std::filesystem::path& file) {
    std::size_t lines = 0;
    // The comparison adds 1 for each newline, so the last row must end in one and no cell may
    // contain one. A header and two rows make 3 lines, and the result is 2.
    for (char c : read_file_text(file)) lines += c == '\n';
    return lines - 1;  // header
}

// The keys of rows are table names. They set both which CSV files are expected and which tables
// are counted in the database.
struct ExportCase {
    std::vector<std::string> extra;
    std::string name;
    std::string parent_subset;
    std::map<std::string, std::int64_t> rows;
};

TEST(CliExport, WritesCsvSqliteAndMetadata) {
    const ExportCase cases[] = {
        {{}, "Full Dataset", "eventsdb", {{"events", 5}, {"sublevels", 17}, {"crossings", 9}}},
        // Events 0, 1 and 3 with their 3 + 4 + 5 levels and 2 + 1 + 4 crossing rows.
        {{"--sql", "SELECT * FROM events WHERE type = 0", "--name", "Type Zero"},
         "Type Zero",
         "Full Dataset",
         {{"events", 3}, {"sublevels", 12}, {"crossings", 7}}},
        {{"--sql", "SELECT * FROM events WHERE id > 100", "--name", "none"},
         "none",
         "Full Dataset",
         {{"events", 0}, {"sublevels", 0}, {"crossings", 0}}},
    };
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        std::vector<std::string> args{"export", dir(), out.path().string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliResult result = run_cli(args);
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_EQ(result.out, "Saved " + c.name + " (" + std::to_string(c.rows.at("events")) +
                                  " events) to " + out.path().string() + "\n");

        const std::string stem = "eventsdb-" + c.name;
        // The lock every export holds stays behind; nothing else but the export's files.
        std::vector<std::string> expected_files{".tessaline.lock", stem + ".sqlite",
                                                stem + "-metadata.tlm"};
        for (const auto& [table, count] : c.rows)
            expected_files.push_back(stem + "-" + table + ".csv");
        std::sort(expected_files.begin(), expected_files.end());
        ASSERT_EQ(list_tree(out.path()), expected_files);

        for (const auto& [table, count] : c.rows) {
            SCOPED_TRACE(table);
            EXPECT_EQ(csv_rows(out.path() / (stem + "-" + table + ".csv")),
                      static_cast<std::size_t>(count));
            EXPECT_EQ(sqlite_count(out.path() / (stem + ".sqlite"), table), count);
        }

        const auto metadata = nlohmann::json::parse(
            read_file_text(out.path() / (stem + "-metadata.tlm")), nullptr, false);
        ASSERT_FALSE(metadata.is_discarded());
        EXPECT_TRUE(metadata.contains("table_metadata"));
        EXPECT_EQ(metadata.value("/dataset_metadata/name"_json_pointer, ""), "eventsdb");
        EXPECT_EQ(metadata.value("/subset_metadata/name"_json_pointer, ""), c.name);
        EXPECT_EQ(metadata.value("/subset_metadata/parent_dataset"_json_pointer, ""), "eventsdb");
        EXPECT_EQ(metadata.value("/subset_metadata/parent_subset"_json_pointer, ""),
                  c.parent_subset);
    }
}

// An output folder that does not exist yet is made, parents included.
TEST(CliExport, MakesAMissingOutputFolder) {
    TempDir root;
    // Neither "new" nor "nested" exists, so two levels have to be made.
    const auto out = root.path() / "new" / "nested";
    const CliResult result = run_cli({"export", dir(), out.string()});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // Position 0 means that the output starts with these words; the full line is checked in the
    // test above.
    EXPECT_EQ(result.out.find("Saved Full Dataset"), 0U) << result.out;
    EXPECT_TRUE(std::filesystem::is_regular_file(out / "eventsdb-Full Dataset.sqlite"));
}

// A refused export writes nothing anywhere: not in OUT_DIR, not beside it.
TEST(CliExport, RefusedRequestsWriteNothing) {
    TempDir root;
    const auto out = root.path() / "out";
    std::filesystem::create_directories(out);
    write_file_text(root.path() / "plain_file", "x");
    const std::vector<std::string> before = list_tree(root.path());
    const std::string sql = "SELECT * FROM events WHERE id = 1";
    const std::vector<std::vector<std::string>> cases = {
        {out.string(), "--sql", sql},
        {out.string(), "--name", "alone"},
        // A missing folder is made only for a request that is carried out.
        {(root.path() / "missing").string(), "--sql", "SELEKT", "--name", "bad sql"},
        {(root.path() / "plain_file").string()},
        {out.string(), "--sql", "SELEKT", "--name", "bad sql"},
        {out.string(), "--sql", sql, "--name", "../escaped"},
        {out.string(), "--sql", sql, "--name", "a/b"},
        {out.string(), "--sql", sql, "--name", ".."},
        // Fits in "eventsdb-<name>.sqlite" but not in the longest CSV file name.
        {out.string(), "--sql", sql, "--name", std::string(230, 'n')},
        // User SQL may only read.
        {out.string(), "--sql", "DELETE FROM events WHERE id = 1 RETURNING id", "--name",
         "deleted"},
    };
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra.back());
        std::vector<std::string> args{"export", dir()};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliResult result = run_cli(args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_NE(result.out + result.err, "");
        EXPECT_EQ(result.out.find("Saved "), std::string::npos) << result.out;
        // The reason is the user's, not the name of the code that found it.
        EXPECT_EQ(result.err.find("DBEventDataSetBase"), std::string::npos) << result.err;
        EXPECT_EQ(list_tree(root.path()), before);
    }
}

// The fixture analysis with a differently cased "type" header and one duration that is not a
// number: every command that loads it says so on stderr, and nothing reads a made-up 0 (the
// report, in builds with it, is checked in CliReportTest).
class CliMisreadTable : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::filesystem::path source = small_analysis_dir();
        for (const char* file : {"rate.csv", "summary.txt"})
            std::filesystem::copy_file(source / file, folder() / file);
        std::string events = read_file_text(source / "events.csv");
        events.replace(events.find(",type,"), 6, ",Type,");
        // Event 2's duration (the fifth field of its row) becomes text.
        const std::size_t row = events.find("\n2,") + 1;
        std::size_t field = row;
        for (int i = 0; i < 4; ++i) field = events.find(',', field) + 1;
        events.replace(field, events.find(',', field) - field, " abc");
        write_file_text(folder() / "events.csv", events);
        write_file_text(dir_.path() / "f.tlf",
                        R"({"metadata": {"filter_name": "B", "filter_version": "0.3.0", )"
                        R"("filter_root": "None", "filter_str": "None", )"
                        R"("custom_filter_str": "duration_us > 1000"}, "nodes": {}, )"
                        R"("phrases": {}})");
    }
    std::filesystem::path folder() const { return dir_.path(); }
    TempDir dir_;
};

TEST_F(CliMisreadTable, EveryCommandWarnsAndNothingIsMadeUp) {
    const std::string out = (dir_.path() / "out").string();
    const std::vector<std::vector<std::string>> commands = {
        {"query", folder().string(), "SELECT 1"},
        {"columns", folder().string(), "duration_us"},
        {"export", folder().string(), out + "-export"},
        {"filter", folder().string(), (dir_.path() / "f.tlf").string()},
        {"cluster", folder().string(), "--feature", "duration_us", "--k", "1", "--seed", "1"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        const CliResult result = run_cli(args);
        EXPECT_NE(result.err.find("events.csv has no column type"), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("column 'duration_us' holds 1 value that is not a number, left "
                                  "empty (NULL): event 2 (' abc')"),
                  std::string::npos)
            << result.err;
    }

    // No event is "accepted" (type 0) for want of a type, and the text cell does not make
    // every duration compare as text.
    EXPECT_EQ(run_cli({"query", folder().string(),
                       "SELECT COUNT(*) AS n FROM events WHERE type = 0 OR duration_us > 1000"})
                  .out,
              "n\n0\n");
    EXPECT_EQ(run_cli({"query", folder().string(),
                       "SELECT typeof(duration_us) AS t FROM events WHERE id = 2"})
                  .out,
              "t\nnull\n");

    // capture-rate reads only the start times: a cell there that is not a number is left out
    // and named, where it refused the whole column.
    const std::string events = read_file_text(folder() / "events.csv");
    const std::size_t row = events.find("\n3,");
    ASSERT_NE(row, std::string::npos);
    std::size_t field = row + 1;
    for (int i = 0; i < 3; ++i) field = events.find(',', field) + 1;
    const std::size_t end = events.find(',', field);
    ASSERT_NE(end, std::string::npos);
    // Pieced together rather than replaced in place, which GCC 12 warns about falsely.
    write_file_text(folder() / "events.csv", events.substr(0, field) + "x" + events.substr(end));
    const CliResult rate = run_cli({"capture-rate", folder().string()});
    EXPECT_EQ(rate.exit_code, 0) << rate.err;
    EXPECT_NE(rate.err.find("warning: column 'start_time_s' holds 1 value that is not a number, "
                            "left empty (NULL): event 3 ('x')"),
              std::string::npos)
        << rate.err;
}

}  // namespace
}  // namespace tessaline::testing
