#include "gui/app/StartUp.h"

#include "gui/prompts/UserPrompts.h"

namespace tessaline {

void report_logging_failure(UserPrompts& prompts, const LogSetupResult& logging) {
    if (logging.failure == LogSetupFailure::PermissionDenied) {
        prompts.error("Run as Administrator", "Tessaline must be run as administrator");
        return;
    }
    // Any other reason is shown as it is rather than hidden behind the administrator text.
    prompts.error("Log File", "Tessaline could not create its log file: " + logging.message);
}

}  // namespace tessaline
