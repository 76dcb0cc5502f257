#pragma once
// Pieces every data-store subcommand needs.
#include <string>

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

// Standard output carries the results, so core log lines go to stderr, errors only.
LoggerPtr stderr_error_logger(const std::string& name);

}  // namespace tessaline::cli
