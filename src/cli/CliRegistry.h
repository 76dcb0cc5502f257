#pragma once
// Subcommands register themselves from their own source file in src/cli/ (cmd_*.cpp):
//
//   static tessaline::cli::CliRegistrar reg{[](CLI::App& app) {
//       auto* sub = app.add_subcommand("query", "Run SQL on an analysis");
//       auto args = std::make_shared<QueryArgs>();
//       sub->add_option("ANALYSIS_DIR", args->dir)->required();
//       return tessaline::cli::CliCommand{sub, [args] { return run_query(*args); }};
//   }};
//
// The run function returns the process exit code: 0 ok, 2 bad input, 1 internal error (and
// whatever else a command's own contract names). Uncaught exceptions become exit code 1.
#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

namespace tessaline::cli {

struct CliCommand {
    CLI::App* subcommand = nullptr;
    std::function<int()> run;
};

using CliSetup = std::function<CliCommand(CLI::App&)>;

std::vector<CliSetup>& cli_registry();

struct CliRegistrar {
    explicit CliRegistrar(CliSetup setup) { cli_registry().push_back(std::move(setup)); }
};

}  // namespace tessaline::cli
