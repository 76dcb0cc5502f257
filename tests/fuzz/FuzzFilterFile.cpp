// The filter-file reader: a filter or a refusal; a loaded filter prints its phrase, whatever
// loops or sharing the file describes.
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "FuzzSupport.h"
#include "core/filter/DBFilter.h"
#include "core/filter/DBFilterManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaline;
    static const auto quiet =
        std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_st>());
    DBFilterManager manager(quiet);
    const auto name =
        manager.load_filter_from_text(std::string(fuzz::as_text(data, size)), "fuzz.tlf");
    if (!name) return 0;
    auto filter = manager.get_filter(*name);
    if (!filter) __builtin_trap();
    (void)filter->phrase();
    for (const auto& label : filter->get_node_list())
        (void)filter->validate_node(filter->get_node(label), label);
    return 0;
}
