#pragma once
// Start-up steps shared by main() and its tests.
#include "core/common/Logging.h"

namespace tessaline {

class UserPrompts;

// Keeps freed blocks of up to a few hundred MB in the heap for reuse. A trace redraw allocates
// window buffers of tens of MB; handed back to the kernel after each redraw, every redraw would
// fault them in again, which costs more CPU than reading and filtering the window (about 150 ms
// against 15 ms for 4,000,000 samples, bench_raw_data_tab).
void keep_large_buffers_for_reuse();

// The error box for a log file that could not be made; start-up ends after it.
void report_logging_failure(UserPrompts& prompts, const LogSetupResult& logging);

}  // namespace tessaline
