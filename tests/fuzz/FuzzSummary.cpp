// summary.txt of an analysis folder, read by both of its readers: entries in file order and
// the settings the window takes from it, or the first value that is not a number.
#include <sstream>

#include "FuzzSupport.h"
#include "core/analysis/AnalysisFolder.h"
#include "core/analysis/SummaryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaline;
    const auto path = fuzz::write_scratch_file(data, size, "-summary.txt");
    const auto entries = read_summary_entries(path);
    if (!entries) __builtin_trap();  // a readable file always gives its entries
    for (const SummaryEntry& entry : *entries) {
        if (entry.key.find('\n') != std::string::npos) __builtin_trap();
        (void)summary_number(*entries, entry.key);
    }
    std::istringstream in{std::string(fuzz::as_text(data, size))};
    (void)read_summary(read_summary_entries(in, BareLines::Keep));
    return 0;
}
