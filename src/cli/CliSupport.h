#pragma once
// Pieces every data-store subcommand needs.
#include <string>

#include "core/common/Logging.h"

namespace tessaline::cli {

// Standard output carries the results, so core log lines go to stderr, errors only.
LoggerPtr stderr_error_logger(const std::string& name);

}  // namespace tessaline::cli
