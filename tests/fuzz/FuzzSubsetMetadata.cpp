// A saved subset's metadata file (-metadata.tlm), plain and zlib-compressed: metadata or a
// refusal, the dataset's schema kept or replaced whole, never more memory than the bound allows.
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "core/common/IniDocument.h"
#include "core/datastore/DBEventDataset.h"
#include "core/datastore/DBValueError.h"

namespace {

nlohmann::ordered_json ini_json(const char* text) {
    auto doc = tessaline::IniDocument::from_string(text);
    if (!doc) __builtin_trap();
    auto json = doc->as_json();
    if (!json) __builtin_trap();
    return json.take();
}

// A small schema of the shipped form, so the fuzzer needs no files beside it.
const nlohmann::ordered_json& schema() {
    static const nlohmann::ordered_json components = {
        {"table_info", ini_json("[default]\nindex = idx\nkey = id\nkey_unique = False\n"
                                "visible = True\n[events]\ntype = base\nkey_unique = True\n"
                                "[sublevels]\n")},
        {"column_types", ini_json("[events]\nidx = INTEGER\nid = INTEGER\nduration_us = REAL\n"
                                  "[sublevels]\nidx = INTEGER\nid = INTEGER\n"
                                  "level_current_pA = REAL\n")},
        {"column_names", ini_json("[events]\nid = Event ID\n[sublevels]\n")},
        {"column_properties", ini_json("[default]\nvisible = True\nplottable = False\n")}};
    return components;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaline;
    static const auto quiet =
        std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_st>());
    const auto path = fuzz::write_scratch_file(data, size, "-metadata.tlm");
    Table events;
    events.add_column("id", ColumnType::Int64).push_int(1);
    DataSetArgs args;
    args.logger = quiet;
    args.events_db = std::move(events);
    args.db_metadata = &schema();
    DBEventDataset dataset("fuzz", std::move(args));
    for (const std::optional<std::string> compression :
         {std::optional<std::string>{}, std::optional<std::string>{"zlib"}}) {
        (void)dataset.load_metadata(path, false, compression);
        const auto assigned = dataset.load_metadata(path, true, compression);
        // Whatever schema the file gave (or the old one), the dataset still answers.
        (void)dataset.get_table_list();
        (void)dataset.get_singleentry_column_list();
        (void)dataset.get_multientry_column_list();
        if (assigned) (void)dataset.get_metadata().dump();
    }
    dataset.release_db();
    return 0;
}
