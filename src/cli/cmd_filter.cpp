// Subcommand "filter": makes a subset of an analysis from a filter file, the way the filter
// workbench does, and prints the query and the subset's event count.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBEventSubset.h"
#include "core/filter/DBFilterDataManager.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/DBFilterSubsetManager.h"

namespace tessaline::cli {
namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_NO_SUBSET = 3;

struct FilterArgs {
    std::string dir;
    std::string filter_file;
    std::string resave;
    std::string save_subset_dir;
    std::string name = "new";
};

// The filter engine reports why a file did not load only in its debug lines; they are kept
// here and shown when something fails.
struct EngineLog {
    std::shared_ptr<std::ostringstream> text = std::make_shared<std::ostringstream>();
    LoggerPtr logger;
    EngineLog() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(*text);
        sink->set_pattern("%v");
        logger = std::make_shared<spdlog::logger>("filter-engine", sink);
        logger->set_level(spdlog::level::debug);
    }
    // The lines of one class ("DBFilterManager > ").
    void print_lines_of(const std::string& prefix) const {
        std::istringstream lines(text->str());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(prefix, 0) == 0) std::cerr << line << '\n';
        }
    }
};

bool save_subset(DBEventSubset& subset, const DBFilterManager& filters,
                 const std::filesystem::path& out_dir) {
    if (Status names = subset.check_export_names(out_dir); !names) {
        std::cerr << "Did not save " << subset.get_name() << ": " << names.message() << '\n';
        return false;
    }
    bool success = true;
    const ExportResult results[] = {subset.save_csv(out_dir),
                                    subset.save_metadata(out_dir, std::nullopt)};
    for (const ExportResult& result : results) {
        success = success && result.success;
        for (const std::string& message : result.messages) std::cerr << message << '\n';
    }
    const auto filter_path =
        out_dir / (std::string(EVENTS_DATASET_NAME) + "-" + subset.get_name() + "-filters.tlf");
    if (!filters.save_filter_to_file(subset.get_name(), filter_path, subset.get_filter())) {
        std::cerr << filter_path.string() << ": could not save the subset's filter\n";
        success = false;
    }
    return success;
}

int run_filter(const FilterArgs& args) {
    // The name becomes part of file names: it must not leave the chosen folder.
    if (!args.save_subset_dir.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(args.save_subset_dir, ec)) {
            std::cerr << args.save_subset_dir << ": not a folder\n";
            return EXIT_BAD_INPUT;
        }
        if (!is_safe_file_name_part(args.name)) {
            std::cerr << args.name << ": not usable as a subset name in file names\n";
            return EXIT_BAD_INPUT;
        }
    }

    locate_schema_files();
    auto registry = std::make_shared<DBDataManager>(stderr_error_logger("filter-cli"));
    auto loaded = load_analysis_dataset(args.dir, *registry);
    if (!loaded) {
        std::cerr << args.dir << ": " << loaded.error() << '\n';
        return EXIT_BAD_INPUT;
    }
    for (const std::string& warning : loaded.value()->load_warnings()) {
        std::cerr << "warning: " << warning << '\n';
    }

    EngineLog engine_log;
    auto filters = std::make_shared<DBFilterManager>(engine_log.logger);
    const auto filter_name = filters->load_filter_from_file(args.filter_file);
    if (!filter_name) {
        engine_log.print_lines_of("DBFilterManager > ");
        std::cerr << args.filter_file << ": could not load the filter file\n";
        return EXIT_BAD_INPUT;
    }
    if (!args.resave.empty() && !filters->save_filter_to_file(*filter_name, args.resave)) {
        std::cerr << args.resave << ": could not save the filter\n";
        return EXIT_BAD_INPUT;
    }

    auto data = std::make_shared<DBFilterDataManager>(FilterDataMap{registry, loaded.value()},
                                                      engine_log.logger);
    DBFilterSubsetManager subsets(data, filters, engine_log.logger);
    const std::string base_table = loaded.value()->get_base_table_name();
    const auto query = subsets._make_filter_query(base_table, *filter_name).first;
    if (query) std::cout << *query << '\n';
    const auto made = subsets.create_subset_from_set(EVENTS_DATASET_NAME, args.name, *filter_name);
    if (!made) {
        // Why the query failed (a stopped or refused statement) is in the data manager's lines.
        engine_log.print_lines_of("DBDataManager > ");
        std::cerr << "The filter made no subset"
                  << (query ? std::string() : std::string(": it has no root and no custom phrase"))
                  << '\n';
        return EXIT_NO_SUBSET;
    }
    auto subset = data->get_subset(EVENTS_DATASET_NAME, *made);
    std::cout << subset->length() << '\n';

    if (!args.save_subset_dir.empty() && !save_subset(*subset, *filters, args.save_subset_dir)) {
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
    return CliCommand{sub, [args] { return run_filter(*args); }};
}};

}  // namespace
}  // namespace tessaline::cli
