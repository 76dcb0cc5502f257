#pragma once
// The one context object shared by every element of the filter workbench: the module's
// logger, its events and flags, its settings and, once data is set, its managers.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/common/Logging.h"
#include "core/filter/DBFilterEvent.h"

namespace tessaline {

class DBFilterDataManager;
class DBFilterManager;
class DBFilterSubsetManager;

// A setting as read from the settings file: digits only give an integer, numbers a float,
// anything else stays text.
using DBFilterSettingValue = std::variant<std::int64_t, double, std::string>;
using DBFilterSettings = std::map<std::string, DBFilterSettingValue>;

// Non-zero numbers and non-empty texts are true.
bool setting_truth(const DBFilterSettingValue& value);
// The value as the settings file writes it.
std::string setting_text(const DBFilterSettingValue& value);

struct DBFilterContext {
    LoggerPtr logger;
    // External events by name: DBFilterEvent, or DBFilterDataEvent for the one data event.
    std::map<std::string, std::shared_ptr<DBFilterEventBase>> dbfilter_events;
    std::map<std::string, std::shared_ptr<DBFilterEvent>> dbfilter_events_internal;
    std::map<std::string, bool> dbfilter_flags_internal;
    // The same map object that the interface saves.
    std::shared_ptr<DBFilterSettings> settings;
    bool module_setup_success = false;
    std::shared_ptr<DBFilterDataManager> data_manager;
    std::shared_ptr<DBFilterManager> filter_manager;
    std::shared_ptr<DBFilterSubsetManager> subset_manager;
    std::vector<std::string> filter_tabs_open;
    std::string current_dataset_name;

    // The internal event of that name, or null.
    std::shared_ptr<DBFilterEvent> internal_event(const std::string& name) const;
    // The external event of that name, or null.
    std::shared_ptr<DBFilterEventBase> external_event(const std::string& name) const;
};

}  // namespace tessaline
