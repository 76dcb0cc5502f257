#pragma once
// The events a query or filter selected from a dataset or subset, in a database of its own,
// with the chain of filtering steps that produced it.
#include <memory>
#include <string>
#include <vector>

#include "core/datastore/DBEventDataSetBase.h"

namespace tessaline {

// [parent set or subset name, filter text, result subset name]
using FilterTriple = std::vector<std::string>;

struct SubsetFilterMetadata {
    std::string filter_string;
    FilterTriple current_filter_info;
    std::vector<FilterTriple> filter_history;
};

struct SubsetArgs {
    std::string parent_subset;
    std::string parent_dataset;
    std::shared_ptr<DBFilter> subset_filter;
};

class DBEventSubset : public DBEventDataSetBase {
  public:
    DBEventSubset(std::string name, DataSetArgs args = {}, SubsetArgs subset_args = {});
    ~DBEventSubset() override;

    const std::string& get_parent_dataset() const { return _parent_dataset; }
    const std::string& get_parent_subset() const { return _parent_subset; }

    std::shared_ptr<DBFilter> get_filter() const { return _subset_filter; }
    void set_filter(std::shared_ptr<DBFilter> filter);
    const SubsetFilterMetadata& get_filter_metadata() const { return _subset_filter_metadata; }
    void update_filter_metadata(const std::vector<FilterTriple>& filter_history,
                                const std::string& filter_string, bool copy_history_only = false);
    std::shared_ptr<DBFilter> remove_filter();

  protected:
    std::vector<std::string> export_name_parts() const override { return {_parent_dataset, name}; }
    std::string child_parent_dataset() const override { return _parent_dataset; }
    std::vector<std::vector<std::string>> child_filter_history() const override {
        return _subset_filter_metadata.filter_history;
    }

  private:
    std::string _parent_dataset;
    std::string _parent_subset;
    std::shared_ptr<DBFilter> _subset_filter;
    SubsetFilterMetadata _subset_filter_metadata;
};

}  // namespace tessaline
