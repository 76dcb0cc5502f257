#pragma once
// One loaded analysis: the event dataset and its subsets (in the order they were added).
#include <memory>
#include <string>
#include <vector>

#include "core/datastore/DBEventDataSetBase.h"

namespace tessaline {

class DBEventDataset : public DBEventDataSetBase {
  public:
    DBEventDataset(std::string name, DataSetArgs args = {},
                   OrderedMap<std::shared_ptr<DBEventSubset>> subsets = {});
    ~DBEventDataset() override;

    // Closes the connection, then releases every subset.
    void release_db() override;

    std::vector<std::string> get_subset_list() const { return subsets.keys(); }
    bool subset_exists(const std::string& subset_name) const {
        return subsets.contains(subset_name);
    }
    std::shared_ptr<DBEventSubset> get_subset(const std::string& subset_name) const;
    // add_subset refuses a taken name; store_subset replaces, and refuses only a missing subset.
    Status add_subset(const std::string& subset_name, std::shared_ptr<DBEventSubset> subset);
    Status store_subset(const std::string& subset_name, std::shared_ptr<DBEventSubset> subset);
    std::shared_ptr<DBEventSubset> remove_subset(const std::string& subset_name);

  protected:
    std::vector<std::string> export_name_parts() const override { return {name}; }
    std::string child_parent_dataset() const override { return name; }
    std::vector<std::vector<std::string>> child_filter_history() const override { return {}; }

  private:
    OrderedMap<std::shared_ptr<DBEventSubset>> subsets;
};

}  // namespace tessaline
