// A saved subset's filter history (-filter-history.txt): entries or a refusal naming the line;
// what it reads writes back to a text that reads as the same entries.
#include "FuzzSupport.h"
#include "core/datastore/SubsetHistoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaline;
    const auto path = fuzz::write_scratch_file(data, size, "-filter-history.txt");
    const auto read = read_filter_history_file(path);
    const auto parsed = parse_filter_history(std::string(fuzz::as_text(data, size)));
    if (read.ok() != parsed.ok()) __builtin_trap();
    if (!parsed) return 0;
    const auto again = parse_filter_history(filter_history_text(*parsed));
    if (!again || again->size() != parsed->size()) __builtin_trap();
    for (std::size_t i = 0; i < parsed->size(); ++i)
        if (!((*again)[i] == (*parsed)[i])) __builtin_trap();
    return 0;
}
