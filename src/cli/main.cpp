// tessaline-cli: the headless front over the core, for batch work and scripting.
#include <cstdio>
#include <exception>
#include <iostream>

#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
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
    double query_time_limit_s = 600.0;
    add_query_time_limit_option(app, query_time_limit_s);
    std::string log_level = "error";
    add_output_options(app, log_level);
    app.footer(std::string("Results go to stdout, notes, progress and errors to stderr.\n") +
               COMMON_EXIT_CODES +
               "\nA subcommand's --help names the codes of its own (3 and up).");

    std::vector<CliCommand> commands;
    for (const auto& setup : cli_registry()) commands.push_back(setup(app));
    // Every help names the exit codes; a subcommand with codes of its own says them itself.
    for (auto& command : commands) {
        if (command.subcommand != nullptr && command.subcommand->get_footer().empty() &&
            command.subcommand->get_help_ptr() != nullptr)
            command.subcommand->footer(COMMON_EXIT_CODES);
    }

    remember_command_line(argc, argv);
    if (auto code = parse_or_exit_code(app, argc, argv)) return *code;

    tessaline::SqliteConnection::set_time_limit(query_time_limit_s, "--query-time-limit");
    apply_output_options(log_level);
    try {
        for (auto& command : commands) {
            if (command.subcommand != nullptr && command.subcommand->parsed()) {
                const int code = command.run();
                std::cout.flush();
                return code;
            }
        }
        std::cout << app.help();
        return EXIT_OK;
    } catch (const std::exception& e) {
        std::cerr << "internal error: " << e.what() << '\n';
        return EXIT_INTERNAL;
    } catch (...) {
        std::cerr << "internal error\n";
        return EXIT_INTERNAL;
    }
}
