#pragma once
// The filter workbench on the small analysis fixture, driven through the module interface as the
// main window drives it, with scripted prompts and a record of the external events it fires.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBDataManager.h"
#include "core/filter/DBFilter.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/DBFilterModuleInterface.h"
#include "core/filter/GenericBinaryOP.h"
#include "gui/prompts/ScriptedUserPrompts.h"
#include "gui/support/GuiTestSupport.h"
#include "gui/workbench/DBFilterMainWindow.h"
#include "gui/workbench/WorkbenchResources.h"

namespace tessaline::test {

// One external event as the main window would have received it.
struct FiredEvent {
    std::string name;
    EventArgs args;
};

class FilterModuleTest : public ::testing::Test {
  protected:
    FilterModuleTest() {
        set_dbfilter_resource_dir(std::filesystem::path(TESSALINE_STAGE_DIR) /
                                  "share/tessaline/modules" / "db_filter");
        auto loaded = load_analysis_dataset(
            std::filesystem::path(TESSALINE_TEST_DATA_DIR) / "datastore" / "analysis_small",
            *registry, program_logger());
        if (!loaded) throw std::runtime_error(loaded.error());
        EXPECT_TRUE(registry->store_dataset("eventsdb", loaded.take()).ok());
        module = make_module();
    }
    ~FilterModuleTest() override {
        module.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_dbfilter_resource_dir(runtime_paths().data_file("modules/db_filter"));
    }

    // A module as the main window makes it: every external event recorded, the plot state
    // answered from plot_states.
    std::unique_ptr<DBFilterModuleInterface> make_module() {
        auto made = std::make_unique<DBFilterModuleInterface>(program_logger(), settings_path());
        for (const std::string& name : made->external_event_names()) {
            if (name == "filter_ui_gets_plot_state_info") continue;
            made->bind_event(
                name, DBFilterCallback(this, "record " + name, [this, name](const EventArgs& args) {
                    fired.push_back({name, args});
                }));
        }
        made->bind_event("filter_ui_gets_plot_state_info",
                         DBFilterCallback(this, "plot state",
                                          [this](const EventArgs& args) -> EventValue {
                                              fired.push_back({"plot state", args});
                                              return std::int64_t{plot_state};
                                          }),
                         true);
        made->set_window_factory([this](const std::shared_ptr<DBFilterContext>& context) {
            return std::make_shared<DBFilterMainWindow>(context, prompts, nullptr);
        });
        made->set_data(registry, "eventsdb");
        return made;
    }

    std::filesystem::path settings_path() const {
        return scratch.path() / "modules" / "db_filter" / "db_filter_settings.ini";
    }

    DBFilterMainWindow* open_window() {
        module->open_filter_manager();
        return dynamic_cast<DBFilterMainWindow*>(module->window().get());
    }

    std::vector<std::string> fired_names() const {
        std::vector<std::string> names;
        for (const FiredEvent& event : fired) names.push_back(event.name);
        return names;
    }

    std::shared_ptr<DBFilterManager> filters() const { return module->context()->filter_manager; }

    // Stores "(column symbol number)" as a phrase of the filter and makes it the root.
    void set_comparison_root(const std::string& filter_name, const std::string& label,
                             const std::string& column, const std::string& symbol,
                             const std::string& number) {
        auto filter = filters()->get_filter(filter_name);
        ASSERT_TRUE(filter);
        NodeArgs args;
        args.op = symbol;
        args.label = label;
        auto op = std::static_pointer_cast<GenericBinaryOP>(
            filter->make_node("ComparisonBinaryOP", args));
        NodeArgs left;
        left.op = column;
        left.label = "";
        NodeArgs right;
        right.op = number;
        right.label = "";
        op->set_left(filter->make_node("VariableAtomicOP", left));
        op->set_right(filter->make_node("NumericAtomicOP", right));
        filter->store_node(op, label);
        filter->set_root(op);
    }

    std::int64_t events_in(const std::string& subset_name) const {
        auto subset = registry->get_dataset("eventsdb")->get_subset(subset_name);
        return subset ? subset->length() : -1;
    }

    ScratchWorkingDir scratch;
    ScriptedUserPrompts prompts;
    std::shared_ptr<DBDataManager> registry = std::make_shared<DBDataManager>(program_logger());
    std::unique_ptr<DBFilterModuleInterface> module;
    std::vector<FiredEvent> fired;
    int plot_state = 1;
};

}  // namespace tessaline::test
