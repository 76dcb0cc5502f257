// tessaline-cli: the headless front over the core, for batch work and scripting.
#include <cstdio>
#include <exception>
#include <iostream>

#include "cli/CliRegistry.h"
#include "core/common/Version.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline::cli {

std::vector<CliSetup>& cli_registry() {
    static std::vector<CliSetup> registry;
    return registry;
}

}  // namespace tessaline::cli

int main(int argc, char** argv) {
    using namespace tessaline::cli;
    CLI::App app{"Tessaline command line: analyses of nanopore translocation recordings",
                 "tessaline-cli"};
    app.set_version_flag("--version", tessaline::PROGRAM_VERSION);
    app.require_subcommand(0, 1);
    // A query that runs away (a recursive phrase in a filter file, say) is stopped with a
    // message instead of holding a batch job forever.
    double query_time_limit_s = 600.0;
    app.add_option("--query-time-limit", query_time_limit_s,
                   "seconds one SQL statement on an analysis may run (0: no limit)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);

    std::vector<CliCommand> commands;
    for (const auto& setup : cli_registry()) commands.push_back(setup(app));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        // Usage errors are bad input.
        return code == 0 ? 0 : 2;
    }

    tessaline::SqliteConnection::set_time_limit(query_time_limit_s, "--query-time-limit");
    try {
        for (auto& command : commands) {
            if (command.subcommand != nullptr && command.subcommand->parsed()) {
                const int code = command.run();
                std::cout.flush();
                return code;
            }
        }
        std::cout << app.help();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "internal error: " << e.what() << '\n';
        return 1;
    } catch (...) {
        std::cerr << "internal error\n";
        return 1;
    }
}
