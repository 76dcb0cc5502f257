/*
 * Drives the module that puts filters, subsets, the dataset, the manager window and the settings
 * file behind one interface. Settings are read at construction, set_data then creates the
 * managers, and the window, saving and loading work only after that. A fake window fires the
 * opening and closing events, so the path from open_filter_manager to the settings write on
 * "window_closed" runs without a real UI. The tests watch events through recorded names and
 * compare files in a scratch folder as whole text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBDataManager.h"
#include "core/filter/DBFilter.h"
#include "core/filter/DBFilterDataManager.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/DBFilterModuleInterface.h"
#include "core/filter/DBFilterSubsetManager.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, so files can be compared byte for byte. A file that
// cannot be opened gives an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the text is on disk before the next line runs, and binary mode keeps the "\r\n" of the
// settings cases.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Stands in for the filter manager window: fires what the real window fires.
class FakeWindow : public UIElementBase {
  public:
    explicit FakeWindow(std::shared_ptr<DBFilterContext> context)
        : UIElementBase(std::move(context)) {}
    // Opening is announced from create, so a test that records "window_opened" also learns that
    // the module called create on what the factory returned.
    void create() override { context()->external_event("window_opened")->call(); }

  protected:
    // The internal event goes first, so the module's own handlers run before those bound from
    // outside. As this hangs on the teardown hook, a window destroyed twice still announces its
    // closing once.
    void on_destroy() override {
        context()->internal_event("main_window_closed")->call();
        context()->external_event("window_closed")->call();
    }
};

class FilterModuleInterfaceTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
    // dataset.
    void SetUp() override {
        auto loaded = load_analysis_dataset(
            fs::path(TESSALINE_TEST_DATA_DIR) / "datastore" / "analysis_small", *registry, logger);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
    }

    // Each call reads the settings file again, so a test that needs certain settings has to write
    // the file first.
    std::unique_ptr<DBFilterModuleInterface> make_interface() {
        auto module = std::make_unique<DBFilterModuleInterface>(logger, settings_path());
        // The factory is what makes windows possible: a module without one opens nothing.
        module->set_window_factory([](const std::shared_ptr<DBFilterContext>& context) {
            return std::make_shared<FakeWindow>(context);
        });
        return module;
    }
    // Nothing creates this file up front, so a module starts from the default settings unless a
    // test writes it.
    fs::path settings_path() const { return scratch.path() / "db_filter_settings.ini"; }

    // Records calls of the main window's handlers by event name.
    DBFilterCallback recorder(const std::string& name) {
        // The fixture is the owner, so recorder("x") called twice gives the same handler as far as
        // the event can tell. That lets a test unbind with a fresh callback.
        return DBFilterCallback(this, name,
                                [this, name](const EventArgs&) { fired.push_back(name); });
    }

    testing::ScratchDir scratch;
    // Must be declared before registry, whose initializer uses it: members are initialized in the
    // order of their declaration.
    LoggerPtr logger = testing::quiet_logger();
    std::shared_ptr<DBDataManager> registry = std::make_shared<DBDataManager>(logger);
    // Names of the recorded events in the order in which they fired; arguments are not kept.
    std::vector<std::string> fired;
};

TEST_F(FilterModuleInterfaceTest, ConstructionMakesEventsFlagsAndDefaultSettings) {
    auto module = make_interface();
    const auto& context = *module->context();
    // The comparison covers the order of the names as well as the set.
    EXPECT_EQ(module->external_event_names(),
              (std::vector<std::string>{"window_closed", "window_opened", "subsets_modified",
                                        "update_plot", "reset_subset", "delete_subset",
                                        "show_subset_filter", "save_subset", "load_subsets",
                                        "subset_plot_toggle", "filter_ui_gets_plot_state_info"}));
    for (const auto& name : module->external_event_names()) {
        ASSERT_NE(context.external_event(name), nullptr) << name;
        EXPECT_EQ(context.external_event(name)->label(), name);
    }
    // This one must be a data event, because the window needs an answer back and a plain event
    // passes no result on.
    EXPECT_NE(std::dynamic_pointer_cast<DBFilterDataEvent>(
                  context.external_event("filter_ui_gets_plot_state_info")),
              nullptr);
    for (const auto& name : DBFilterModuleInterface::internal_event_names()) {
        ASSERT_NE(context.internal_event(name), nullptr) << name;
        EXPECT_TRUE(context.internal_event(name)->get_callbacks().empty());
    }
    EXPECT_EQ(context.dbfilter_flags_internal.at("help_window_open"), false);
    EXPECT_EQ(*context.settings, default_dbfilter_settings());
    // Construction alone is not enough to work with: this flag turns true once set_data has
    // succeeded.
    EXPECT_FALSE(context.module_setup_success);
    // Autosave is on by default: the settings writer comes first on "window_closed".
    const auto closed = module->get_event_callbacks("window_closed");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].name(), "_save_settings");
    // An unknown event name gives an empty list, so callers cannot tell it from an event without
    // handlers.
    EXPECT_TRUE(module->get_event_callbacks("no_such_event").empty());
}

TEST_F(FilterModuleInterfaceTest, BindAndUnbindExternalEvents) {
    auto module = make_interface();
    EXPECT_TRUE(module->bind_event("subsets_modified", recorder("subsets_modified")));
    EXPECT_FALSE(module->bind_event("subsets_modified", recorder("subsets_modified")));
    // Internal events cannot be bound through the module, though they exist in its context. The
    // name is refused just like an unknown one.
    EXPECT_FALSE(module->bind_event("main_window_closed", recorder("internal")));
    EXPECT_FALSE(module->bind_event("no_such_event", recorder("x")));
    // An empty callback is refused for a valid event too.
    EXPECT_FALSE(module->bind_event("update_plot", DBFilterCallback{}));
    EXPECT_TRUE(module->bind_event("window_closed", recorder("window_closed")));

    const DBFilterCallback source(this, "plot_state",
                                  [](const EventArgs&) -> EventValue { return true; });
    // The last argument asks for the source slot of a data event instead of a place among its
    // listeners.
    EXPECT_TRUE(module->bind_event("filter_ui_gets_plot_state_info", source, true));
    EXPECT_FALSE(module->bind_event("filter_ui_gets_plot_state_info", source, true));
    auto data_event = std::dynamic_pointer_cast<DBFilterDataEvent>(
        module->context()->external_event("filter_ui_gets_plot_state_info"));
    ASSERT_TRUE(data_event->get_source_callback().has_value());

    module->context()
        ->external_event("subsets_modified")
        ->call({std::string("s1"), std::string("Filter: F: (a > 1)")});
    // One entry, although the handler was offered twice: the refused second binding left no trace.
    EXPECT_EQ(fired, std::vector<std::string>{"subsets_modified"});

    EXPECT_TRUE(module->unbind_event("subsets_modified", recorder("subsets_modified")));
    EXPECT_TRUE(module->get_event_callbacks("subsets_modified").empty());
    EXPECT_FALSE(module->unbind_event("no_such_event"));
    // Without a callback every handler goes, the settings writer and the main window's alike.
    EXPECT_EQ(module->get_event_callbacks("window_closed").size(), 2u);
    EXPECT_TRUE(module->unbind_event("window_closed"));
    EXPECT_TRUE(module->get_event_callbacks("window_closed").empty());
    // The flag has to be given here as well, so that the source is dropped and not a listener of
    // the same identity.
    EXPECT_TRUE(module->unbind_event("filter_ui_gets_plot_state_info", source, true));
    EXPECT_FALSE(data_event->get_source_callback().has_value());
}

TEST_F(FilterModuleInterfaceTest, SetDataStartsAfreshAndClosesTheWindow) {
    auto module = make_interface();
    module->bind_event("window_opened", recorder("window_opened"));
    module->bind_event("window_closed", recorder("window_closed"));

    // Not set up: no window.
    module->open_filter_manager();
    // Opening before set_data is ignored quietly, while the wrong data below is answered with an
    // exception.
    EXPECT_EQ(module->window(), nullptr);
    EXPECT_THROW(module->set_data(nullptr, "eventsdb"), std::invalid_argument);
    try {
        module->set_data(registry, "nope");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "DBFilterModuleInterface > set_data: dataset 'nope' not found");
    }
    // The two failed calls left the module as it was, not half set up.
    EXPECT_FALSE(module->context()->module_setup_success);

    module->set_data(registry, "eventsdb");
    // Taken once and used on both sides of the second set_data, so it has to go on showing the
    // managers in force.
    const auto& context = module->context();
    EXPECT_TRUE(context->module_setup_success);
    EXPECT_EQ(context->current_dataset_name, "eventsdb");
    ASSERT_NE(context->filter_manager, nullptr);
    ASSERT_NE(context->subset_manager, nullptr);
    EXPECT_EQ(context->data_manager->data_map().current_dataset, registry->get_dataset("eventsdb"));
    // A filter and an open tab are added as leftovers, so the second set_data has something to
    // clear.
    context->filter_manager->add_filter();
    context->filter_tabs_open = {"Filter1"};

    module->open_filter_manager();
    ASSERT_NE(module->window(), nullptr);
    module->open_filter_manager();  // already open: no second window
    EXPECT_EQ(fired, std::vector<std::string>{"window_opened"});

    // New data: a new dataset object under the same name, as after loading an analysis.
    const auto old_filter_manager = context->filter_manager;
    // The second registry holds a dataset with the same name but in another object, so a module
    // that compared names alone would wrongly keep its old state.
    auto fresh = std::make_shared<DBDataManager>(logger);
    ASSERT_TRUE(
        load_analysis_dataset(fs::path(TESSALINE_TEST_DATA_DIR) / "datastore" / "analysis_small",
                              *fresh, logger)
            .ok());
    module->set_data(fresh, "eventsdb");
    // set_data closed the window itself, and the closing was announced as usual.
    EXPECT_EQ(fired, (std::vector<std::string>{"window_opened", "window_closed"}));
    EXPECT_EQ(module->window(), nullptr);
    EXPECT_NE(context->filter_manager, old_filter_manager);
    EXPECT_TRUE(context->filter_manager->get_filter_list().empty());
    EXPECT_TRUE(context->filter_tabs_open.empty());
    EXPECT_EQ(context->data_manager->data_map().current_dataset, fresh->get_dataset("eventsdb"));
    // Both registries are still alive, so comparing the pointers really tells the two datasets
    // apart.
    EXPECT_NE(context->data_manager->data_map().current_dataset, registry->get_dataset("eventsdb"));
    // The main window's bindings survive.
    EXPECT_EQ(module->get_event_callbacks("window_opened").size(), 1u);
}

TEST_F(FilterModuleInterfaceTest, WindowClosedByItsUserClosesOnceWithoutAFactoryNothingOpens) {
    auto module = make_interface();
    module->set_data(registry, "eventsdb");
    module->bind_event("window_closed", recorder("window_closed"));
    module->open_filter_manager();
    // This goes past the module, which still has to notice that its window is gone.
    module->window()->destroy();  // the user closed it
    module->close_filter_manager();
    module->close_filter_manager();
    // The window's own teardown fired the event. The two later close calls found nothing to close
    // and added none.
    EXPECT_EQ(fired, std::vector<std::string>{"window_closed"});
    // A destroyed window does not block a new one.
    module->open_filter_manager();
    EXPECT_NE(module->window(), nullptr);
    EXPECT_FALSE(module->window()->destroyed());

    // Without a factory, opening and closing do nothing, so the module also works where there is
    // no UI.
    auto headless = std::make_unique<DBFilterModuleInterface>(logger, settings_path());
    headless->set_data(registry, "eventsdb");
    headless->open_filter_manager();
    headless->close_filter_manager();
    EXPECT_EQ(headless->window(), nullptr);
}

TEST_F(FilterModuleInterfaceTest, UpdateFiresSubsetsModifiedForTheSubsetBuilder) {
    auto module = make_interface();
    int refreshes = 0;
    // Bound to the internal event of this name, which is separate from the external
    // "subsets_modified" offered to the main window.
    module->context()
        ->internal_event("subsets_modified")
        ->bind(DBFilterCallback(this, "reload", [&](const EventArgs&) { ++refreshes; }));
    // No argument, an empty name and "subset builder" lead to the same refresh, one for each call,
    // so three in total.
    module->update();
    module->update("");
    module->update("subset builder");
    EXPECT_EQ(refreshes, 3);
    try {
        module->update("query builder");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "DBFilterModuleInterface > update: called update on an unknown element "
                     "'query builder'");
    }
}

TEST_F(FilterModuleInterfaceTest, SaveAndLoadASubsetFilter) {
    auto module = make_interface();
    const fs::path file = scratch.path() / "long.tlf";
    EXPECT_FALSE(module->save_subset_filter("eventsdb", "Full Dataset", file));  // not set up
    EXPECT_EQ(module->load_subset_filter(file), nullptr);
    module->set_data(registry, "eventsdb");
    const auto& context = module->context();

    // The name that add_filter returns is used for the lookup, not the one asked for, so the test
    // holds even if the two differ.
    const std::string name = context->filter_manager->add_filter("F");
    auto filter = context->filter_manager->get_filter(name);
    // Without a root the filter has no phrase; with it the subset is defined by (duration_us >
    // 30).
    filter->set_root(testing::store_comparison(*filter, "<op_0>", "duration_us", ">", "30"));
    ASSERT_EQ(context->subset_manager->create_subset_from_set("eventsdb", "long", name).value(),
              "long");

    // An unknown dataset, an unknown subset and a folder that does not exist are each reported by
    // false, not by an exception.
    EXPECT_FALSE(module->save_subset_filter("nope", "long", file));
    EXPECT_FALSE(module->save_subset_filter("eventsdb", "nope", file));
    EXPECT_FALSE(module->save_subset_filter("eventsdb", "long", scratch.path() / "no" / "x.tlf"));
    ASSERT_TRUE(module->save_subset_filter("eventsdb", "long", file));
    // The file carries the name of the subset, "long", and not that of the filter "F" it was made
    // from.
    EXPECT_NE(read_text(file).find("\"filter_name\": \"long\""), std::string::npos);

    std::vector<std::string> opened;
    // Collects the filter names sent with the event, which is the request to open a tab.
    context->internal_event("open_loaded_filter")
        ->bind(DBFilterCallback(this, "open_tab", [&](const EventArgs& args) {
            opened.push_back(event_arg_text(args, 0));
        }));
    auto loaded = module->load_subset_filter(file, true);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(opened.size(), 1u);
    // The name in the event already finds the loaded filter in the manager, so the filter is added
    // before the event fires.
    EXPECT_EQ(context->filter_manager->get_filter(opened[0]), loaded);
    // With false the filter is still loaded and returned, but no tab is asked for.
    EXPECT_NE(module->load_subset_filter(file, false), nullptr);
    EXPECT_EQ(opened.size(), 1u);

    // A file of another format version: absent and no tab.
    std::string text = read_text(file);
    // The quoted version is seven characters long, two quotes and "0.3.0". If the file did not
    // contain it, find would return npos and replace would throw, so the test cannot pass on an
    // unchanged file.
    text.replace(text.find("\"0.3.0\""), 7, "\"0.4.0\"");
    const fs::path newer = scratch.path() / "newer.tlf";
    write_text(newer, text);
    EXPECT_EQ(module->load_subset_filter(newer, true), nullptr);
    EXPECT_EQ(opened.size(), 1u);
}

// One settings file and what a module built on it should hold. expected is the whole map, so a key
// too many fails as well as one missing.
struct SettingsCase {
    const char* name;
    const char* file;  // nullptr: no file
    DBFilterSettings expected;
    // Whether the settings writer should be bound to "window_closed"; it follows from the truth of
    // the autosave value.
    bool autosave_bound;
};

TEST_F(FilterModuleInterfaceTest, SettingsFileIsReadWithItsRules) {
    const DBFilterSettings defaults = default_dbfilter_settings();
    // Text from a semicolon on is dropped, and spaces are removed from keys, so "Autosave Last
    // Open Dir" reads as AutosaveLastOpenDir. Inner spaces of a value stay, as in "/home/me/my
    // filters". Of "Pair = a = b" just "a" is kept, and a line without a key or an equals sign is
    // skipped. Whole numbers become integers, but twenty nines do not fit in 64 bits and become
    // the floating-point value 1e20. A file without LastOpenDir is rejected as a whole, so its
    // autosave 0 does not count either.
    const std::vector<SettingsCase> cases = {
        {"no file", nullptr, defaults, true},
        {"autosave off",
         "[Directory_management]\nAutosaveLastOpenDir = 0 ;no\nLastOpenDir = /data/runs ;last\n",
         {{"AutosaveLastOpenDir", std::int64_t{0}}, {"LastOpenDir", std::string("/data/runs")}},
         false},
        {"no LastOpenDir: rejected whole", "AutosaveLastOpenDir = 0\n", defaults, true},
        {"spaced key, comment, unknown keys and junk lines",
         ";comment only\n[Section]\nno equals sign here\n = orphan\n"
         "  Autosave Last Open Dir = 2 \n Last Open Dir = /home/me/my filters ; a comment\n"
         "Ratio = 0.5\nBig = 99999999999999999999\nPair = a = b\nEmpty =\n",
         {{"AutosaveLastOpenDir", std::int64_t{2}},
          {"LastOpenDir", std::string("/home/me/my filters")},
          {"Ratio", 0.5},
          {"Big", 1e20},
          {"Pair", std::string("a")},
          {"Empty", std::string()}},
         true},
        {"texts stay texts; empty autosave text is false",
         "AutosaveLastOpenDir =\r\nLastOpenDir = 1e3x\r\n",
         {{"AutosaveLastOpenDir", std::string()}, {"LastOpenDir", std::string("1e3x")}},
         false},
    };
    for (const auto& c : cases) {
        // Adds the name of the case to a failure message, as the checks below are the same lines
        // for each row.
        SCOPED_TRACE(c.name);
        // Clears the previous row's file, so that the row without a file really finds none.
        // Removing an absent file is no error.
        fs::remove(settings_path());
        if (c.file) write_text(settings_path(), c.file);
        // Built after the file is in place, because the constructor reads it.
        DBFilterModuleInterface module(logger, settings_path());
        EXPECT_EQ(*module.context()->settings, c.expected);
        EXPECT_EQ(module.get_event_callbacks("window_closed").size(), c.autosave_bound ? 1u : 0u);
    }
}

TEST_F(FilterModuleInterfaceTest, SettingsAreWrittenWhenTheWindowClosesWhileAutosaveIsOn) {
    // Opens the window, changes the last folder and closes again. The change comes before the
    // closing, so if the file is written it holds "/data/filters", and the old folder shows that
    // it was not.
    const auto run_window = [&](DBFilterModuleInterface& module) {
        module.set_window_factory([](const std::shared_ptr<DBFilterContext>& context) {
            return std::make_shared<FakeWindow>(context);
        });
        // Needed before opening: without a dataset no window appears, and then no closing event
        // would trigger the write.
        module.set_data(registry, "eventsdb");
        module.open_filter_manager();
        (*module.context()->settings)["LastOpenDir"] = std::string("/data/filters");
        module.close_filter_manager();
    };

    // Autosave 0: the file stays as it was.
    const std::string off = "AutosaveLastOpenDir = 0\nLastOpenDir = /old\n";
    write_text(settings_path(), off);
    {
        // The block ends the module's life before the file is read, so anything written on
        // destruction would be noticed too.
        DBFilterModuleInterface module(logger, settings_path());
        run_window(module);
    }
    // The whole text is compared, so even rewriting the same settings in the standard layout would
    // fail.
    EXPECT_EQ(read_text(settings_path()), off);

    // Autosave on: written through the temporary file, keeping the file's permissions.
    write_text(settings_path(), "AutosaveLastOpenDir = 1\nLastOpenDir = /old\nExtra = 3\n");
    // Tighter than what a new file usually gets. The check further down therefore shows that the
    // permissions were carried over to the file that replaced this one.
    fs::permissions(settings_path(), fs::perms::owner_read | fs::perms::owner_write);
    {
        DBFilterModuleInterface module(logger, settings_path());
        run_window(module);
    }
    // The file is rebuilt from a fixed layout and not edited in place: the two known settings are
    // written with their comments, and "Extra = 3" is gone.
    EXPECT_EQ(read_text(settings_path()),
              ";Settings file rules:\n"
              "; VariableNames should not have spaces; if they do, spaces will be stripped\n"
              "; values follow an = sign and will have spaces stripped too\n"
              "; comments are denoted by the ; symbol\n"
              "\n"
              "[Directory_management]\n"
              "AutosaveLastOpenDir = 1 ;autosave last open directory upon exiting module, "
              "1=autosave, 0=don't autosave\n"
              "LastOpenDir = /data/filters ;last open file path\n");
    // The temporary file sits next to the target under the added suffix, and must not remain after
    // a successful write.
    EXPECT_FALSE(fs::exists(fs::path(settings_path()).concat(".temp")));
    // The mask leaves just the permission bits for the comparison.
    EXPECT_EQ(fs::status(settings_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // What was written reads back.
    DBFilterModuleInterface again(logger, settings_path());
    EXPECT_EQ(again.context()->settings->at("LastOpenDir"),
              DBFilterSettingValue(std::string("/data/filters")));
    EXPECT_FALSE(again.context()->settings->contains("Extra"));
}

TEST_F(FilterModuleInterfaceTest, SettingsWriteFailureKeepsTheOldFile) {
    DBFilterModuleInterface module(logger, scratch.path() / "missing" / "settings.ini");
    // The parent folder does not exist, and saving neither creates it nor throws: it returns
    // false.
    EXPECT_FALSE(module._save_settings());
    EXPECT_FALSE(fs::exists(scratch.path() / "missing"));

    // The target is a folder: the rename and the copy both fail, and the folder stays.
    const fs::path folder = scratch.path() / "as_folder.ini";
    fs::create_directory(folder);
    // A file inside makes the folder non-empty, so a rename cannot replace it, and its text shows
    // afterwards that nothing was lost.
    write_text(folder / "inside", "kept");
    DBFilterModuleInterface blocked(logger, folder);
    EXPECT_FALSE(blocked._save_settings());
    EXPECT_EQ(read_text(folder / "inside"), "kept");
    // A failed write cleans up its temporary file as well.
    EXPECT_FALSE(fs::exists(fs::path(folder).concat(".temp")));
}

}  // namespace
}  // namespace tessaline
