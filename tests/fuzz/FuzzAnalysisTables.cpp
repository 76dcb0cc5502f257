// rate.csv and baseline.csv of an analysis folder (the first byte says which one this input
// is), read by the report and by the event viewer's rate lookup: a report with a note for what
// it could not use, never a fault.
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "core/analysis/AnalysisReport.h"
#include "core/analysis/EventTrace.h"
#include "core/common/Csv.h"
#include "core/datastore/DBEventDataSetBase.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

const fs::path& folder() {
    static const fs::path dir = [] {
        const auto d =
            fs::temp_directory_path() / ("tessaline_fuzz_analysis_" + std::to_string(::getpid()));
        fs::create_directories(d);
        // A small complete schema beside the folder, so the report needs no installed files.
        const auto schema = d / "schema";
        fs::create_directories(schema);
        write(schema / "db_table_info.ini",
              "[default]\ntype = data\nindex = idx\nkey = id\nkey_unique = False\nvisible = True\n"
              "[events]\ntype = base\nkey_unique = True\n[sublevels]\n");
        write(schema / "db_column_types.ini",
              "[events]\nidx = INTEGER\nid = INTEGER\ntype = INTEGER\nstart_time_s = REAL\n"
              "duration_us = REAL\naverage_blockage_pA = REAL\nn_levels = INTEGER\n"
              "[sublevels]\nidx = INTEGER\nid = INTEGER\nlevel_current_pA = REAL\n");
        write(schema / "db_column_names.ini", "[events]\n[sublevels]\n");
        write(schema / "db_column_info.ini", "[default]\nvisible = True\nplottable = False\n");
        tessaline::set_schema_config_dir(schema);
        write(d / "events.csv",
              "id,type,start_time_s,duration_us,average_blockage_pA,n_levels,level_current_pA\n"
              "0,0,0.5,20.0,20.0,3,100;80;100\n1,1,1.25,70.0,21.0,3,100;70;100\n"
              "2,3,2.0,5.0,1.0,3,100;99;100\n");
        write(d / "summary.txt", "threshold=5.0\nhysteresis=6.0\nseconds_processed=3.0\n");
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaline;
    if (size == 0) return 0;
    const bool rate = (data[0] & 1) == 0;
    const std::string_view text = fuzz::as_text(data + 1, size - 1);
    const fs::path& dir = folder();
    write(dir / "rate.csv", rate ? text
                                 : "id,type,start_time_s,end_time_s,local_baseline,"
                                   "local_stdev,intra_crossing_times_us\n");
    write(dir / "baseline.csv", rate ? "time_s,baseline_pA,stdev_pA\n0,100,2\n" : text);

    static const auto quiet =
        std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_st>());
    ReportRequest request;
    request.analysis_dir = dir;
    request.logger = quiet;
    request.example_count = 0;
    (void)build_analysis_report(request);

    if (rate) {
        CsvReadOptions options;
        options.text_columns = {"intra_crossing_times_us"};
        if (const auto table = read_csv_text(std::string(text), options)) {
            for (std::int64_t id : {0, 1, 2}) (void)lookup_event_rate(*table, id);
        }
    }
    return 0;
}
