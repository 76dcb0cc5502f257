#include "core/datastore/AnalysisLoader.h"

#include <system_error>

#include "core/common/Csv.h"
#include "core/datastore/DBEventSubset.h"

namespace tessaline {

namespace {

// Registers the dataset under its name and releases the one it replaces.
void swap_in(DBDataManager& manager, const std::string& dataset_name,
             std::shared_ptr<DBEventDataset> dataset, const LoggerPtr& logger) {
    std::shared_ptr<DBEventDataset> previous = manager.remove_dataset(dataset_name);
    manager.store_dataset(dataset_name, std::move(dataset));
    if (previous) {
        log_at(logger, LogLevel::Info, "App: make_events_dataset: cleaning up previous dataset");
        previous->release_db();
    }
}

}  // namespace

Result<std::shared_ptr<DBEventDataset>> make_events_dataset(DBDataManager& manager,
                                                            const std::string& dataset_name,
                                                            Table events_table, LoggerPtr logger) {
    using R = Result<std::shared_ptr<DBEventDataset>>;
    if (!logger) logger = manager.get_logger();
    std::shared_ptr<DBEventDataset> dataset;
    try {
        DataSetArgs args;
        args.logger = logger;
        args.events_db = std::move(events_table);
        dataset = manager.make_event_dataset(dataset_name, std::move(args));
    } catch (const std::exception& e) {
        return R::failure(e.what());
    }
    swap_in(manager, dataset_name, dataset, logger);
    return dataset;
}

Result<std::shared_ptr<DBEventDataset>> load_analysis_dataset(
    const std::filesystem::path& analysis_dir, DBDataManager& manager, LoggerPtr logger) {
    using R = Result<std::shared_ptr<DBEventDataset>>;
    const std::filesystem::path events_path = analysis_dir / "events.csv";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(events_path, ec)) {
        return R::failure("events.csv not found in given directory");
    }
    auto events = read_csv_file(events_path);
    if (!events) return R::failure(events.error());
    if (events->row_count() == 0) {
        return R::failure("events database is empty, load a non-trivial dataset");
    }
    if (!events->has_column("id")) return R::failure("events.csv has no column 'id'");

    // Build both the dataset and its first subset before touching the registry, so a failure
    // leaves the previous analysis in place.
    std::shared_ptr<DBEventDataset> dataset;
    try {
        DataSetArgs args;
        args.logger = logger ? logger : manager.get_logger();
        args.events_db = events.take();
        dataset = manager.make_event_dataset(EVENTS_DATASET_NAME, std::move(args));
        auto full = dataset->make_subset_via_sql(FULL_DATASET_NAME, FULL_DATASET_QUERY);
        if (!full) {
            dataset->release_db();
            return R::failure("could not make the subset \"Full Dataset\": " + full.error());
        }
        dataset->add_subset(FULL_DATASET_NAME, *full);
    } catch (const std::exception& e) {
        if (dataset) dataset->release_db();
        return R::failure(e.what());
    }
    swap_in(manager, EVENTS_DATASET_NAME, dataset, logger ? logger : manager.get_logger());
    return dataset;
}

}  // namespace tessaline
