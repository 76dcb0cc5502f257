// Timed driver for the data store on a generated analysis of 100,000 events with 10 levels
// each (1,000,000 sublevel rows). Targets: dataset build from events.csv <= 1.5 s,
// parse_db_columns_by_event_id of one single-entry and one multi-entry column <= 0.5 s,
// a subset by SQL selecting half the events <= 1 s. Run by hand:
//   build/bench/datastore_bench [events] [levels]
// Read + build, CPU s on the 2-core build machine (best / median of 8 runs): 1.76 / 2.11 with
// a string per text cell and a fault per fresh page, 0.99 / 1.25 with text cells as views of
// the file, huge pages and one pass over the file. With the program's heap settings
// (keep_large_buffers_for_reuse) 1.35 / 1.36 and 0.77 / 0.81.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/common/Csv.h"
#include "core/common/NumberFormat.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBEventSubset.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the process, so a busy shared machine does not distort the figures; the
// targets are about this time.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Stopwatch {
    Clock::time_point wall = Clock::now();
    double cpu = cpu_seconds();
};

double seconds_since(const Stopwatch& start) {
    const double wall = std::chrono::duration<double>(Clock::now() - start.wall).count();
    const double cpu = cpu_seconds() - start.cpu;
    std::printf("[wall %.3f s] ", wall);
    return cpu;
}

// events.csv with every column the detection library writes, values from a fixed seed.
void write_events_csv(const std::filesystem::path& path, int events, int levels) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> current(50.0, 100.0);
    std::uniform_real_distribution<double> duration(5.0, 500.0);
    std::ofstream out(path);
    out << "id,adj_id,type,start_time_s,duration_us,threshold,event_delay_s,baseline_before_pA,"
           "baseline_after_pA,effective_baseline_pA,area_pC,average_blockage_pA,"
           "relative_average_blockage,max_blockage_pA,relative_max_blockage,"
           "max_blockage_duration_us,min_blockage_pA,relative_min_blockage,"
           "min_blockage_duration_us,n_levels,level_current_pA,level_duration_us,blockages_pA,"
           "stdev_pA,residual_pA,max_deviation_pA,first_level,last_level,count,event_shape,"
           "trimmed_shape,trimmed_n_levels,rc_const1_us,rc_const2_us,intra_crossings,"
           "intra_crossing_times_us\n";
    using tessaline::format_double;
    auto list = [&](auto&& draw) {
        std::string text;
        for (int l = 0; l < levels; ++l) {
            if (l > 0) text += ';';
            text += format_double(draw());
        }
        return text;
    };
    for (int id = 0; id < events; ++id) {
        const double d = duration(rng);
        out << id << ',' << id << ",0," << format_double(id * 0.01) << ',' << format_double(d)
            << ",5.0,0.01,100.0,100.0,100.0," << format_double(d * 3e-5) << ','
            << format_double(current(rng)) << ",0.3,40.0,0.4,20.0,10.0,0.1,30.0," << levels << ','
            << list([&] { return current(rng); }) << ',' << list([&] { return duration(rng); })
            << ',' << list([&] { return 100.0 - current(rng); }) << ',' << list([&] { return 1.5; })
            << ",1.2,43.0,40.0,10.0,1,21,21," << levels << ",0.0,0.0,2," << format_double(d * 0.25)
            << ';' << format_double(d * 0.5) << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tessaline;
    const int events = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int levels = argc > 2 ? std::atoi(argv[2]) : 10;
    set_schema_config_dir(TESSALINE_SCHEMA_DIR);

    const auto dir = std::filesystem::temp_directory_path() /
                     ("tessaline_datastore_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "out");
    write_events_csv(dir / "events.csv", events, levels);
    std::printf("%d events x %d levels\n", events, levels);

    Stopwatch start;
    auto table = read_csv_file(dir / "events.csv");
    const double read_s = seconds_since(start);
    if (!table) {
        std::fprintf(stderr, "%s\n", table.error().c_str());
        return 1;
    }
    std::printf("read events.csv:        %.3f s\n", read_s);

    DBDataManager manager;
    start = Stopwatch{};
    auto dataset = make_events_dataset(manager, "eventsdb", table.take());
    const double build_s = seconds_since(start);
    if (!dataset) {
        std::fprintf(stderr, "%s\n", dataset.error().c_str());
        return 1;
    }
    std::printf("build dataset:          %.3f s (with the read: %.3f s, target 1.5 s)\n", build_s,
                read_s + build_s);

    start = Stopwatch{};
    auto made = dataset.value()->make_subset_via_sql("Full Dataset", "SELECT * FROM events");
    std::printf("subset of all events:   %.3f s\n", seconds_since(start));
    if (!made) {
        std::fprintf(stderr, "subset failed: %s\n", made.error().c_str());
        return 1;
    }
    auto full = made.take();

    start = Stopwatch{};
    const auto columns = full->parse_db_columns_by_event_id({"duration_us", "level_current_pA"});
    std::printf("parse 2 columns:        %.3f s (%zu rows, target 0.5 s)\n", seconds_since(start),
                columns.columns[0] ? columns.columns[0]->size() : 0);

    start = Stopwatch{};
    auto half = full->make_subset_via_sql("Half", "SELECT * FROM events WHERE id % 2 = 0");
    std::printf("subset of half:         %.3f s (%lld events, target 1 s)\n", seconds_since(start),
                static_cast<long long>(half ? half.value()->length() : 0));

    start = Stopwatch{};
    const auto saved = full->save_csv(dir / "out");
    std::printf("save_csv:               %.3f s (%s)\n", seconds_since(start),
                saved.ok() ? "ok" : "failed");

    std::filesystem::remove_all(dir);
    return 0;
}
