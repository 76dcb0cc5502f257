#pragma once
// Loading an analysis folder into the registry: "events.csv" becomes the dataset "eventsdb"
// with its first subset "Full Dataset" ("SELECT * FROM events").
#include <filesystem>
#include <memory>
#include <string>

#include "core/common/Logging.h"
#include "core/common/OutputFolder.h"
#include "core/common/Result.h"
#include "core/common/Table.h"
#include "core/datastore/DBDataManager.h"

namespace tessaline {

inline constexpr const char* EVENTS_DATASET_NAME = "eventsdb";
inline constexpr const char* FULL_DATASET_NAME = "Full Dataset";
inline constexpr const char* FULL_DATASET_QUERY = "SELECT * FROM events";
inline constexpr const char* EVENTS_EMPTY_TEXT =
    "events database is empty, load a non-trivial dataset";

// Builds a dataset of type "EventData" from the event table (in memory, schema from the schema
// files), removes the dataset of that name from the registry, registers the new one and, when
// there was a previous one, releases it with all its subsets. On failure the previous dataset
// stays registered and the error text is returned.
Result<std::shared_ptr<DBEventDataset>> make_events_dataset(DBDataManager& manager,
                                                            const std::string& dataset_name,
                                                            Table events_table,
                                                            LoggerPtr logger = nullptr);

// Registers the dataset under its name and releases the one it replaces (logged as
// "App: make_events_dataset: cleaning up previous dataset").
void register_events_dataset(DBDataManager& manager, const std::string& dataset_name,
                             std::shared_ptr<DBEventDataset> dataset, const LoggerPtr& logger);

// Reads analysis_dir/"events.csv". Errors: "events.csv not found in given directory", "events
// database is empty, load a non-trivial dataset", a CSV error naming the line, no "id" column.
Result<Table> read_events_table(const std::filesystem::path& analysis_dir);

// The dataset "eventsdb" of an event table with its subset "Full Dataset" added, not registered;
// safe to run off the GUI thread (it touches nothing but the new dataset). Errors: the
// dataset's construction error.
Result<std::shared_ptr<DBEventDataset>> build_analysis_dataset(DBDataManager& manager, Table events,
                                                               LoggerPtr logger = nullptr);

// Reads analysis_dir/"events.csv" and builds "eventsdb" with "Full Dataset" (added to it).
// Errors: "events.csv not found in given directory", "events database is empty, load a
// non-trivial dataset", a CSV error naming the line, or the dataset's construction error.
Result<std::shared_ptr<DBEventDataset>> load_analysis_dataset(
    const std::filesystem::path& analysis_dir, DBDataManager& manager, LoggerPtr logger = nullptr);

}  // namespace tessaline
