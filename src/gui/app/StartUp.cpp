#include "gui/app/StartUp.h"

#include <malloc.h>

#include "gui/prompts/UserPrompts.h"

namespace tessaline {

void keep_large_buffers_for_reuse() {
    // Blocks below 256 MB come from the heap, and up to 512 MB of free heap stays mapped.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

void report_logging_failure(UserPrompts& prompts, const LogSetupResult& logging) {
    if (logging.failure == LogSetupFailure::PermissionDenied) {
        prompts.error("Run as Administrator", "Tessaline must be run as administrator");
        return;
    }
    // Any other reason is shown as it is rather than hidden behind the administrator text.
    prompts.error("Log File", "Tessaline could not create its log file: " + logging.setup.error());
}

}  // namespace tessaline
