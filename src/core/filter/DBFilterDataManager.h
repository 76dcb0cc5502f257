#pragma once
// The filter module's only door to the event data store: answers by dataset name and gives
// empty results (never errors) for unknown names. Keeps no copies; every call looks up the
// store's present state.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Logging.h"
#include "core/common/Result.h"
#include "core/common/bidict.h"

namespace tessaline {

class DBDataManager;
class DBEventDataset;
class DBEventSubset;
class DBFilter;

// What the module interface hands over: the registry, and the dataset the module was opened
// on (kept for the workbench; the adapter does not use it).
struct FilterDataMap {
    std::shared_ptr<DBDataManager> external_data_manager;
    std::shared_ptr<DBEventDataset> current_dataset;
};

class DBFilterDataManager {
  public:
    // Throws std::invalid_argument when the map holds no data manager (a programming error).
    explicit DBFilterDataManager(FilterDataMap data_map, LoggerPtr logger = nullptr);

    std::vector<std::string> get_dataset_variables(const std::string& dataset_name,
                                                   bool sorted_list = false) const;
    bidict<std::string, std::string> get_dataset_aliases(const std::string& dataset_name) const;
    bool dataset_exists(const std::string& dataset_name) const;
    std::vector<std::string> get_dataset_list(bool sorted_list = false) const;
    std::vector<std::string> get_dataset_table_list(const std::string& dataset_name,
                                                    bool sorted_list = false) const;
    std::vector<std::string> get_dataset_table_column_list(const std::string& dataset_name,
                                                           const std::string& table_name,
                                                           bool sorted_list = false) const;
    std::shared_ptr<DBEventDataset> get_dataset(const std::string& dataset_name) const;
    std::vector<std::string> get_subset_list(const std::string& dataset_name,
                                             bool sorted_list = false) const;
    bool subset_exists(const std::string& dataset_name, const std::string& subset_name) const;
    std::shared_ptr<DBEventSubset> get_subset(const std::string& dataset_name,
                                              const std::string& subset_name) const;
    // The new subset is stored in the dataset under new_subset_name (replacing one of that
    // name); a failure says which name is unknown or why the query failed.
    Result<std::string> add_subset_from_subset_via_sqlquery(const std::string& dataset_name,
                                                            const std::string& subset_name,
                                                            const std::string& new_subset_name,
                                                            const std::string& sql_query);
    Result<std::string> add_subset_from_set_via_sqlquery(const std::string& dataset_name,
                                                         const std::string& new_subset_name,
                                                         const std::string& sql_query);
    std::optional<std::string> get_reference_set_table(const std::string& dataset_name) const;
    std::optional<std::string> get_reference_subset_table(const std::string& dataset_name,
                                                          const std::string& subset_name) const;
    // Attaches a deep copy, so later edits of the filter leave the subset's copy alone.
    Status set_subset_filter(const std::string& dataset_name, const std::string& subset_name,
                             const std::shared_ptr<const DBFilter>& filter_object);
    std::shared_ptr<DBEventSubset> remove_subset(const std::string& dataset_name,
                                                 const std::string& subset_name);

    const FilterDataMap& data_map() const { return data_map_; }

  private:
    void debug(const std::string& operation, const std::string& message) const;
    // Logs the message as debug does and returns it as a failure.
    Failure refuse(const std::string& operation, const std::string& message) const;
    std::shared_ptr<DBEventDataset> dataset_or_log(const std::string& operation,
                                                   const std::string& dataset_name) const;
    Result<std::string> store_new_subset(const std::string& operation, DBEventDataset& dataset,
                                         Result<std::shared_ptr<DBEventSubset>> subset,
                                         const std::string& new_subset_name);

    LoggerPtr logger_;
    FilterDataMap data_map_;
    std::shared_ptr<DBDataManager> external_;
};

}  // namespace tessaline
