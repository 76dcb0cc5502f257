#pragma once
// Pieces every data-store subcommand needs.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Logging.h"

namespace CLI {
class App;
}

namespace tessaline::cli {

// --threads N of a multi-threaded subcommand, 0 (the default) for the cores the process may run
// on; results never depend on it.
void add_threads_option(CLI::App* sub, unsigned& threads);

// Schema files are found relative to the working directory, as in the app; from elsewhere the
// copy staged beside the executable is used.
void locate_schema_files();

// The analysis folder a data command was given, resolved once as the system resolves it; absent,
// with "<dir>: <reason>" on stderr, when it does not hold the results of a finished run.
std::optional<std::filesystem::path> complete_analysis_folder(const std::string& dir);

// Standard output carries the results, so core log lines go to stderr, errors only.
LoggerPtr stderr_error_logger(const std::string& name);

// What loading an event table found worth telling (columns left empty, cells that are not
// numbers), one "warning: " line each on stderr.
void print_load_warnings(const std::vector<std::string>& warnings);

}  // namespace tessaline::cli
