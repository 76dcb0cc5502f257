// A subset saved to a folder and loaded back: the six files, a save that is refused or fails
// leaving nothing, a damaged or missing file refused with its reason, and a taken name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/analysis/SubsetFolder.h"
#include "core/common/OutputFolder.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBDataManager.h"
#include "core/datastore/DBEventDataset.h"
#include "core/filter/DBFilter.h"
#include "core/filter/DBFilterDataManager.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/DBFilterSubsetManager.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using test::fails_with;
using test::names_in;
using test::read_text;
using test::write_text;

const fs::path SMALL_ANALYSIS = fs::path(TESSALINE_TEST_DATA_DIR) / "datastore" / "analysis_small";

// The six files of subset "long" of "eventsdb", sorted.
std::vector<std::string> six_files(const std::string& subset) {
    std::vector<std::string> names;
    for (const char* ending : {"-crossings.csv", "-events.csv", "-filter-history.txt",
                               "-filters.tlf", "-metadata.tlm", "-sublevels.csv"})
        names.push_back("eventsdb-" + subset + ending);
    return names;
}

class SubsetFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy(SMALL_ANALYSIS, dir_ / "analysis");
        fs::create_directories(saved());
        registry_ = std::make_shared<DBDataManager>();
        auto loaded = load_analysis_dataset(dir_ / "analysis", *registry_);
        ASSERT_TRUE(loaded) << loaded.error();
        dataset_ = loaded.take();
        filters_ = std::make_shared<DBFilterManager>();
    }
    void TearDown() override { dataset_->release_db(); }

    // A subset made from a filter as the workbench makes it: with its filter and history.
    std::shared_ptr<DBEventSubset> make_subset(const std::string& name, const std::string& phrase) {
        const std::string document =
            R"({"metadata": {"filter_name": "F", "filter_version": "0.3.0", "filter_root": )"
            R"("None", "filter_str": "None", "custom_filter_str": ")" +
            phrase + R"("}, "nodes": {}, "phrases": {}})";
        auto filter_name = filters_->load_filter_from_text(document, "test filter");
        EXPECT_TRUE(filter_name) << filter_name.error();
        auto data = std::make_shared<DBFilterDataManager>(FilterDataMap{registry_, dataset_});
        DBFilterSubsetManager subsets(data, filters_);
        auto made = subsets.create_subset_from_set(EVENTS_DATASET_NAME, name, *filter_name);
        EXPECT_TRUE(made) << made.error();
        return data->get_subset(EVENTS_DATASET_NAME, name);
    }

    // open + read, as the window does; the notes in order.
    Result<std::shared_ptr<DBEventSubset>> load(const fs::path& metadata_file) {
        notes.clear();
        const LoadNotes note = [this](const std::string& text) { notes.push_back(text); };
        auto entry = open_subset_folder(*dataset_, EVENTS_DATASET_NAME, metadata_file, note);
        if (!entry) return Result<std::shared_ptr<DBEventSubset>>::failure(entry.error());
        const SubsetFilterReader read_filter =
            [this](const fs::path& file) -> Result<std::shared_ptr<DBFilter>> {
            auto name = filters_->load_filter_from_file(file);
            if (!name) return Result<std::shared_ptr<DBFilter>>::failure(name.error());
            return filters_->get_filter(*name);
        };
        return read_subset_folder(*entry, *registry_, nullptr, read_filter, note);
    }

    fs::path saved() const { return dir_ / "saved"; }
    fs::path metadata_of(const std::string& subset) const {
        return saved() / ("eventsdb-" + subset + "-metadata.tlm");
    }

    test::TempDir dir_;
    std::shared_ptr<DBDataManager> registry_;
    std::shared_ptr<DBEventDataset> dataset_;
    std::shared_ptr<DBFilterManager> filters_;
    std::vector<std::string> notes;
};

TEST_F(SubsetFolderTest, SavedSubsetLoadsBackWithItsTablesHistoryAndFilter) {
    auto subset = make_subset("long", "duration_us > 30");
    const SubsetFolderSave save = save_subset_folder(*subset, saved());
    ASSERT_TRUE(save.saved()) << save.status.message();
    std::vector<std::string> expected = six_files("long");
    expected.push_back(std::string(FOLDER_LOCK_FILE));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(saved()), expected);
    ASSERT_EQ(save.files.size(), 4u);
    for (const SubsetFileWrite& write : save.files) EXPECT_TRUE(write.written);
    EXPECT_EQ(save.find(SubsetFolderFile::FilterHistory)->path,
              saved() / "eventsdb-long-filter-history.txt");
    EXPECT_EQ(save.find(SubsetFolderFile::Tables)->path, saved());

    // Loaded back over the subset it was saved from.
    auto loaded = load(metadata_of("long"));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(notes.empty()) << notes.front();
    std::shared_ptr<DBEventSubset> back = loaded.take();
    EXPECT_EQ(back->get_name(), "long");
    EXPECT_EQ(back->get_parent_dataset(), "eventsdb");
    EXPECT_EQ(back->length(), 2);
    EXPECT_EQ(back->get_table_length("sublevels"), subset->get_table_length("sublevels"));
    EXPECT_EQ(back->get_table_length("crossings"), subset->get_table_length("crossings"));
    EXPECT_EQ(back->get_filter_metadata().filter_history,
              (std::vector<FilterTriple>{
                  {"eventsdb", "SELECT * FROM events WHERE duration_us > 30", "long"}}));
    ASSERT_TRUE(back->get_filter());
    // Its own copy of the filter the manager now keeps.
    EXPECT_NE(back->get_filter(), filters_->get_filter("long"));
    EXPECT_EQ(back->get_filter()->phrase(), subset->get_filter()->phrase());

    ASSERT_TRUE(add_loaded_subset(*dataset_, back, true).ok());
    EXPECT_EQ(dataset_->get_subset("long"), back);
}

// A subset without a filter (one reset to every event) is saved without the filter file; the
// load says the filter is missing and goes on.
TEST_F(SubsetFolderTest, SubsetWithoutAFilterIsSavedWithoutTheFilterFile) {
    auto made =
        dataset_->get_subset(FULL_DATASET_NAME)->make_subset_via_sql("all", "SELECT * FROM events");
    ASSERT_TRUE(made) << made.error();
    const SubsetFolderSave save = save_subset_folder(*made.value(), saved());
    ASSERT_TRUE(save.saved()) << save.status.message();
    const SubsetFileWrite* filter = save.find(SubsetFolderFile::Filter);
    ASSERT_TRUE(filter);
    EXPECT_FALSE(filter->written);
    EXPECT_EQ(filter->reasons, std::vector<std::string>{"subset [ all ] has no filter"});
    EXPECT_FALSE(fs::exists(saved() / "eventsdb-all-filters.tlf"));
    EXPECT_TRUE(fs::exists(saved() / "eventsdb-all-filter-history.txt"));

    auto loaded = load(metadata_of("all"));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value()->length(), 5);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("failed to import filter file for 'all' because '"), std::string::npos)
        << notes[0];
    EXPECT_NE(notes[0].find("eventsdb-all-filters.tlf"), std::string::npos) << notes[0];
    loaded.value()->release_db();
    made.value()->release_db();
}

// An export holds the tables, the metadata and the database; it loads as a subset with a note
// on each of the history and the filter it lacks.
TEST_F(SubsetFolderTest, AnExportLoadsWithoutHistoryAndFilter) {
    auto subset = make_subset("long", "duration_us > 30");
    const SubsetFolderSave save = save_subset_folder(*subset, saved(), EXPORTED_SUBSET_FILES);
    ASSERT_TRUE(save.saved()) << save.status.message();
    EXPECT_EQ(names_in(saved()),
              (std::vector<std::string>{".tessaline.lock", "eventsdb-long-crossings.csv",
                                        "eventsdb-long-events.csv", "eventsdb-long-metadata.tlm",
                                        "eventsdb-long-sublevels.csv", "eventsdb-long.sqlite"}));
    auto loaded = load(metadata_of("long"));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value()->length(), 2);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].rfind("unable to import filter history for 'long'", 0), 0u) << notes[0];
    EXPECT_EQ(notes[1].rfind("failed to import filter file for 'long'", 0), 0u) << notes[1];
    loaded.value()->release_db();
}

// Refused before anything is written: an unsafe name (not even the lock file is made), a name
// that fits the tables but not the filter history, a folder another writer holds. A file that
// fails (metadata of a name that is not UTF-8) leaves only the lock file.
TEST_F(SubsetFolderTest, RefusedOrFailedSavesLeaveNothing) {
    const std::size_t name_max =
        static_cast<std::size_t>(::pathconf(saved().c_str(), _PC_NAME_MAX));
    // "eventsdb-" + name + "-sublevels.csv" + 8 fits; "-filter-history.txt" is 5 longer.
    const std::string long_name(name_max - 8 - 9 - 14, 'n');
    struct Case {
        std::string name;
        SubsetFolderSave::Stop stop;
        std::string reason;
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {"../escaped", SubsetFolderSave::Stop::Names, "escaped", {}},
        {long_name, SubsetFolderSave::Stop::Names, "-filter-history.txt is too long", {}},
        {"bad\xff", SubsetFolderSave::Stop::Files, "not valid UTF-8", {".tessaline.lock"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        fs::remove_all(saved());
        fs::create_directories(saved());
        auto subset = make_subset(c.name, "duration_us > 30");
        ASSERT_TRUE(subset);
        const SubsetFolderSave save = save_subset_folder(*subset, saved());
        EXPECT_EQ(save.stop, c.stop);
        EXPECT_TRUE(fails_with(save.status, c.reason));
        EXPECT_EQ(names_in(saved()), c.left);
        EXPECT_TRUE(names_in(dir_.path()) == (std::vector<std::string>{"analysis", "saved"}));
    }

    auto subset = make_subset("held", "duration_us > 30");
    auto held = FolderLock::acquire(saved());
    ASSERT_TRUE(held) << held.error();
    const SubsetFolderSave save = save_subset_folder(*subset, saved());
    EXPECT_EQ(save.stop, SubsetFolderSave::Stop::Folder);
    EXPECT_TRUE(fails_with(save.status, folder_in_use_text(saved())));
    EXPECT_EQ(names_in(saved()), std::vector<std::string>{".tessaline.lock"});
}

// Each damaged or missing part is refused with a reason naming it; a missing history only noted.
TEST_F(SubsetFolderTest, DamagedOrMissingFilesAreRefusedWithTheirReason) {
    auto subset = make_subset("long", "duration_us > 30");
    ASSERT_TRUE(save_subset_folder(*subset, saved()).saved());
    const std::string metadata_text = read_text(metadata_of("long"));
    const std::string f = saved().string() + "/";
    const auto file = [&](const std::string& ending) {
        return saved() / ("eventsdb-long" + ending);
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string reason;  // empty: loads
        std::vector<std::string> notes;
    };
    const auto metadata_with = [&](auto change) {
        return [&, change] {
            auto json = nlohmann::ordered_json::parse(metadata_text);
            change(json);
            write_text(metadata_of("long"), json.dump());
        };
    };
    const std::vector<Case> cases = {
        {"metadata not JSON",
         [&] { write_text(metadata_of("long"), "{ not json"); },
         "'" + f + "eventsdb-long-metadata.tlm' is an invalid subset metadata file",
         {}},
        {"metadata missing",
         [&] { fs::remove(metadata_of("long")); },
         "eventsdb-long-metadata.tlm' is an invalid subset metadata file",
         {}},
        {"no subset part",
         metadata_with([](auto& m) { m.erase("subset_metadata"); }),
         "missing subset metadata",
         {}},
        {"parent not text",
         metadata_with([](auto& m) { m["subset_metadata"]["parent_subset"] = 3; }),
         "missing subset parent information",
         {}},
        {"empty name",
         metadata_with([](auto& m) { m["subset_metadata"]["name"] = ""; }),
         "missing subset name",
         {}},
        {"name with a separator",
         metadata_with([](auto& m) { m["subset_metadata"]["name"] = "a/b"; }),
         "names its subset 'a/b' of dataset 'eventsdb', which cannot be used in a file name",
         {}},
        {"events table missing",
         [&] { fs::remove(file("-events.csv")); },
         "unable to import events table for 'long' because '" + f +
             "eventsdb-long-events.csv: cannot open",
         {}},
        {"sublevels table cut short",
         [&] { write_text(file("-sublevels.csv"), "id,\"open"); },
         "unable to import sublevels table for 'long' because '",
         {}},
        {"history missing",
         [&] { fs::remove(file("-filter-history.txt")); },
         "",
         {"unable to import filter history for 'long' because 'cannot open " + f +
          "eventsdb-long-filter-history.txt'"}},
        {"filter damaged",
         [&] { write_text(file("-filters.tlf"), "[]"); },
         "",
         {"failed to import filter file for 'long' because '"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(saved());
        fs::create_directories(saved());
        ASSERT_TRUE(save_subset_folder(*subset, saved()).saved());
        c.damage();
        auto loaded = load(metadata_of("long"));
        if (c.reason.empty()) {
            ASSERT_TRUE(loaded) << loaded.error();
            EXPECT_EQ(loaded.value()->length(), 2);
            loaded.value()->release_db();
        } else {
            EXPECT_TRUE(fails_with(loaded, c.reason));
        }
        ASSERT_EQ(notes.size(), c.notes.size());
        for (std::size_t k = 0; k < notes.size(); ++k)
            EXPECT_EQ(notes[k].rfind(c.notes[k], 0), 0u) << notes[k];
    }
}

// A subset of another dataset, and of a parent not here, loads with a note on each.
TEST_F(SubsetFolderTest, ForeignParentsAreNoted) {
    auto subset = make_subset("long", "duration_us > 30");
    ASSERT_TRUE(save_subset_folder(*subset, saved()).saved());
    auto json = nlohmann::ordered_json::parse(read_text(metadata_of("long")));
    json["subset_metadata"]["parent_subset"] = "gone";
    write_text(metadata_of("long"), json.dump());
    auto loaded = load(metadata_of("long"));
    ASSERT_TRUE(loaded) << loaded.error();
    std::string expected = "'";  // not "'" + text: GCC 12 warns falsely (-Wrestrict) on that
    expected += metadata_of("long").string();
    EXPECT_EQ(notes, std::vector<std::string>{expected +
                                              "' parent subset 'gone' not found in the database"});
    loaded.value()->release_db();
}

// A taken name is refused and the subset there stays; with replace it is replaced.
TEST_F(SubsetFolderTest, ATakenNameIsReplacedOnlyWhenAsked) {
    auto subset = make_subset("long", "duration_us > 30");
    ASSERT_TRUE(save_subset_folder(*subset, saved()).saved());
    auto first = load(metadata_of("long"));
    ASSERT_TRUE(first) << first.error();
    const Status refused = add_loaded_subset(*dataset_, first.value(), false);
    EXPECT_TRUE(fails_with(refused, "subset 'long' not loaded: subset 'long' already exists"));
    EXPECT_EQ(dataset_->get_subset("long"), subset);

    auto second = load(metadata_of("long"));
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(add_loaded_subset(*dataset_, second.value(), true).ok());
    EXPECT_EQ(dataset_->get_subset("long"), second.value());
    EXPECT_EQ(dataset_->get_subset("long")->length(), 2);
}

}  // namespace
}  // namespace tessaline
