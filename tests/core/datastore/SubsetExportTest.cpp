// Subsets, their filter history, the registry and the three exports.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DatastoreTestSupport.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

// The subset made, or null when the store refused (the tests that expect a refusal check why).
std::shared_ptr<DBEventSubset> subset_or_null(Result<std::shared_ptr<DBEventSubset>> made) {
    // Drops the error text of a failed Result. Exceptions are not caught, so a DBValueError from
    // the making call still reaches the test.
    return made ? made.take() : nullptr;
}

// Loads the fixture analysis anew for each test, so a test may register, remove or release things
// without affecting the next. The loaded dataset already holds "Full Dataset", the subset from
// which most tests derive theirs.
class SubsetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto loaded = load_analysis_dataset(test::fixture_analysis_dir(), manager);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use dataset
        // and full without checking them.
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        dataset = loaded.value();
        full = dataset->get_subset("Full Dataset");
        ASSERT_NE(full, nullptr);
    }
    // Reads the ids in the order the query gives them, with repeats, so a comparison checks the
    // number and the order of the rows as well as which events are there.
    static std::vector<std::int64_t> ids(DBEventDataSetBase& set, const std::string& table) {
        const Table t = set.query_db_via_sql("SELECT id FROM " + table);
        std::vector<std::int64_t> out;
        for (std::size_t r = 0; r < t.row_count(); ++r) out.push_back(t.column(0).int_at(r));
        return out;
    }
    // A file that cannot be opened reads as an empty string, so a comparison with expected content
    // fails.
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    DBDataManager manager;
    std::shared_ptr<DBEventDataset> dataset;
    std::shared_ptr<DBEventSubset> full;
};

TEST_F(SubsetTest, JoinQueryGivesEachEventOnceWithAllItsRows) {
    // The join repeats an event id for each of its sublevels: four times for event 1 and five for
    // event 3. The subset must still hold two event rows, as the query result serves only to
    // choose ids.
    auto subset = subset_or_null(full->make_subset_via_sql(
        "Joined",
        "SELECT events.id FROM events JOIN sublevels ON events.id = sublevels.id "
        "WHERE events.n_levels >= 4"));
    ASSERT_NE(subset, nullptr);
    EXPECT_EQ(ids(*subset, "events"), (std::vector<std::int64_t>{1, 3}));
    // The query asked for the id alone, yet the rows keep the parent's full set of event columns.
    EXPECT_EQ(subset->get_column_list_by_table("events"), full->get_column_list_by_table("events"));
    // The other tables are filtered by the same ids but keep all rows of an event, 4 + 5 here.
    EXPECT_EQ(ids(*subset, "sublevels"), (std::vector<std::int64_t>{1, 1, 1, 1, 3, 3, 3, 3, 3}));
    EXPECT_EQ(ids(*subset, "crossings"), (std::vector<std::int64_t>{1, 3, 3, 3, 3}));
    // Row index and types travel with the rows.
    EXPECT_EQ(subset->query_db_via_sql("SELECT min(idx), typeof(level_current_pA) FROM sublevels")
                  .column(0)
                  .int_at(0),
              3);
    EXPECT_EQ(subset->query_db_via_sql("SELECT typeof(level_current_pA) FROM sublevels")
                  .column(0)
                  .text_at(0),
              "real");
    // The parent dataset is the root of the chain, and the parent subset is the one the query ran
    // on.
    EXPECT_EQ(subset->get_parent_dataset(), "eventsdb");
    EXPECT_EQ(subset->get_parent_subset(), "Full Dataset");
}

TEST_F(SubsetTest, SubsetOfSubsetKeepsHistoryAndParentDataset) {
    auto first = subset_or_null(
        full->make_subset_via_sql("Long", "SELECT id FROM events WHERE duration_us > 10"));
    ASSERT_NE(first, nullptr);
    auto second = subset_or_null(
        first->make_subset_via_sql("Deep", "SELECT * FROM events WHERE n_levels > 3"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->get_parent_dataset(), "eventsdb");
    EXPECT_EQ(second->get_parent_subset(), "Long");
    // Each triple holds the source name, the query and the name of the result. A new subset takes
    // over its parent's triples and adds its own at the end, so the last one describes the current
    // filter.
    const std::vector<FilterTriple> history = {
        {"eventsdb", "SELECT * FROM events", "Full Dataset"},
        {"Full Dataset", "SELECT id FROM events WHERE duration_us > 10", "Long"},
        {"Long", "SELECT * FROM events WHERE n_levels > 3", "Deep"},
    };
    EXPECT_EQ(second->get_filter_metadata().filter_history, history);
    EXPECT_EQ(second->get_filter_metadata().current_filter_info, history.back());
    const auto meta = second->get_metadata();
    EXPECT_EQ(meta["subset_metadata"]["parent_dataset"], "eventsdb");
    EXPECT_EQ(meta["subset_metadata"]["parent_subset"], "Long");
    EXPECT_EQ(meta["dataset_metadata"]["name"], "eventsdb");
}

TEST_F(SubsetTest, ExpressionSubset) {
    // "not" binds looser than the comparison, so the second part means not (type > 0).
    auto subset = subset_or_null(
        dataset->make_subset_via_expression("Deep", "n_levels >= 4 and not type > 0"));
    ASSERT_NE(subset, nullptr);
    EXPECT_EQ(ids(*subset, "events"), (std::vector<std::int64_t>{1, 3}));
    // The prefix tells an expression from SQL text in the filter string.
    EXPECT_EQ(subset->get_filter_metadata().filter_string, "EXPR:n_levels >= 4 and not type > 0");
    // A syntax error comes back as a failed Result, not as an exception.
    EXPECT_EQ(subset_or_null(dataset->make_subset_via_expression("Bad", "n_levels >=")), nullptr);
}

TEST_F(SubsetTest, FailedQueriesMakeNoSubset) {
    const auto bad = full->make_subset_via_sql("Bad", "SELECT nope FROM events");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("no such column: nope"), std::string::npos) << bad.error();
    EXPECT_EQ(subset_or_null(full->make_subset_via_sql("Bad", "")), nullptr);
    const auto no_id = full->make_subset_via_sql("NoId", "SELECT n_levels FROM events");
    ASSERT_FALSE(no_id);
    EXPECT_NE(no_id.error().find("the query result has no column 'id'"), std::string::npos)
        << no_id.error();
    EXPECT_EQ(full->length(), 5);
    EXPECT_EQ(dataset->get_subset_list(), std::vector<std::string>{"Full Dataset"});
    // An empty selection is a valid, empty subset.
    auto none =
        subset_or_null(full->make_subset_via_sql("None", "SELECT id FROM events WHERE id < 0"));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->is_empty());
    EXPECT_EQ(none->get_table_length("sublevels"), 0);
}

TEST_F(SubsetTest, SubsetRegistryAndFilterBookkeeping) {
    // Making a subset does not register it, so two can carry the name "A" until one is added.
    auto a = subset_or_null(full->make_subset_via_sql("A", "SELECT id FROM events WHERE id < 2"));
    auto b = subset_or_null(full->make_subset_via_sql("A", "SELECT id FROM events WHERE id >= 2"));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(dataset->add_subset("A", a));
    // add_subset refuses a name in use, whereas store_subset below replaces what is there. Both
    // refuse by returning a failed Status.
    const Status taken = dataset->add_subset("A", b);
    EXPECT_FALSE(taken);
    EXPECT_EQ(taken.message(), "subset 'A' already exists");
    EXPECT_EQ(dataset->get_subset("A"), a);
    EXPECT_TRUE(dataset->store_subset("A", b));
    EXPECT_EQ(dataset->get_subset("A"), b);
    EXPECT_FALSE(dataset->store_subset("A", nullptr));
    EXPECT_EQ(dataset->get_subset_list(), (std::vector<std::string>{"Full Dataset", "A"}));
    // Removing hands back the stored pointer, and a second removal finds nothing and gives null.
    EXPECT_EQ(dataset->remove_subset("A"), b);
    EXPECT_EQ(dataset->remove_subset("A"), nullptr);

    // The subset is still usable here although it is no longer registered, because the test holds
    // its own pointer.
    a->update_filter_metadata({}, "");
    EXPECT_EQ(a->get_filter_metadata().filter_string, "<No filtering operations>");
    // With the last argument true and no history given, the current filter is filled in from the
    // parent and the subset's own name, and a placeholder stands for the missing query.
    a->update_filter_metadata({}, "", true);
    EXPECT_EQ(a->get_filter_metadata().current_filter_info,
              (FilterTriple{"Full Dataset", "<Undefined>", "A"}));
    // When a history is given together with the flag, the filter string is taken from its last
    // triple, "q", and the second argument has no effect.
    a->update_filter_metadata({{"eventsdb", "q", "A"}}, "ignored", true);
    EXPECT_EQ(a->get_filter_metadata().filter_string, "q");
    // Clears the filter string and the current triple, but one history entry stays.
    a->remove_filter();
    EXPECT_EQ(a->get_filter_metadata().filter_string, "");
    EXPECT_TRUE(a->get_filter_metadata().current_filter_info.empty());
    EXPECT_EQ(a->get_filter_metadata().filter_history.size(), 1u);
}

// The test still holds a pointer to the subset, so the object lives on; its database is gone, and
// a query must throw rather than run.
TEST_F(SubsetTest, ReleasingTheDatasetReleasesItsSubsets) {
    dataset->release_db();
    EXPECT_THROW(full->query_db_via_sql("SELECT 1"), DBValueError);
}

TEST(DataManager, Registry) {
    DBDataManager manager;
    // An unknown type throws, while the later calls report a refusal through their return value.
    try {
        manager.make_dataset("Nope", "x");
        ADD_FAILURE();
    } catch (const DBValueError& e) {
        EXPECT_STREQ(e.what(),
                     "DBDataManager > make_dataset: requested dataset type, Nope, does not exist");
    }
    DataSetArgs args;
    args.events_db = test::table_from_csv("id\n1\n");
    auto b = manager.make_event_dataset("b", std::move(args));
    // A second argument object is used because the first was moved from.
    DataSetArgs args_a;
    args_a.events_db = test::table_from_csv("id\n1\n");
    auto a = manager.make_event_dataset("a", std::move(args_a));
    // An empty name is refused even by store_dataset, which otherwise accepts a new or a used
    // name.
    EXPECT_FALSE(manager.store_dataset("", b));
    EXPECT_TRUE(manager.add_dataset("b", b));
    EXPECT_FALSE(manager.add_dataset("b", a));
    EXPECT_TRUE(manager.add_dataset("a", a));
    // The list follows the order of adding, b before a; passing true sorts it by name.
    EXPECT_EQ(manager.get_dataset_list(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(manager.get_dataset_list(true), (std::vector<std::string>{"a", "b"}));
    // Replaces the entry, so both names now lead to the same dataset. Removing "b" gives that
    // dataset back and leaves the entry "a" for clear_datasets.
    EXPECT_TRUE(manager.store_dataset("b", a));
    EXPECT_EQ(manager.get_dataset("b"), a);
    EXPECT_EQ(manager.remove_dataset("b"), a);
    EXPECT_FALSE(manager.dataset_exists("b"));
    manager.clear_datasets();
    EXPECT_TRUE(manager.get_dataset_list().empty());
    EXPECT_EQ(manager.get_dataset("a"), nullptr);
}

TEST_F(SubsetTest, CsvExport) {
    auto small = subset_or_null(
        full->make_subset_via_sql("Small", "SELECT id FROM events WHERE id IN (1, 3)"));
    ASSERT_NE(small, nullptr);
    test::ScratchDir dir;
    const StatusList result = small->save_csv(dir.path());
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(result.messages.empty());
    for (const char* file : {"eventsdb-Small-crossings.csv", "eventsdb-Small-events.csv",
                             "eventsdb-Small-sublevels.csv"}) {
        EXPECT_TRUE(fs::exists(dir.path() / file)) << file;
    }
    EXPECT_EQ(read_file(dir.path() / "eventsdb-Small-crossings.csv"),
              "idx,id,intra_crossing_times_us\n2,1,\n4,3,5.0\n5,3,9.0\n6,3,14.0\n7,3,22.0\n");
    EXPECT_TRUE(dataset->save_csv(dir.path()).ok());
    EXPECT_TRUE(fs::exists(dir.path() / "eventsdb-sublevels.csv"));
}

TEST_F(SubsetTest, CsvExportIntoAnUnwritableFolderGivesOneMessagePerTable) {
    test::ScratchDir dir;
    // A folder below a regular file cannot be written, whoever runs the test.
    std::ofstream(dir.path() / "file") << "x";
    const StatusList result = full->save_csv(dir.path() / "file" / "sub");
    EXPECT_FALSE(result.ok());
    ASSERT_EQ(result.messages.size(), 3u);
    EXPECT_EQ(result.messages[0].rfind("Did not save crossings because: file error, ", 0), 0u)
        << result.messages[0];
    EXPECT_EQ(result.messages[2].rfind("Did not save sublevels because: ", 0), 0u);
    const StatusList sqlite = full->save_sqlite(dir.path() / "file" / "sub");
    EXPECT_FALSE(sqlite.ok());
    EXPECT_EQ(sqlite.messages.size(), 1u);
    const StatusList meta = full->save_metadata(dir.path() / "file" / "sub", std::nullopt);
    EXPECT_FALSE(meta.ok());
    // The reason comes with the message, not only in the log.
    EXPECT_EQ(meta.messages.front(),
              "Could not save metadata for Full Dataset to " +
                  (dir.path() / "file" / "sub" / "eventsdb-Full Dataset-metadata.tlm").string() +
                  ": cannot write: Not a directory");
}

TEST_F(SubsetTest, SqliteExportOpensInAPlainReader) {
    auto small = subset_or_null(
        full->make_subset_via_sql("Small", "SELECT id FROM events WHERE id IN (1, 3)"));
    ASSERT_NE(small, nullptr);
    test::ScratchDir dir;
    ASSERT_TRUE(small->save_sqlite(dir.path()).ok());
    // Exported twice: tables are replaced, not doubled.
    ASSERT_TRUE(small->save_sqlite(dir.path()).ok());
    auto reader = SqliteConnection::open((dir.path() / "eventsdb-Small.sqlite").string());
    ASSERT_TRUE(reader.ok());
    const Table tables = reader.value()->query_table(
        "SELECT name, (SELECT count(*) FROM pragma_table_info(name)) FROM sqlite_master "
        "WHERE type = 'table' ORDER BY name");
    ASSERT_EQ(tables.row_count(), 3u);
    EXPECT_EQ(tables.column(0).text_at(0), "crossings");
    EXPECT_EQ(reader.value()->query_table("SELECT count(*) FROM sublevels").column(0).int_at(0), 9);
    EXPECT_EQ(reader.value()->query_table("SELECT count(*) FROM events").column(0).int_at(0), 2);
    reader.value()->close();

    // A dataset kept in a file is exported by attaching that file.
    test::ScratchDir filedir;
    DataSetArgs args;
    args.events_db = test::table_from_csv("id,level_current_pA\n1,1;2;3\n2,4;5;6\n");
    args.db_path = (filedir.path() / "events.sqlite").string();
    DBEventDataset on_disk("disk", std::move(args));
    ASSERT_TRUE(on_disk.save_sqlite(dir.path()).ok());
    auto disk_reader = SqliteConnection::open((dir.path() / "disk.sqlite").string());
    EXPECT_EQ(
        disk_reader.value()->query_table("SELECT count(*) FROM sublevels").column(0).int_at(0), 6);
    // Its subsets live in files beside it.
    auto part =
        subset_or_null(on_disk.make_subset_via_sql("part", "SELECT id FROM events WHERE id = 2"));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->get_db_path(), (filedir.path() / "part.sqlite").string());
    EXPECT_EQ(part->get_table_length("sublevels"), 3);
}

TEST_F(SubsetTest, MetadataExportReadsBack) {
    test::ScratchDir dir;
    ASSERT_TRUE(full->save_metadata(dir.path(), std::string("zlib")).ok());
    const auto path = dir.path() / "eventsdb-Full Dataset-metadata.tlm";
    const auto loaded = full->load_metadata(path, false, std::string("zlib"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["subset_metadata"]["name"], "Full Dataset");
    ASSERT_TRUE(dataset->save_metadata(dir.path(), std::nullopt).ok());
    EXPECT_TRUE(fs::exists(dir.path() / "eventsdb-metadata.tlm"));
}

TEST_F(SubsetTest, NamesThatLeaveTheFolderAreRefused) {
    test::ScratchDir dir;
    const fs::path inside = dir.path() / "inside";
    fs::create_directories(inside);
    for (const char* name : {"../escape", "a/b", "..", "a\\b"}) {
        SCOPED_TRACE(name);
        auto subset = subset_or_null(full->make_subset_via_sql(name, "SELECT id FROM events"));
        ASSERT_NE(subset, nullptr);  // in memory the name is harmless until it names a file
        const StatusList csv = subset->save_csv(inside);
        EXPECT_FALSE(csv.ok());
        EXPECT_EQ(csv.messages.size(), 3u);
        EXPECT_NE(csv.messages[0].find("cannot be used in a file name"), std::string::npos);
        EXPECT_FALSE(subset->save_sqlite(inside).ok());
        EXPECT_FALSE(subset->save_metadata(inside, std::nullopt).ok());
    }
    EXPECT_TRUE(fs::is_empty(inside));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

}  // namespace
}  // namespace tessaline
