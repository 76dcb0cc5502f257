#pragma once
// The filter module as the main window sees it: data in (set_data), the module's external
// events to bind handlers to, the filter manager window to open and close, and the filter
// files of subsets. Window-free: the GUI hands in a factory that builds the window.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Logging.h"
#include "core/common/Result.h"
#include "core/filter/DBFilterContext.h"
#include "core/filter/DBFilterSettingsFile.h"
#include "core/filter/UIElementBase.h"

namespace tessaline {

class DBDataManager;
class DBFilter;

class DBFilterModuleInterface {
  public:
    // Builds the filter manager window over the module context (not yet created).
    using WindowFactory =
        std::function<std::shared_ptr<UIElementBase>(const std::shared_ptr<DBFilterContext>&)>;

    // Internal events, in the order they are made.
    static const std::vector<std::string>& internal_event_names();

    explicit DBFilterModuleInterface(
        LoggerPtr logger = nullptr, std::filesystem::path settings_path = dbfilter_settings_path());
    ~DBFilterModuleInterface();
    DBFilterModuleInterface(const DBFilterModuleInterface&) = delete;
    DBFilterModuleInterface& operator=(const DBFilterModuleInterface&) = delete;

    // Drops every filter and closes the window. Throws std::invalid_argument without a data
    // manager or for a dataset it does not hold; the module then stays not set up.
    void set_data(std::shared_ptr<DBDataManager> data_manager,
                  const std::string& current_dataset_name);

    bool bind_event(const std::string& event, const DBFilterCallback& callback,
                    bool source = false);
    // Without a callback: removes every handler (and the data event's source).
    bool unbind_event(const std::string& event,
                      const std::optional<DBFilterCallback>& callback = std::nullopt,
                      bool source = false);
    std::vector<DBFilterCallback> get_event_callbacks(const std::string& event) const;

    // Without a window factory (no GUI) this only logs.
    void open_filter_manager();
    // Harmless when the window was already destroyed by its user.
    void close_filter_manager();

    bool save_subset_filter(const std::string& dataset_name, const std::string& subset_name,
                            const std::filesystem::path& file_path);
    // The loaded filter, or why not; with open_filter, "open_loaded_filter" is fired.
    Result<std::shared_ptr<DBFilter>> read_subset_filter(const std::filesystem::path& file_path,
                                                         bool open_filter = false);
    // The same, null on failure.
    std::shared_ptr<DBFilter> load_subset_filter(const std::filesystem::path& file_path,
                                                 bool open_filter = false);
    // "subset builder" or no element; any other name throws std::invalid_argument.
    void update(const std::optional<std::string>& element = std::nullopt);

    void set_window_factory(WindowFactory factory) { window_factory_ = std::move(factory); }
    const std::shared_ptr<DBFilterContext>& context() const { return context_; }
    const std::shared_ptr<UIElementBase>& window() const { return window_; }
    const std::vector<std::string>& external_event_names() const { return external_names_; }
    const std::filesystem::path& settings_path() const { return settings_path_; }

    // The settings writer bound to "window_closed" while autosave is on.
    bool _save_settings();

  private:
    void debug(const std::string& operation, const std::string& message) const;
    void _load_settings();
    void _apply_settings();
    DBFilterCallback settings_writer();

    LoggerPtr logger_;
    std::filesystem::path settings_path_;
    std::shared_ptr<DBFilterContext> context_;
    std::shared_ptr<DBFilterSettings> settings_;
    std::shared_ptr<UIElementBase> window_;
    WindowFactory window_factory_;
    std::vector<std::string> internal_names_;
    std::vector<std::string> external_names_;
};

}  // namespace tessaline
