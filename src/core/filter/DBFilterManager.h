#pragma once
// The filters of the filter module by name: naming, renaming, copying, removing, and filter
// files (".tlf"). Failures come back carrying their reason (also written as a debug line);
// nothing is shown here.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/Logging.h"
#include "core/common/Result.h"
#include "core/filter/DBFilter.h"

namespace tessaline {

class DBFilterManager {
  public:
    // The filter format version this program writes; files load when major and minor match.
    static constexpr const char* VERSION = "0.3.0";

    explicit DBFilterManager(LoggerPtr logger = nullptr);

    // A new empty filter. No name (absent or empty): the first free "Filter1", "Filter2", ...;
    // a taken name: the first free name + "_dup1", "_dup2", ...
    std::string add_filter(const std::optional<std::string>& filter_name = std::nullopt);
    std::shared_ptr<DBFilter> get_filter(const std::string& filter_name) const;
    std::vector<std::string> get_filter_list() const;
    std::shared_ptr<DBFilter> remove_filter(const std::string& filter_name);
    // Only to a free name; the filter moves to the end of the order.
    Status rename_filter(const std::string& current_name, const std::string& new_name);
    // A deep copy under "dup_" + name (prefixed again while taken).
    Result<std::string> duplicate_filter(const std::string& filter_name);
    bool filter_exists(const std::string& filter_name) const;

    // Writes filter_object (under filter_name, or "None") or else the stored filter_name.
    Status save_filter_to_file(
        const std::optional<std::string>& filter_name,
        const std::optional<std::filesystem::path>& file_path,
        const std::shared_ptr<const DBFilter>& filter_object = nullptr) const;
    // Reads a filter file into a new filter; the name it was stored under. A file that is not a
    // well-formed filter document adds nothing, and the failure says what is wrong with it.
    Result<std::string> load_filter_from_file(
        const std::optional<std::filesystem::path>& file_path);
    // The same from the document text (file_label names it in messages).
    Result<std::string> load_filter_from_text(const std::string& text,
                                              const std::string& file_label);

    const LoggerPtr& logger() const { return logger_; }

  private:
    void debug(const std::string& operation, const std::string& message) const;
    // Logs the message as debug does and returns it as a failure.
    Failure refuse(const std::string& operation, const std::string& message) const;
    bool version_compatible(const std::string& file_version) const;

    LoggerPtr logger_;
    std::vector<std::pair<std::string, std::shared_ptr<DBFilter>>> filters_;
    std::string version_ = VERSION;
};

}  // namespace tessaline
