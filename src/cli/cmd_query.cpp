// Subcommand "query": one SQL statement on an analysis, the result as CSV or JSON.
#include <iostream>
#include <memory>
#include <string>

#include "cli/AnalysisInput.h"
#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/common/Csv.h"

namespace tessaline::cli {
namespace {

struct QueryArgs {
    std::string dir;
    std::string sql;
    bool json = false;
};

int run_query(const QueryArgs& args) {
    auto loaded = load_analysis(args.dir, "datastore-cli");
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

}  // namespace
}  // namespace tessaline::cli
