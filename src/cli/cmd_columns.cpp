// Subcommand "columns": columns of "Full Dataset" joined by event, as CSV or JSON.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/AnalysisInput.h"
#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/common/Csv.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBEventSubset.h"

namespace tessaline::cli {
namespace {

struct ColumnsArgs {
    std::string dir;
    bool ends = false;
    bool json = false;
    std::vector<std::string> columns;
};

int run_columns(const ColumnsArgs& args) {
    auto loaded = load_analysis(args.dir, "datastore-cli");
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

}  // namespace
}  // namespace tessaline::cli
