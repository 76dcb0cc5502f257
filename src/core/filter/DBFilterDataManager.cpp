#include "core/filter/DBFilterDataManager.h"

#include <algorithm>
#include <stdexcept>

#include "core/datastore/DBDataManager.h"
#include "core/filter/DBFilter.h"

namespace tessaline {
namespace {

// Sorting is by character code, so capitals come before small letters; otherwise the source order
// is kept.
std::vector<std::string> maybe_sorted(std::vector<std::string> names, bool sorted_list) {
    if (sorted_list) std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Throwing on a missing external manager lets the other methods use external_ without a null
// check. It is taken from the member data_map_, because the parameter has been moved from by then.
DBFilterDataManager::DBFilterDataManager(FilterDataMap data_map, LoggerPtr logger)
    : logger_(logger ? std::move(logger) : FakeLog::create()),
      data_map_(std::move(data_map)),
      external_(data_map_.external_data_manager) {
    if (!external_) {
        throw std::invalid_argument(
            "DBFilterDataManager: the data map holds no external_data_manager");
    }
}

void DBFilterDataManager::debug(const std::string& operation, const std::string& message) const {
    log_at(logger_, LogLevel::Debug, "DBDataManager > " + operation + ": " + message);
}

// Logs and returns the same text, so the log and the caller's message cannot drift apart.
Failure DBFilterDataManager::refuse(const std::string& operation,
                                    const std::string& message) const {
    debug(operation, message);
    return Failure{message};
}

// The common first step of the lookups: the caller passes its own name for the log line and must
// still handle null.
std::shared_ptr<DBEventDataset> DBFilterDataManager::dataset_or_log(
    const std::string& operation, const std::string& dataset_name) const {
    auto dataset = external_->get_dataset(dataset_name);
    if (!dataset) debug(operation, "dataset [ " + dataset_name + " ] does not exist");
    return dataset;
}

std::vector<std::string> DBFilterDataManager::get_dataset_variables(const std::string& dataset_name,
                                                                    bool sorted_list) const {
    auto dataset = dataset_or_log("get_dataset_variables", dataset_name);
    if (!dataset) return {};
    auto names = dataset->get_singleentry_column_list();
    // Single-entry columns come first and multi-entry ones after them, unless sorting mixes the
    // two. Duplicates are not removed.
    for (auto& name : dataset->get_multientry_column_list()) names.push_back(std::move(name));
    return maybe_sorted(std::move(names), sorted_list);
}

bidict<std::string, std::string> DBFilterDataManager::get_dataset_aliases(
    const std::string& dataset_name) const {
    auto dataset = dataset_or_log("get_dataset_aliases", dataset_name);
    if (!dataset) return {};
    return dataset->get_alias_dict();
}

// A false answer also leaves a debug line, as it goes through the logging lookup.
bool DBFilterDataManager::dataset_exists(const std::string& dataset_name) const {
    return dataset_or_log("dataset_exists", dataset_name) != nullptr;
}

std::vector<std::string> DBFilterDataManager::get_dataset_list(bool sorted_list) const {
    return maybe_sorted(external_->get_dataset_list(), sorted_list);
}

std::vector<std::string> DBFilterDataManager::get_dataset_table_list(
    const std::string& dataset_name, bool sorted_list) const {
    auto dataset = dataset_or_log("get_dataset_table_list", dataset_name);
    if (!dataset) return {};
    return maybe_sorted(dataset->get_table_list(), sorted_list);
}

std::vector<std::string> DBFilterDataManager::get_dataset_table_column_list(
    const std::string& dataset_name, const std::string& table_name, bool sorted_list) const {
    auto dataset = dataset_or_log("get_dataset_table_column_list", dataset_name);
    if (!dataset) return {};
    return maybe_sorted(dataset->get_column_list_by_table(table_name), sorted_list);
}

std::shared_ptr<DBEventDataset> DBFilterDataManager::get_dataset(
    const std::string& dataset_name) const {
    return dataset_or_log("get_dataset", dataset_name);
}

std::vector<std::string> DBFilterDataManager::get_subset_list(const std::string& dataset_name,
                                                              bool sorted_list) const {
    auto dataset = dataset_or_log("get_subset_list", dataset_name);
    if (!dataset) return {};
    return maybe_sorted(dataset->get_subset_list(), sorted_list);
}

bool DBFilterDataManager::subset_exists(const std::string& dataset_name,
                                        const std::string& subset_name) const {
    auto dataset = dataset_or_log("subset_exists", dataset_name);
    // The dataset is tested first, so an unknown one gives false without being dereferenced. A
    // missing subset is not logged here.
    return dataset && dataset->subset_exists(subset_name);
}

// Null can mean a missing dataset or a missing subset; only the log line tells which.
std::shared_ptr<DBEventSubset> DBFilterDataManager::get_subset(
    const std::string& dataset_name, const std::string& subset_name) const {
    auto dataset = dataset_or_log("get_subset", dataset_name);
    if (!dataset) return nullptr;
    auto subset = dataset->get_subset(subset_name);
    if (!subset) debug("get_subset", "subset [ " + subset_name + " ] does not exist");
    return subset;
}

// Takes the outcome of the creation, good or bad, so that both callers report errors in the same
// way. On success the result is the new subset's name.
Result<std::string> DBFilterDataManager::store_new_subset(
    const std::string& operation, DBEventDataset& dataset,
    Result<std::shared_ptr<DBEventSubset>> subset, const std::string& new_subset_name) {
    if (!subset) {
        return refuse(operation,
                      "could not create subset [ " + new_subset_name + " ]: " + subset.error());
    }
    // The pointer is taken out only after the check above has shown that there is one.
    if (auto stored = dataset.store_subset(new_subset_name, subset.take()); !stored) {
        return refuse(operation, stored.message());
    }
    debug(operation, "successfully created subset [ " + new_subset_name + " ]");
    return new_subset_name;
}

Result<std::string> DBFilterDataManager::add_subset_from_subset_via_sqlquery(
    const std::string& dataset_name, const std::string& subset_name,
    const std::string& new_subset_name, const std::string& sql_query) {
    const char* op = "add_subset_from_subset_via_sqlquery";
    auto dataset = external_->get_dataset(dataset_name);
    if (!dataset) return refuse(op, "dataset [ " + dataset_name + " ] does not exist");
    auto reference = dataset->get_subset(subset_name);
    if (!reference) return refuse(op, "subset [ " + subset_name + " ] does not exist");
    return store_new_subset(
        op, *dataset, reference->make_subset_via_sql(new_subset_name, sql_query), new_subset_name);
}

Result<std::string> DBFilterDataManager::add_subset_from_set_via_sqlquery(
    const std::string& dataset_name, const std::string& new_subset_name,
    const std::string& sql_query) {
    const char* op = "add_subset_from_set_via_sqlquery";
    auto dataset = external_->get_dataset(dataset_name);
    if (!dataset) return refuse(op, "dataset [ " + dataset_name + " ] does not exist");
    return store_new_subset(op, *dataset, dataset->make_subset_via_sql(new_subset_name, sql_query),
                            new_subset_name);
}

std::optional<std::string> DBFilterDataManager::get_reference_set_table(
    const std::string& dataset_name) const {
    auto dataset = dataset_or_log("get_reference_set_table", dataset_name);
    if (!dataset) return std::nullopt;
    return dataset->get_base_table_name();
}

std::optional<std::string> DBFilterDataManager::get_reference_subset_table(
    const std::string& dataset_name, const std::string& subset_name) const {
    // get_subset already logs whichever name was missing, so nothing is logged here.
    auto subset = get_subset(dataset_name, subset_name);
    if (!subset) return std::nullopt;
    return subset->get_base_table_name();
}

Status DBFilterDataManager::set_subset_filter(
    const std::string& dataset_name, const std::string& subset_name,
    const std::shared_ptr<const DBFilter>& filter_object) {
    auto subset = get_subset(dataset_name, subset_name);
    // Both causes share one message, so it does not tell a missing subset from a null filter.
    if (!subset || !filter_object) {
        return refuse("set_subset_filter", "no subset [ " + subset_name + " ] or no filter");
    }
    // The subset gets its own copy, so later edits to the caller's filter do not reach the stored
    // one.
    subset->set_filter(filter_object->deep_copy());
    return Status::success();
}

// An unknown dataset gives null; otherwise the dataset's own answer is passed on.
std::shared_ptr<DBEventSubset> DBFilterDataManager::remove_subset(const std::string& dataset_name,
                                                                  const std::string& subset_name) {
    auto dataset = dataset_or_log("remove_subset", dataset_name);
    if (!dataset) return nullptr;
    return dataset->remove_subset(subset_name);
}

}  // namespace tessaline
