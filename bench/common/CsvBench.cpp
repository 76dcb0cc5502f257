// CSV read/write throughput on an events-like table: 40 columns of ints, doubles and
// ";"-joined level lists. Usage: bench_csv [megabytes, default 100]. Target: read >= 100 MB/s.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>

#include "core/common/Csv.h"
#include "core/common/NumberFormat.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generates the table as text in memory from a fixed seed, saves it in a temporary folder of its
// own, and times the library parsing that file and then writing it back. The input must be
// complete on disk before the first read, and the table left by the last read is what gets
// written. Megabytes are 1,000,000 bytes throughout, in the requested size and in the rates.
constexpr int INT_COLUMNS = 10;
constexpr int DOUBLE_COLUMNS = 26;
constexpr int LIST_COLUMNS = 4;

// The id column counts as one of the INT_COLUMNS, so the count loop starts at 1: 1 + 9 + 26 + 4 =
// 40 names. The row loop in make_csv must keep the same order and counts.
std::string header() {
    std::string h = "id";
    for (int i = 1; i < INT_COLUMNS; ++i) h += ",count_" + std::to_string(i);
    for (int i = 0; i < DOUBLE_COLUMNS; ++i) h += ",value_" + std::to_string(i) + "_pA";
    for (int i = 0; i < LIST_COLUMNS; ++i) h += ",level_list_" + std::to_string(i);
    return h + "\n";
}

// Adds whole rows until the target is reached, so the text overshoots by less than one row and
// never ends mid-row. A target of 0 gives the header alone. The extra 4096 bytes reserved leave
// room for the row that crosses the target.
std::string make_csv(std::size_t target_bytes) {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int> small(0, 100000);
    std::normal_distribution<double> current(-250.0, 40.0);
    std::uniform_int_distribution<int> levels(1, 6);
    std::string text = header();
    text.reserve(target_bytes + 4096);
    for (long id = 0; text.size() < target_bytes; ++id) {
        text += std::to_string(id);
        for (int i = 1; i < INT_COLUMNS; ++i) {
            text += ',';
            text += std::to_string(small(rng));
        }
        for (int i = 0; i < DOUBLE_COLUMNS; ++i) {
            text += ',';
            text += tessaline::format_double(current(rng));
        }
        for (int i = 0; i < LIST_COLUMNS; ++i) {
            text += ',';
            // Between 1 and 6 values inclusive, so a list cell is never empty.
            const int n = levels(rng);
            for (int k = 0; k < n; ++k) {
                if (k > 0) text += ';';
                text += tessaline::format_double(current(rng));
            }
        }
        text += '\n';
    }
    return text;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const fs::path dir =
        fs::temp_directory_path() / ("tessaline_bench_csv_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path in_path = dir / "events.csv";
    const fs::path out_path = dir / "events_out.csv";

    {
        // The inner scope frees the generated text before the reads start.
        const std::string text = make_csv(megabytes * 1000 * 1000);
        std::FILE* f = std::fopen(in_path.c_str(), "wb");
        if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
            std::fprintf(stderr, "cannot write %s\n", in_path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    const double size_mb = static_cast<double>(fs::file_size(in_path)) / 1e6;

    // Best of three, as the machine may be busy with other work.
    double read_s = 1e300;
    double read_cpu_s = 1e300;
    // Holds a failure only until the first read replaces it.
    tessaline::Result<tessaline::Table> table =
        tessaline::Result<tessaline::Table>::failure("not read");
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        const std::clock_t cpu_start = std::clock();
        // The assignment is inside the timed span, so replacing the previous run's table is
        // counted too.
        table = tessaline::read_csv_file(in_path);
        read_s = std::min(read_s, seconds_since(start));
        // The two minima are kept separately and may come from different runs.
        read_cpu_s =
            std::min(read_cpu_s, static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
        if (!table) {
            std::fprintf(stderr, "read failed: %s\n", table.error().c_str());
            return 1;
        }
    }

    const auto start = Clock::now();
    const tessaline::Status written = tessaline::write_csv_file(*table, out_path);
    const double write_s = seconds_since(start);
    if (!written) {
        std::fprintf(stderr, "write failed: %s\n", written.message().c_str());
        return 1;
    }
    // The write rate uses the output's own size, which may differ from the input's.
    const double out_mb = static_cast<double>(fs::file_size(out_path)) / 1e6;

    std::printf("rows %zu, columns %zu, file %.1f MB\n", table->row_count(), table->column_count(),
                size_mb);
    std::printf(
        "read_csv_file   %.3f s  %.0f MB/s  (target >= 100 MB/s; CPU time %.3f s, %.0f MB/s)\n",
        read_s, size_mb / read_s, read_cpu_s, size_mb / read_cpu_s);
    std::printf("write_csv_file  %.3f s  %.0f MB/s\n", write_s, out_mb / write_s);
    fs::remove_all(dir);
    return 0;
}
