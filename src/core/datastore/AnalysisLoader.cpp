#include "core/datastore/AnalysisLoader.h"

#include <stdexcept>
#include <system_error>

#include "core/common/Csv.h"
#include "core/datastore/DBEventSubset.h"

namespace tessaline {

void register_events_dataset(DBDataManager& manager, const std::string& dataset_name,
                             std::shared_ptr<DBEventDataset> dataset, const LoggerPtr& logger) {
    std::shared_ptr<DBEventDataset> previous = manager.remove_dataset(dataset_name);
    // store_dataset refuses only an empty name, which the callers never pass.
    if (Status stored = manager.store_dataset(dataset_name, std::move(dataset)); !stored)
        throw std::logic_error("register_events_dataset: " + stored.message());
    if (previous) {
        log_at(logger, LogLevel::Info, "App: make_events_dataset: cleaning up previous dataset");
        previous->release_db();
    }
}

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
        // If construction throws, the function returns before the registry swap below.
        dataset = manager.make_event_dataset(dataset_name, std::move(args));
    } catch (const std::exception& e) {
        return R::failure(e.what());
    }
    register_events_dataset(manager, dataset_name, dataset, logger);
    return dataset;
}

Result<Table> read_events_table(const std::filesystem::path& analysis_dir) {
    const std::filesystem::path events_path = analysis_dir / "events.csv";
    std::error_code ec;
    // The error_code overload does not throw, so a path that cannot be examined is reported as
    // missing, as is a directory of that name.
    if (!std::filesystem::is_regular_file(events_path, ec)) {
        return Result<Table>::failure(EVENTS_MISSING_TEXT);
    }
    auto events = read_csv_file(events_path);
    if (!events) return events;
    // This comes before the id check, so a file with only a header gives the empty-dataset error
    // whatever its columns are.
    if (events->row_count() == 0) {
        return Result<Table>::failure(EVENTS_EMPTY_TEXT);
    }
    if (!events->has_column("id")) return Result<Table>::failure("events.csv has no column 'id'");
    return events;
}

Result<std::shared_ptr<DBEventDataset>> build_analysis_dataset(DBDataManager& manager, Table events,
                                                               LoggerPtr logger) {
    using R = Result<std::shared_ptr<DBEventDataset>>;
    std::shared_ptr<DBEventDataset> dataset;
    try {
        DataSetArgs args;
        args.logger = logger ? logger : manager.get_logger();
        args.events_db = std::move(events);
        dataset = manager.make_event_dataset(EVENTS_DATASET_NAME, std::move(args));
        auto full = dataset->make_subset_via_sql(FULL_DATASET_NAME, FULL_DATASET_QUERY);
        if (!full) {
            dataset->release_db();
            return R::failure("could not make the subset \"Full Dataset\": " + full.error());
        }
        if (Status added = dataset->add_subset(FULL_DATASET_NAME, *full); !added) {
            dataset->release_db();
            return R::failure("could not add the subset \"Full Dataset\": " + added.message());
        }
    } catch (const std::exception& e) {
        if (dataset) dataset->release_db();
        return R::failure(e.what());
    }
    return dataset;
}

Result<std::shared_ptr<DBEventDataset>> load_analysis_dataset(
    const std::filesystem::path& analysis_dir, DBDataManager& manager, LoggerPtr logger) {
    using R = Result<std::shared_ptr<DBEventDataset>>;
    auto events = read_events_table(analysis_dir);
    // Read errors are passed on before any dataset is built.
    if (!events) return R::failure(events.error());
    // Build both the dataset and its first subset before touching the registry, so a failure
    // leaves the previous analysis in place.
    auto dataset = build_analysis_dataset(manager, events.take(), logger);
    if (!dataset) return dataset;
    register_events_dataset(manager, EVENTS_DATASET_NAME, dataset.value(),
                            logger ? logger : manager.get_logger());
    return dataset;
}

}  // namespace tessaline
