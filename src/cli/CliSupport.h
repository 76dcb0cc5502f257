#pragma once
// Pieces every data-store subcommand needs.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Feedback.h"
#include "core/common/Logging.h"
#include "core/common/Table.h"

namespace CLI {
class App;
}

namespace tessaline::cli {

// --threads N of a multi-threaded subcommand, 0 (the default) for the cores the process may run
// on; results never depend on it.
void add_threads_option(CLI::App* sub, unsigned& threads);

// The analysis folder a data command was given, resolved once as the system resolves it; absent,
// with "<dir>: <reason>" on stderr, when it does not hold the results of a finished run.
std::optional<std::filesystem::path> complete_analysis_folder(const std::string& dir);

// Standard output carries the results, so core log lines go to stderr, errors only.
LoggerPtr stderr_error_logger(const std::string& name);

// Standard output carries the results; everything else goes to stderr: errors always, notes and
// progress unless --quiet, core log lines from the --log-level on (default: errors only).
struct CliOutput {
    bool quiet = false;
    LogLevel log_level = LogLevel::Error;
};
CliOutput& cli_output();

// Core log lines on stderr at the --log-level, without the internal "Class > function: " part.
LoggerPtr stderr_logger(const std::string& name);
// A message for the user: a leading "Class > function: " of the core's texts left out.
std::string user_message(std::string_view text);
// A note on stderr ("note: " + text), none with --quiet.
void note(const std::string& text);
// The feedback's progress as "progress: <what>42.0 % (n of N <unit>)" on stderr, at most once a
// second and not in the first second, so a long step shows a line at least every 2 s and a
// short one none; none with --quiet.
void show_progress_on_stderr(Feedback& feedback, std::string what, std::string unit);

// The exit codes every subcommand shares, and the footer of a subcommand's help: these and its
// own codes.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_INTERNAL = 1;
inline constexpr int EXIT_BAD_INPUT = 2;
inline constexpr const char* COMMON_EXIT_CODES =
    "Exit codes:\n"
    "  0   done\n"
    "  1   internal error\n"
    "  2   bad input: arguments or files refused; nothing written";
std::string exit_code_help(std::initializer_list<const char*> own_codes = {});

// Bad input refused: "<title>: <text>" on stderr; returns EXIT_BAD_INPUT.
int refuse(std::string_view title, std::string_view text);

// Number checks whose refusal names the rule and the value given ("--seconds: must be a number
// greater than 0, not -1"), where CLI11's own print the whole double range.
CLI::Validator positive_number();
CLI::Validator non_negative_number();

// A table as a JSON array of row objects (column name -> value; empty and non-finite cells
// are null).
std::string table_json(const Table& table);
// "-" as a positional argument: the text of standard input; otherwise the argument itself.
std::string argument_or_stdin(const std::string& argument);

// The command line as typed, for the record a run keeps (arguments with blanks or quotes are
// single-quoted as a shell would take them back).
void remember_command_line(int argc, char** argv);
const std::string& command_line();

// -q/--quiet and --log-level, into cli_output() once parsed (apply_output_options).
void add_output_options(CLI::App& app, std::string& log_level);
void apply_output_options(const std::string& log_level);

// --query-time-limit: seconds one SQL statement on an analysis may run (0: no limit).
void add_query_time_limit_option(CLI::App& app, double& seconds);

// Parses the command line; absent when it parsed, else the exit code: 0 after --help or
// --version, 2 for a usage error (bad input), its message printed.
std::optional<int> parse_or_exit_code(CLI::App& app, int argc, char** argv);

// What loading an event table found worth telling (columns left empty, cells that are not
// numbers), one "warning: " line each on stderr.
void print_load_warnings(const std::vector<std::string>& warnings);

}  // namespace tessaline::cli
