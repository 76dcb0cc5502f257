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
    app.add_flag("-q,--quiet", cli_output().quiet,
                 "no notes or progress on stderr (errors and results only)");
    std::string log_level = "error";
    app.add_option("--log-level", log_level, "lowest level of the core's log lines on stderr")
        ->capture_default_str()
        ->check(CLI::IsMember({"debug", "info", "warning", "error", "critical"}, CLI::ignore_case));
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
    cli_output().log_level =
        tessaline::parse_log_level(log_level).value_or(tessaline::LogLevel::Error);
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
