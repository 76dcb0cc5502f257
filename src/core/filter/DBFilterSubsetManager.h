#pragma once
// Turns a named filter into a subset: builds the filter's query over the base table of a
// reference dataset or subset, asks the data store for the subset and attaches a copy of the
// filter to it. A subset of the same name is replaced without asking (the workbench asks).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/Logging.h"
#include "core/common/Result.h"

namespace tessaline {

class DBEventDataset;
class DBEventSubset;
class DBFilter;
class DBFilterDataManager;
class DBFilterManager;
class SelectOP;

class DBFilterSubsetManager {
  public:
    DBFilterSubsetManager(std::shared_ptr<DBFilterDataManager> data_manager,
                          std::shared_ptr<DBFilterManager> filter_manager,
                          LoggerPtr logger = nullptr);

    // The new subset's name, or why no subset was made.
    Result<std::string> create_subset_from_set(const std::string& reference_set_name = "eventsdb",
                                               const std::string& new_subset_name = "new",
                                               const std::string& filter_name = "");
    Result<std::string> create_subset_from_subset(
        const std::string& reference_set_name = "eventsdb",
        const std::string& reference_subset_name = "", const std::string& new_subset_name = "new",
        const std::string& filter_name = "");

    // (query, filter), or why there is no query. The filter's graph is left as it was, apart
    // from its node counter (the SELECT wrapper takes one id).
    Result<std::pair<std::string, std::shared_ptr<DBFilter>>> _make_filter_query(
        const std::string& reference_table_name, const std::string& filter_name);

    bool subset_exists(const std::string& set_name, const std::string& subset_name) const;
    std::shared_ptr<DBEventSubset> get_subset(const std::string& set_name,
                                              const std::string& subset_name) const;
    std::vector<std::string> get_subset_list(const std::string& set_name) const;
    std::shared_ptr<DBEventSubset> remove_subset(const std::string& set_name,
                                                 const std::string& subset_name);
    std::vector<std::string> get_set_list() const;
    bool set_exists(const std::string& set_name) const;
    std::shared_ptr<DBEventDataset> get_set(const std::string& set_name) const;

  private:
    void debug(const std::string& operation, const std::string& message) const;
    // Logs the message as debug does and returns it as a failure.
    Failure refuse(const std::string& operation, const std::string& message) const;
    // Builds the query over reference_table, makes the subset through add_subset and attaches
    // a copy of the filter to it.
    Result<std::string> create_subset(
        const std::string& operation, const std::string& reference_set_name,
        const std::optional<std::string>& reference_table, const std::string& filter_name,
        const std::function<Result<std::string>(const std::string&)>& add_subset);

    LoggerPtr logger_;
    std::shared_ptr<DBFilterDataManager> data_manager_;
    std::shared_ptr<DBFilterManager> filter_manager_;
    std::shared_ptr<SelectOP> external_select_;  // only while a query is being built
};

}  // namespace tessaline
