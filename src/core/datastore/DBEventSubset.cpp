/*
 * Holds a subset's filter and the record of how its events were selected, beside the parent names,
 * which go into the database metadata once, at construction. The filter object and its description
 * are separate state: set_filter swaps the object alone, so update_filter_metadata has to be
 * called for the text and history to follow.
 */
#include "core/datastore/DBEventSubset.h"

#include <nlohmann/json.hpp>

namespace tessaline {

namespace {
constexpr const char* NO_FILTERING = "<No filtering operations>";
constexpr const char* UNDEFINED = "<Undefined>";
}  // namespace

DBEventSubset::DBEventSubset(std::string name_, DataSetArgs args, SubsetArgs subset_args)
    : DBEventDataSetBase(std::move(name_), std::move(args)),
      _parent_dataset(std::move(subset_args.parent_dataset)),
      _parent_subset(std::move(subset_args.parent_subset)),
      _subset_filter(std::move(subset_args.subset_filter)) {
    (*_db_metadata)["subset_metadata"] = nlohmann::ordered_json{
        {"parent_dataset", _parent_dataset}, {"parent_subset", _parent_subset}, {"name", name}};
}

DBEventSubset::~DBEventSubset() = default;

void DBEventSubset::set_filter(std::shared_ptr<DBFilter> filter) {
    _subset_filter = std::move(filter);
}

void DBEventSubset::update_filter_metadata(const std::vector<FilterTriple>& filter_history,
                                           const std::string& filter_string,
                                           bool copy_history_only) {
    SubsetFilterMetadata& meta = _subset_filter_metadata;
    meta.filter_history = filter_history;
    // A copied history already ends with the step to show, so nothing is appended and
    // filter_string is ignored. The text comes from the second element of the last triple.
    if (copy_history_only) {
        if (!filter_history.empty()) {
            meta.current_filter_info = filter_history.back();
            meta.filter_string = meta.current_filter_info.size() > 1 ? meta.current_filter_info[1]
                                                                     : std::string(UNDEFINED);
        } else {
            meta.filter_string = UNDEFINED;
            meta.current_filter_info = {_parent_subset, UNDEFINED, name};
        }
        return;
    }
    meta.filter_string = filter_string.empty() ? NO_FILTERING : filter_string;
    meta.current_filter_info = {_parent_subset, meta.filter_string, name};
    // The history passed in covers the earlier steps and this subset adds its own, so two triples
    // in become three stored.
    meta.filter_history.push_back(meta.current_filter_info);
}

std::shared_ptr<DBFilter> DBEventSubset::remove_filter() {
    std::shared_ptr<DBFilter> removed = std::move(_subset_filter);
    _subset_filter.reset();
    // filter_history is left alone, so child_filter_history still returns the whole chain after
    // the filter is gone.
    _subset_filter_metadata.filter_string.clear();
    _subset_filter_metadata.current_filter_info.clear();
    return removed;
}

}  // namespace tessaline
