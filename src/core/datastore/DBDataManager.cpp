/*
 * Builds event datasets and keeps them in db, a map from name to shared pointer. Building and
 * registering are separate steps: make_dataset picks the class from a type string and passes the
 * arguments on, and the caller hands the result to store_dataset or add_dataset if it is to be
 * found by name later. The storing methods report a refused name with a logged warning and a
 * failed Status, while an unknown type string throws. The manager's logger serves its own messages
 * and the datasets whose arguments bring none.
 */
#include "core/datastore/DBDataManager.h"

#include <algorithm>

namespace tessaline {

namespace {
void log_manager(const LoggerPtr& logger, LogLevel level, const std::string& operation,
                 const std::string& message) {
    log_at(logger, level, "DBDataManager > " + operation + ": " + message);
}
}  // namespace

// A null logger is swapped for FakeLog::create(), so the other methods can pass logger on without
// a null check.
DBDataManager::DBDataManager(LoggerPtr logger_) : logger(logger_ ? logger_ : FakeLog::create()) {}

std::shared_ptr<DBEventDataSetBase> DBDataManager::make_dataset(const std::string& dataset_type,
                                                                const std::string& dataset_name,
                                                                DataSetArgs args,
                                                                SubsetArgs subset_args) {
    if (!args.logger) args.logger = logger;
    if (dataset_type == "EventData") {
        return std::make_shared<DBEventDataset>(dataset_name, std::move(args));
    }
    if (dataset_type == "EventSubset") {
        return std::make_shared<DBEventSubset>(dataset_name, std::move(args),
                                               std::move(subset_args));
    }
    throw DBValueError("DBDataManager > make_dataset: requested dataset type, " + dataset_type +
                       ", does not exist");
}

std::shared_ptr<DBEventDataset> DBDataManager::make_event_dataset(const std::string& dataset_name,
                                                                  DataSetArgs args) {
    // The unchecked cast is valid because the "EventData" branch of make_dataset constructs a
    // DBEventDataset.
    return std::static_pointer_cast<DBEventDataset>(
        make_dataset("EventData", dataset_name, std::move(args)));
}

Status DBDataManager::store_dataset(const std::string& name,
                                    std::shared_ptr<DBEventDataset> dataset) {
    if (name.empty()) {
        const std::string reason = "refused an empty dataset name";
        log_manager(logger, LogLevel::Warning, "store_dataset", reason);
        return Status::failure(reason);
    }
    db.set(name, std::move(dataset));
    return Status::success();
}

Status DBDataManager::add_dataset(const std::string& name,
                                  std::shared_ptr<DBEventDataset> dataset) {
    // Both refusals leave db as it was; the empty name is tested first, so its reason wins.
    if (name.empty() || db.contains(name)) {
        const std::string reason = name.empty() ? "refused an empty dataset name"
                                                : "dataset '" + name + "' already exists";
        log_manager(logger, LogLevel::Warning, "add_dataset", reason);
        return Status::failure(reason);
    }
    db.set(name, std::move(dataset));
    return Status::success();
}

std::shared_ptr<DBEventDataset> DBDataManager::get_dataset(const std::string& name) const {
    // An absent name gives nullptr, and so does a stored null pointer; dataset_exists tells the
    // two apart.
    const auto* dataset = db.get(name);
    return dataset != nullptr ? *dataset : nullptr;
}

std::shared_ptr<DBEventDataset> DBDataManager::remove_dataset(const std::string& name) {
    auto removed = db.take(name);
    return removed ? *removed : nullptr;
}

void DBDataManager::clear_datasets() {
    db.clear();
}

std::vector<std::string> DBDataManager::get_dataset_list(bool sorted_list) const {
    std::vector<std::string> names = db.keys();
    if (sorted_list) std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tessaline
