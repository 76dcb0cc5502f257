// Subcommand "filter": makes a subset of an analysis from a filter file, the way the filter
// workbench does, and prints the query and the subset's event count.
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/common/OutputFolder.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBEventSubset.h"
#include "core/filter/DBFilterDataManager.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/DBFilterSubsetManager.h"

namespace tessaline::cli {
namespace {

// Loads an analysis and a filter file, makes a subset of the events that the filter selects, and
// prints the query and then the event count to stdout. Messages go to stderr, so a script can read
// stdout directly. The dataset registry and the filter manager are shared with the subset manager,
// which joins the two to build the query and the subset. On request the loaded filter is written
// back, and the new subset is exported together with its own filter.
constexpr int EXIT_OK = 0;
constexpr int EXIT_BAD_INPUT = 2;
// Kept apart from bad input: the analysis and the filter both loaded, but no subset came out of
// them.
constexpr int EXIT_NO_SUBSET = 3;

struct FilterArgs {
    std::string dir;
    std::string filter_file;
    std::string resave;
    std::string save_subset_dir;
    std::string name = "new";
    bool header = false;  // key=value lines
    bool json = false;
};

bool save_subset(DBEventSubset& subset, const DBFilterManager& filters,
                 const std::filesystem::path& out_dir) {
    if (Status names = subset.check_export_names(out_dir); !names) {
        std::cerr << "Did not save " << subset.get_name() << ": " << names.message() << '\n';
        return false;
    }
    // Written aside under the folder's lock and moved in only when every file is complete.
    auto staged = StagedFiles::begin(out_dir);
    if (!staged) {
        std::cerr << "Did not save " << subset.get_name() << ": " << staged.error() << '\n';
        return false;
    }
    bool success = true;
    const StatusList results[] = {subset.save_csv(staged->staging()),
                                  subset.save_metadata(staged->staging(), std::nullopt)};
    for (const StatusList& result : results) {
        success = success && result.ok();
        for (const std::string& message : result.messages)
            std::cerr << staged->shown(message) << '\n';
    }
    const std::string filter_name =
        std::string(EVENTS_DATASET_NAME) + "-" + subset.get_name() + "-filters.tlf";
    if (auto saved = filters.save_filter_to_file(subset.get_name(), staged->staging() / filter_name,
                                                 subset.get_filter());
        !saved) {
        std::cerr << (out_dir / filter_name).string()
                  << ": could not save the subset's filter: " << staged->shown(saved.message())
                  << '\n';
        success = false;
    }
    if (success) {
        if (Status moved = staged->commit(); !moved) {
            std::cerr << "Did not save " << subset.get_name() << ": " << moved.message() << '\n';
            success = false;
        }
    }
    if (!success) std::cerr << "Nothing was saved to " << out_dir.string() << '\n';
    return success;
}

int run_filter(const FilterArgs& args) {
    // The name becomes part of file names: it must not leave the chosen folder.
    const std::filesystem::path save_dir =
        args.save_subset_dir.empty() ? std::filesystem::path() : resolve_path(args.save_subset_dir);
    if (!save_dir.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(save_dir, ec)) {
            std::cerr << args.save_subset_dir << ": not a folder\n";
            return EXIT_BAD_INPUT;
        }
        if (!is_safe_file_name_part(args.name)) {
            std::cerr << args.name << ": not usable as a subset name in file names\n";
            return EXIT_BAD_INPUT;
        }
    }

    const auto folder = complete_analysis_folder(args.dir);
    if (!folder) return EXIT_BAD_INPUT;
    auto registry = std::make_shared<DBDataManager>(stderr_error_logger("filter-cli"));
    auto loaded = load_analysis_dataset(*folder, *registry);
    if (!loaded) {
        std::cerr << args.dir << ": " << user_message(loaded.error()) << '\n';
        return EXIT_BAD_INPUT;
    }
    print_load_warnings(loaded.value()->load_warnings());

    // The engine's debug lines are not shown; its failures carry their reasons.
    const LoggerPtr engine_logger = stderr_logger("filter-engine");
    auto filters = std::make_shared<DBFilterManager>(engine_logger);
    const auto filter_name = filters->load_filter_from_file(args.filter_file);
    if (!filter_name) {
        std::cerr << args.filter_file
                  << ": could not load the filter file: " << user_message(filter_name.error())
                  << '\n';
        return EXIT_BAD_INPUT;
    }
    if (!args.resave.empty()) {
        if (auto saved = filters->save_filter_to_file(*filter_name, args.resave); !saved) {
            std::cerr << args.resave << ": could not save the filter: " << saved.message() << '\n';
            return EXIT_BAD_INPUT;
        }
    }

    auto data = std::make_shared<DBFilterDataManager>(FilterDataMap{registry, loaded.value()},
                                                      engine_logger);
    DBFilterSubsetManager subsets(data, filters, engine_logger);
    const std::string base_table = loaded.value()->get_base_table_name();
    std::string sql;
    if (const auto query = subsets._make_filter_query(base_table, *filter_name)) sql = query->first;
    if (!args.json) std::cout << (args.header ? "query=" : "") << sql << '\n';
    const auto made = subsets.create_subset_from_set(EVENTS_DATASET_NAME, args.name, *filter_name);
    if (!made) {
        std::cerr << "The filter made no subset: " << user_message(made.error()) << '\n';
        return EXIT_NO_SUBSET;
    }
    auto subset = data->get_subset(EVENTS_DATASET_NAME, *made);
    if (args.json) {
        std::cout << nlohmann::json{{"query", sql}, {"events", subset->length()}}.dump() << '\n';
    } else {
        std::cout << (args.header ? "events=" : "") << subset->length() << '\n';
    }

    if (!save_dir.empty() && !save_subset(*subset, *filters, save_dir)) {
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK;
}

CliRegistrar filter_registrar{[](CLI::App& app) {
    auto* sub = app.add_subcommand(
        "filter", "Make a subset of an analysis from a filter file; print its query and size");
    auto args = std::make_shared<FilterArgs>();
    sub->add_option("ANALYSIS_DIR", args->dir, "analysis folder holding events.csv")->required();
    sub->add_option("FILTER", args->filter_file, "filter file (.tlf)")->required();
    sub->add_option("--resave", args->resave, "write the loaded filter back to this file");
    sub->add_option("--save-subset", args->save_subset_dir,
                    "existing folder to export the new subset and its filter into");
    sub->add_option("--name", args->name, "name of the new subset (default \"new\")");
    sub->add_flag("--header", args->header, "name the two lines: query=SQL and events=COUNT");
    auto* header = sub->get_option("--header");
    sub->add_flag("--json", args->json, "{\"query\": SQL, \"events\": COUNT} instead of two lines")
        ->excludes(header);
    sub->footer(exit_code_help({"3   the filter made no subset (its reason on stderr)"}));
    return CliCommand{sub, [args] { return run_filter(*args); }};
}};

}  // namespace
}  // namespace tessaline::cli
