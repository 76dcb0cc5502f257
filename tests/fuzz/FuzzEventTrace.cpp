// A per-event trace file (events/event_00001.csv) read for each event type: a trace with one
// value per column and sample, or a refusal.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "core/analysis/EventTrace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaline;
    static const auto folder = [] {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("tessaline_fuzz_events_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return dir;
    }();
    {
        std::ofstream out(event_file_path(folder, 1, 5), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (std::int64_t type : {0, 1, 2}) {
        const auto trace = read_event_trace(folder, 1, type);
        if (!trace) continue;
        const std::size_t n = trace->size();
        if (n == 0 || trace->current.size() != n || trace->cusum.size() != n) __builtin_trap();
        if (trace->has_stepfit() && trace->stepfit.size() != n) __builtin_trap();
        if (type == 1 && !trace->has_stepfit()) __builtin_trap();
    }
    return 0;
}
