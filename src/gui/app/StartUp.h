#pragma once
// Start-up steps shared by main() and its tests.
#include "core/common/Logging.h"

namespace tessaline {

class UserPrompts;

// The error box for a log file that could not be made; start-up ends after it.
void report_logging_failure(UserPrompts& prompts, const LogSetupResult& logging);

}  // namespace tessaline
