#pragma once
// Registry of datasets by name. It does not release what it forgets: whoever replaces or
// removes a dataset releases the old one.
#include <memory>
#include <string>
#include <vector>

#include "core/common/Logging.h"
#include "core/common/Result.h"
#include "core/datastore/DBEventDataset.h"
#include "core/datastore/DBEventSubset.h"

namespace tessaline {

class DBDataManager {
  public:
    explicit DBDataManager(LoggerPtr logger = nullptr);

    // "EventData" -> DBEventDataset, "EventSubset" -> DBEventSubset, with the manager's logger
    // (unless args name one). Not registered. Throws DBValueError for an unknown type and
    // whatever the constructor throws.
    std::shared_ptr<DBEventDataSetBase> make_dataset(const std::string& dataset_type,
                                                     const std::string& dataset_name,
                                                     DataSetArgs args = {},
                                                     SubsetArgs subset_args = {});
    // The "EventData" case, typed.
    std::shared_ptr<DBEventDataset> make_event_dataset(const std::string& dataset_name,
                                                       DataSetArgs args = {});

    // store_dataset replaces; add_dataset refuses a taken name. Both refuse an empty name.
    Status store_dataset(const std::string& name, std::shared_ptr<DBEventDataset> dataset);
    Status add_dataset(const std::string& name, std::shared_ptr<DBEventDataset> dataset);
    std::shared_ptr<DBEventDataset> get_dataset(const std::string& name) const;
    std::shared_ptr<DBEventDataset> remove_dataset(const std::string& name);
    void clear_datasets();
    bool dataset_exists(const std::string& name) const { return db.contains(name); }
    std::vector<std::string> get_dataset_list(bool sorted_list = false) const;
    const LoggerPtr& get_logger() const { return logger; }

  private:
    LoggerPtr logger;
    OrderedMap<std::shared_ptr<DBEventDataset>> db;
};

}  // namespace tessaline
