/*
 * Keeps a dataset together with its named subsets, held as shared pointers in an ordered map.
 * Tables and metadata are the work of DBEventDataSetBase; the code here records the dataset's name
 * in the metadata and manages the map. Subsets enter through the constructor, add_subset or
 * store_subset, and releasing the dataset's database releases theirs too.
 */
#include "core/datastore/DBEventDataset.h"

#include <nlohmann/json.hpp>

#include "core/datastore/DBEventSubset.h"

namespace tessaline {

// name_ has been moved from by the time the body runs, so the body reads the member name. The
// assignment replaces a dataset_metadata entry that is already there.
DBEventDataset::DBEventDataset(std::string name_, DataSetArgs args,
                               OrderedMap<std::shared_ptr<DBEventSubset>> subsets_)
    : DBEventDataSetBase(std::move(name_), std::move(args)), subsets(std::move(subsets_)) {
    (*_db_metadata)["dataset_metadata"] = nlohmann::ordered_json{{"name", name}};
}

DBEventDataset::~DBEventDataset() = default;

void DBEventDataset::release_db() {
    DBEventDataSetBase::release_db();
    for (auto& [subset_name, subset] : subsets) {
        if (subset) subset->release_db();
    }
}

std::shared_ptr<DBEventSubset> DBEventDataset::get_subset(const std::string& subset_name) const {
    const auto* subset = subsets.get(subset_name);
    return subset != nullptr ? *subset : nullptr;
}

Status DBEventDataset::add_subset(const std::string& subset_name,
                                  std::shared_ptr<DBEventSubset> subset) {
    if (subsets.contains(subset_name)) {
        return refuse(LogLevel::Warning, "add_subset",
                      "subset '" + subset_name + "' already exists");
    }
    subsets.set(subset_name, std::move(subset));
    return Status::success();
}

// Replaces an existing subset of the same name, where add_subset refuses, and does not accept a
// null pointer.
Status DBEventDataset::store_subset(const std::string& subset_name,
                                    std::shared_ptr<DBEventSubset> subset) {
    if (!subset) {
        return refuse(LogLevel::Warning, "store_subset",
                      "no subset given for '" + subset_name + "'");
    }
    subsets.set(subset_name, std::move(subset));
    return Status::success();
}

std::shared_ptr<DBEventSubset> DBEventDataset::remove_subset(const std::string& subset_name) {
    auto removed = subsets.take(subset_name);
    return removed ? *removed : nullptr;
}

}  // namespace tessaline
