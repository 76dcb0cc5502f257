// Subcommands over the event data store: query, columns, export. They load an analysis folder
// the way the app does ("events.csv" -> "eventsdb" with "Full Dataset").
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/common/Csv.h"
#include "core/common/OutputFolder.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBEventSubset.h"

namespace tessaline::cli {
namespace {

// Turns three command lines into calls on an analysis folder's event store and prints or writes
// the result. Each run function loads the folder first through one shared helper, which sends
// errors and warnings to stderr, then works on the dataset or on a subset of it. Query and columns
// print CSV to stdout, while export writes files and prints their messages. Refused input ends in
// exit code 2. The registrars at the end tie each argument struct to its run function, which is
// called after the command line has been parsed.
constexpr int EXIT_OK = 0;
constexpr int EXIT_BAD_INPUT = 2;

// Keeps the manager together with the dataset loaded into it. Members are destroyed in reverse
// order, so this handle on the dataset goes before the manager. The manager sits on the heap, so
// its address stays the same when the struct is moved out of load.
struct Loaded {
    std::unique_ptr<DBDataManager> manager;
    std::shared_ptr<DBEventDataset> dataset;
};

std::optional<Loaded> load(const std::string& dir) {
    const auto folder = complete_analysis_folder(dir);
    if (!folder) return std::nullopt;
    Loaded loaded;
    loaded.manager = std::make_unique<DBDataManager>(stderr_error_logger("datastore-cli"));
    auto result = load_analysis_dataset(*folder, *loaded.manager);
    if (!result) {
        std::cerr << dir << ": " << user_message(result.error()) << '\n';
        return std::nullopt;
    }
    loaded.dataset = result.take();
    print_load_warnings(loaded.dataset->load_warnings());
    return loaded;
}

struct QueryArgs {
    std::string dir;
    std::string sql;
    bool json = false;
};

int run_query(const QueryArgs& args) {
    auto loaded = load(args.dir);
    if (!loaded) return EXIT_BAD_INPUT;
    try {
        const Table result = loaded->dataset->query_db_via_sql(argument_or_stdin(args.sql));
        std::cout << (args.json ? table_json(result) : write_csv_text(result));
    } catch (const DBValueError& e) {
        std::cerr << user_message(e.what()) << '\n';
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK;
}

struct ColumnsArgs {
    std::string dir;
    bool ends = false;
    bool json = false;
    std::vector<std::string> columns;
};

int run_columns(const ColumnsArgs& args) {
    auto loaded = load(args.dir);
    if (!loaded) return EXIT_BAD_INPUT;
    auto full = loaded->dataset->get_subset(FULL_DATASET_NAME);
    // The store leaves unknown columns out; a script should hear about a typo.
    std::vector<std::string> known = full->get_singleentry_column_list();
    for (const auto& column : full->get_multientry_column_list()) known.push_back(column);
    std::size_t unknown = 0;
    for (const auto& column : args.columns) {
        if (std::find(known.begin(), known.end(), column) == known.end()) {
            std::cerr << "no such column: " << column << '\n';
            ++unknown;
        }
    }
    if (unknown == args.columns.size()) return EXIT_BAD_INPUT;
    try {
        const ColumnFetch fetched =
            full->parse_db_columns_by_event_id(args.columns, args.ends, true);
        std::cout << (args.json ? table_json(fetched.table) : write_csv_text(fetched.table));
    } catch (const DBValueError& e) {
        std::cerr << user_message(e.what()) << '\n';
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK;
}

struct ExportArgs {
    std::string dir;
    std::string out_dir;
    std::string sql;
    std::string name;
};

int run_export(const ExportArgs& args) {
    if (args.sql.empty() != args.name.empty()) {
        std::cerr << "--sql and --name go together\n";
        return EXIT_BAD_INPUT;
    }
    const std::filesystem::path out_dir = resolve_path(args.out_dir);
    std::error_code ec;
    if (std::filesystem::exists(out_dir, ec) && !std::filesystem::is_directory(out_dir, ec)) {
        std::cerr << args.out_dir << ": not a folder\n";
        return EXIT_BAD_INPUT;
    }
    auto loaded = load(args.dir);
    if (!loaded) return EXIT_BAD_INPUT;
    std::shared_ptr<DBEventSubset> subset = loaded->dataset->get_subset(FULL_DATASET_NAME);
    if (!args.sql.empty()) {
        auto made = subset->make_subset_via_sql(args.name, args.sql);
        if (!made) {
            std::cerr << "Could not make the subset " << args.name << " from: " << args.sql << ": "
                      << made.error() << '\n';
            return EXIT_BAD_INPUT;
        }
        subset = made.take();
    }
    // All files or none: a name refused half-way would leave the files written before it.
    if (Status names = subset->check_export_names(out_dir); !names) {
        std::cerr << "Did not save " << subset->get_name() << ": " << names.message() << '\n';
        return EXIT_BAD_INPUT;
    }
    // A missing output folder is made, as detect makes its own; nothing is made before the
    // analysis has loaded, the subset exists and its file names are accepted.
    std::filesystem::create_directories(out_dir, ec);
    if (ec || !std::filesystem::is_directory(out_dir)) {
        std::cerr << args.out_dir << ": cannot create the folder"
                  << (ec ? ": " + ec.message() : std::string()) << '\n';
        return EXIT_BAD_INPUT;
    }
    // Written aside under the folder's lock and moved in only when every file is complete.
    auto staged = StagedFiles::begin(out_dir);
    if (!staged) {
        std::cerr << "Did not save " << subset->get_name() << ": " << staged.error() << '\n';
        return EXIT_BAD_INPUT;
    }
    bool success = true;
    const StatusList results[] = {subset->save_csv(staged->staging()),
                                  subset->save_sqlite(staged->staging()),
                                  subset->save_metadata(staged->staging(), std::nullopt)};
    for (const StatusList& result : results) {
        success = success && result.ok();
        for (const std::string& message : result.messages)
            std::cerr << staged->shown(message) << '\n';
    }
    if (success) {
        if (Status moved = staged->commit(); !moved) {
            std::cerr << "Did not save " << subset->get_name() << ": " << moved.message() << '\n';
            return EXIT_BAD_INPUT;
        }
        std::cout << "Saved " << subset->get_name() << " (" << subset->length() << " events) to "
                  << out_dir.string() << '\n';
    } else {
        std::cerr << "Nothing was saved to " << out_dir.string() << '\n';
    }
    return success ? EXIT_OK : EXIT_BAD_INPUT;
}

CliRegistrar query_registrar{[](CLI::App& app) {
    auto* sub = app.add_subcommand("query", "Run SQL on an analysis and print the result as CSV");
    auto args = std::make_shared<QueryArgs>();
    sub->add_option("ANALYSIS_DIR", args->dir, "analysis folder holding events.csv")->required();
    sub->add_option("SQL", args->sql,
                    "one SQL statement on the analysis's tables events, sublevels and crossings "
                    "(the dataset \"eventsdb\"), e.g. \"SELECT COUNT(*) FROM events\"; - reads it "
                    "from standard input")
        ->required();
    sub->add_flag("--json", args->json, "the rows as a JSON array of objects instead of CSV");
    return CliCommand{sub, [args] { return run_query(*args); }};
}};

CliRegistrar columns_registrar{[](CLI::App& app) {
    auto* sub =
        app.add_subcommand("columns", "Print columns of \"Full Dataset\" joined by event, as CSV");
    auto args = std::make_shared<ColumnsArgs>();
    sub->add_option("ANALYSIS_DIR", args->dir, "analysis folder holding events.csv")->required();
    sub->add_flag("--ends", args->ends, "keep the first and last level of every event");
    sub->add_option("COLUMN", args->columns, "column names")->required();
    sub->add_flag("--json", args->json, "the rows as a JSON array of objects instead of CSV");
    return CliCommand{sub, [args] { return run_columns(*args); }};
}};

CliRegistrar export_registrar{[](CLI::App& app) {
    auto* sub = app.add_subcommand(
        "export", "Write \"Full Dataset\" (or a subset made by SQL) as CSV, SQLite and metadata");
    auto args = std::make_shared<ExportArgs>();
    sub->add_option("ANALYSIS_DIR", args->dir, "analysis folder holding events.csv")->required();
    sub->add_option("OUT_DIR", args->out_dir, "existing folder to write into")->required();
    sub->add_option("--sql", args->sql, "query selecting the subset's events (needs --name)");
    sub->add_option("--name", args->name, "name of the subset (needs --sql)");
    return CliCommand{sub, [args] { return run_export(*args); }};
}};

}  // namespace
}  // namespace tessaline::cli
