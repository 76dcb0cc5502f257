// tessaline-cli: the headless front over the core, for batch work and scripting.
#include <cstdio>
#include <exception>
#include <iostream>

#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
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
    app.set_version_flag("--version", "0.1.27");
    app.require_subcommand(0, 1);
    double query_time_limit_s = 600.0;
    add_query_time_limit_option(app, query_time_limit_s);

    std::vector<CliCommand> commands;
    for (const auto& setup : cli_registry()) commands.push_back(setup(app));

    remember_command_line(argc, argv);
    if (auto code = parse_or_exit_code(app, argc, argv)) return *code;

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
