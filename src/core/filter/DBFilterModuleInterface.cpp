#include "core/filter/DBFilterModuleInterface.h"

#include <stdexcept>

#include "core/datastore/DBDataManager.h"
#include "core/datastore/DBEventDataset.h"
#include "core/datastore/DBEventSubset.h"
#include "core/filter/DBFilter.h"
#include "core/filter/DBFilterDataManager.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/DBFilterSubsetManager.h"

namespace tessaline {

// Uses find, not operator[], so asking for an unknown name gives null and does not add an empty
// entry to the map.
std::shared_ptr<DBFilterEvent> DBFilterContext::internal_event(const std::string& name) const {
    const auto found = dbfilter_events_internal.find(name);
    return found == dbfilter_events_internal.end() ? nullptr : found->second;
}

std::shared_ptr<DBFilterEventBase> DBFilterContext::external_event(const std::string& name) const {
    const auto found = dbfilter_events.find(name);
    return found == dbfilter_events.end() ? nullptr : found->second;
}

const std::vector<std::string>& DBFilterModuleInterface::internal_event_names() {
    static const std::vector<std::string> names = {
        "active_filter_tab_change", "help_window_closed", "help_window_opened",
        "main_window_closed",       "subsets_modified",   "open_loaded_filter"};
    return names;
}

DBFilterModuleInterface::DBFilterModuleInterface(LoggerPtr logger,
                                                 std::filesystem::path settings_path)
    : logger_(logger ? std::move(logger) : FakeLog::create()),
      settings_path_(std::move(settings_path)),
      context_(std::make_shared<DBFilterContext>()) {
    context_->logger = logger_;
    internal_names_ = internal_event_names();
    for (const auto& name : internal_names_) {
        context_->dbfilter_events_internal[name] = std::make_shared<DBFilterEvent>(name, logger_);
    }
    // subsets_modified is in both name lists but makes two separate events: a callback bound
    // through bind_event does not hear the internal one that update fires.
    external_names_ = {"window_closed", "window_opened",     "subsets_modified",   "update_plot",
                       "reset_subset",  "delete_subset",     "show_subset_filter", "save_subset",
                       "load_subsets",  "subset_plot_toggle"};
    for (const auto& name : external_names_) {
        context_->dbfilter_events[name] = std::make_shared<DBFilterEvent>(name, logger_);
    }
    // This event needs a source that answers and listeners that get the answer, so it is made
    // apart from the loop, which builds plain events.
    external_names_.emplace_back("filter_ui_gets_plot_state_info");
    context_->dbfilter_events["filter_ui_gets_plot_state_info"] =
        std::make_shared<DBFilterDataEvent>("filter_ui_gets_plot_state_info", logger_);
    context_->dbfilter_flags_internal["help_window_open"] = false;

    // Defaults are applied first, so they stay in force when no settings can be read. The events
    // must exist by now, because _apply_settings uses window_closed without a null test.
    settings_ = std::make_shared<DBFilterSettings>(default_dbfilter_settings());
    _apply_settings();
    _load_settings();
    context_->settings = settings_;
}

DBFilterModuleInterface::~DBFilterModuleInterface() {
    // The context may outlive the interface (a window still holds it): the settings writer
    // points at this object, so it must not stay bound. No events are fired here, since the
    // main window that listens is itself being torn down.
    if (const auto event = context_->external_event("window_closed")) {
        event->unbind(settings_writer());
    }
}

void DBFilterModuleInterface::debug(const std::string& operation,
                                    const std::string& message) const {
    log_at(logger_, LogLevel::Debug, "DBFilterModuleInterface > " + operation + ": " + message);
}

// The callback holds a bare pointer to this object. A new one is built for each bind and unbind,
// so removal works only while two built here compare equal.
DBFilterCallback DBFilterModuleInterface::settings_writer() {
    return DBFilterCallback(this, "_save_settings", [this](const EventArgs&) { _save_settings(); });
}

void DBFilterModuleInterface::_apply_settings() {
    const auto event = context_->external_event("window_closed");
    // A missing setting counts as off. Since bind refuses an equal callback, applying the settings
    // again does not make one closing save twice.
    const auto autosave = settings_->find("AutosaveLastOpenDir");
    if (autosave != settings_->end() && setting_truth(autosave->second)) {
        event->bind(settings_writer());
    } else {
        event->unbind(settings_writer());
    }
}

void DBFilterModuleInterface::_load_settings() {
    if (auto read = load_dbfilter_settings(settings_path_, logger_)) {
        // Replaced in place: the context holds this same map object.
        *settings_ = std::move(*read);
        // The values read may turn autosave on or off, so the binding has to follow.
        _apply_settings();
    }
}

bool DBFilterModuleInterface::_save_settings() {
    return save_dbfilter_settings(settings_path_, *settings_, logger_);
}

void DBFilterModuleInterface::set_data(std::shared_ptr<DBDataManager> data_manager,
                                       const std::string& current_dataset_name) {
    // Lowered before the checks, so a throw leaves the module marked as not set up and
    // open_filter_manager refuses to run.
    context_->module_setup_success = false;
    if (!data_manager) {
        throw std::invalid_argument(
            "DBFilterModuleInterface > set_data: no db data manager specified");
    }
    // Looked up before data_manager is moved from below. The old managers stay in the context
    // until both checks pass.
    auto dataset = data_manager->get_dataset(current_dataset_name);
    if (!dataset) {
        throw std::invalid_argument("DBFilterModuleInterface > set_data: dataset '" +
                                    current_dataset_name + "' not found");
    }
    FilterDataMap data_map{std::move(data_manager), std::move(dataset)};
    auto filter_data_manager = std::make_shared<DBFilterDataManager>(std::move(data_map), logger_);
    auto filter_manager = std::make_shared<DBFilterManager>(logger_);
    // The subset manager gets the same two manager objects as the context, so it must be built
    // before they are moved there.
    context_->subset_manager =
        std::make_shared<DBFilterSubsetManager>(filter_data_manager, filter_manager, logger_);
    context_->data_manager = std::move(filter_data_manager);
    context_->filter_manager = std::move(filter_manager);
    context_->current_dataset_name = current_dataset_name;
    close_filter_manager();
    // After closing: a closing window records its open tabs, which belong to the old data.
    context_->filter_tabs_open.clear();
    context_->module_setup_success = true;
}

bool DBFilterModuleInterface::bind_event(const std::string& event, const DBFilterCallback& callback,
                                         bool source) {
    const auto target = context_->external_event(event);
    if (!target) {
        debug("bind_event", "unknown event [ " + event + " ]. Not bound.");
        return false;
    }
    if (!callback) {
        debug("bind_event", "callback for event [ " + event + " ] is not callable. Not bound.");
        return false;
    }
    // On a plain event bind_source is the same as bind, so the source flag matters only for the
    // data event.
    return source ? target->bind_source(callback) : target->bind(callback);
}

bool DBFilterModuleInterface::unbind_event(const std::string& event,
                                           const std::optional<DBFilterCallback>& callback,
                                           bool source) {
    const auto target = context_->external_event(event);
    if (!target) {
        debug("unbind_event", "unknown event [ " + event + " ]. Nothing unbound.");
        return false;
    }
    // No callback means clear everything: every listener goes, including those bound by others,
    // and for the data event its source too, whatever the source flag says.
    if (!callback) return target->clear();
    return source ? target->unbind_source(*callback) : target->unbind(*callback);
}

std::vector<DBFilterCallback> DBFilterModuleInterface::get_event_callbacks(
    const std::string& event) const {
    const auto target = context_->external_event(event);
    // A copy, so later binding does not change it. The source of a data event is not in the list.
    return target ? target->get_callbacks() : std::vector<DBFilterCallback>{};
}

void DBFilterModuleInterface::open_filter_manager() {
    if (!context_->module_setup_success) {
        debug("open_filter_manager",
              "Filter module interface was not set up successfully. Aborting UI initiation.");
        return;
    }
    // A window its user closed leaves its pointer here but reports destroyed, so it is dropped
    // below and a new one is made.
    if (window_ && !window_->destroyed()) {
        debug("open_filter_manager", "the filter manager window is already open");
        return;
    }
    window_.reset();
    if (!window_factory_) {
        debug("open_filter_manager", "no filter manager window is available in this program");
        return;
    }
    window_ = window_factory_(context_);
    if (window_) window_->create();
}

void DBFilterModuleInterface::close_filter_manager() {
    if (!window_) return;
    // A window its user already closed is destroyed; a second destroy does nothing, so the
    // closed events are not fired twice.
    auto window = std::move(window_);
    // window_ is already empty here, so a call back into close_filter_manager while the window is
    // being destroyed returns at once.
    window->destroy();
}

bool DBFilterModuleInterface::save_subset_filter(const std::string& dataset_name,
                                                 const std::string& subset_name,
                                                 const std::filesystem::path& file_path) {
    if (!context_->module_setup_success || !context_->data_manager || !context_->filter_manager) {
        debug("save_subset_filter", "no data set. Filter not saved.");
        return false;
    }
    const auto& external = context_->data_manager->data_map().external_data_manager;
    const auto dataset = external ? external->get_dataset(dataset_name) : nullptr;
    if (!dataset) {
        debug("save_subset_filter", "dataset [ " + dataset_name + " ] does not exist");
        return false;
    }
    const auto subset = dataset->get_subset(subset_name);
    if (!subset) {
        debug("save_subset_filter",
              "subset [ " + subset_name + " ] of dataset [ " + dataset_name + " ] does not exist");
        return false;
    }
    if (!context_->filter_manager->save_filter_to_file(subset_name, file_path,
                                                       subset->get_filter())) {
        debug("save_subset_filter", "could not save the filter of subset [ " + subset_name +
                                        " ] to [ " + file_path.string() + " ]");
        return false;
    }
    return true;
}

Result<std::shared_ptr<DBFilter>> DBFilterModuleInterface::read_subset_filter(
    const std::filesystem::path& file_path, bool open_filter) {
    using R = Result<std::shared_ptr<DBFilter>>;
    if (!context_->filter_manager) {
        debug("load_subset_filter", "no data set. Filter not loaded.");
        return R::failure("no data set. Filter not loaded.");
    }
    const auto name = context_->filter_manager->load_filter_from_file(file_path);
    if (!name) return R::failure(name.error());
    if (open_filter) context_->internal_event("open_loaded_filter")->call({*name});
    return context_->filter_manager->get_filter(*name);
}

std::shared_ptr<DBFilter> DBFilterModuleInterface::load_subset_filter(
    const std::filesystem::path& file_path, bool open_filter) {
    return read_subset_filter(file_path, open_filter).value_or(nullptr);
}

void DBFilterModuleInterface::update(const std::optional<std::string>& element) {
    // No element, an empty one and "subset builder" all mean the same; anything else, such as
    // "plot", throws. Exceptions from listeners do not come out here, as the event catches them.
    if (!element || element->empty() || *element == "subset builder") {
        context_->internal_event("subsets_modified")->call();
        return;
    }
    throw std::invalid_argument(
        "DBFilterModuleInterface > update: called update on an unknown element '" + *element + "'");
}

}  // namespace tessaline
