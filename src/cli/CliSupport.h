#pragma once
// Pieces every data-store subcommand needs.
#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "core/common/Logging.h"

namespace tessaline::cli {

// Standard output carries the results, so core log lines go to stderr, errors only.
LoggerPtr stderr_error_logger(const std::string& name);

// The command line as typed, for the record a run keeps (arguments with blanks or quotes are
// single-quoted as a shell would take them back).
void remember_command_line(int argc, char** argv);
const std::string& command_line();

// --query-time-limit: seconds one SQL statement on an analysis may run (0: no limit).
void add_query_time_limit_option(CLI::App& app, double& seconds);

// Parses the command line; absent when it parsed, else the exit code: 0 after --help or
// --version, 2 for a usage error (bad input), its message printed.
std::optional<int> parse_or_exit_code(CLI::App& app, int argc, char** argv);

}  // namespace tessaline::cli
