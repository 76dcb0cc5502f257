// Detection throughput against the speed of reading the same file, in one process: a plain read
// of the recording that sums its samples, then detection with a file per event, with the packed
// trace store, and with an order-8 event filter, each several times. Prints the median CPU (user
// + sys of the whole process during the case) and wall time, samples per CPU-second, the share
// of reading speed detection reaches (read CPU / detection CPU) and wall/CPU.
//
// Usage: bench_throughput [runs=5] [work=/tmp/tessaline_throughput] [threads=0]
//                         [reference_s=86] [events_per_s=92] [only=CASE]
// The recording is a simulated 60 s, 4,166,666 Hz int16 file (500 MB, about 90 events/s) made
// once in work/ (give a sparse one, events_per_s=1, a work folder of its own). reference_s: CPU
// seconds another detector takes for the same 250 M samples; its ratio to ours is printed. Pin
// with taskset and state the machine's load (printed) with any figure; on a shared machine other
// processes run on the pinned cores too, which only real-time priority (chrt -f 1) keeps off them
// for a wall/CPU figure. only: run just the case of that name (`packed`, for a profile).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/detection/RecordingSimulator.h"
#include "cusum/DetectionPipeline.h"
#include "cusum/LibraryConfig.h"
#include "cusum/RawFileSource.h"

namespace fs = std::filesystem;
using namespace tessaline;

namespace {

constexpr double FS_HZ = 4166666.0;

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) { return t.tv_sec + 1e-6 * t.tv_usec; };
    return s(u.ru_utime) + s(u.ru_stime);
}

struct Timing {
    double cpu = 0.0, wall = 0.0;
};

template <class F>
Timing timed(F&& f) {
    const double c0 = process_cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    f();
    return {process_cpu_seconds() - c0,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count()};
}

// The machine's load average over the last minute, for the figures' context (-1: unknown).
double load_average() {
    std::ifstream in("/proc/loadavg");
    double load = -1.0;
    in >> load;
    return load;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The plain read: 8 MiB blocks by pread, every int16 sample summed.
std::int64_t read_and_sum(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::vector<std::int16_t> block(std::size_t{4} << 20);
    std::int64_t sum = 0;
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, block.data(), block.size() * 2, at);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got / 2; ++i) sum += block[static_cast<std::size_t>(i)];
        at += got;
    }
    ::close(fd);
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
    const fs::path work =
        argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tessaline_throughput";
    const int threads = argc > 3 ? std::atoi(argv[3]) : 0;
    const double reference_s = argc > 4 ? std::atof(argv[4]) : 86.0;
    const double events_per_s = argc > 5 ? std::atof(argv[5]) : 92.0;
    const std::string only = argc > 6 ? argv[6] : "";

    const fs::path raw = work / "raw";
    std::vector<fs::path> files;
    for (int attempt = 0; attempt < 2 && files.empty(); ++attempt) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(raw, ec))
            if (e.path().extension() == ".bin") files.push_back(e.path());
        if (!files.empty() || attempt > 0) break;
        SimulationParams p;
        p.format = SimulatedFormat::Int16;
        p.seconds = 60.0;
        p.rate_hz = FS_HZ;
        p.events_per_s = events_per_s;
        p.baseline_pA = 300.0;
        p.noise_pA = 15.0;
        p.depth_min_pA = 120.0;
        p.depth_max_pA = 200.0;
        p.dwell_min_us = 20.0;
        p.dwell_max_us = 500.0;
        p.shaping_cutoff_hz = 1e6;
        p.seed = 3;
        const auto sim = simulate_recording(p, raw);
        if (!sim) {
            std::fprintf(stderr, "simulation failed: %s\n", sim.error().c_str());
            return 1;
        }
    }
    if (files.size() != 1) {
        std::fprintf(stderr, "expected one .bin file in %s\n", raw.c_str());
        return 1;
    }
    const cusum::BinaryLayout layout = cusum::read_decoder_layout(raw / "binary_decoder.ini");
    const auto n = static_cast<double>(fs::file_size(files.front()) / 2);

    struct Case {
        const char* name;
        bool packed, event_filter;
    };
    const Case cases[] = {{"files", false, false},
                          {"packed", true, false},
                          {"files, order-8 event filter", false, true},
                          {"packed, order-8 event filter", true, true}};
    std::vector<double> read_cpu, read_wall;
    std::vector<std::vector<double>> cpu(std::size(cases)), wall(std::size(cases));
    std::int64_t checksum = 0;
    int used_threads = 0;
    const double load_before = load_average();
    // Interleaved, so a drift of the machine's speed touches every case alike.
    for (int r = 0; r < runs; ++r) {
        const Timing t = timed([&] { checksum += read_and_sum(files.front()); });
        read_cpu.push_back(t.cpu);
        read_wall.push_back(t.wall);
        for (std::size_t c = 0; c < std::size(cases); ++c) {
            if (!only.empty() && only != cases[c].name) continue;
            const fs::path out = work / ("out" + std::to_string(c));
            const std::string text =
                "output_folder=" + out.string() + "\ndatatype=1\nsamplingfreq=4166666\n" +
                "readlength=4166666\nthreshold=6\nhysteresis=7\nbaseline_min=-1000\n" +
                "baseline_max=1000\ncusum_delta=4\ncusum_elasticity=4\ncusum_minstep=3\n" +
                "subevent_minpoints=20\npadding_wait=200\nstepfit_samples=100\n" +
                "event_minpoints=8\nevent_maxpoints=4166666\n" +
                "use_event_filter=" + (cases[c].event_filter ? "1" : "0") +
                "\nevent_cutoff=500000\nevent_poles=8\ntrace_store=" +
                (cases[c].packed ? "1" : "0") + "\n";
            const cusum::LibraryConfig config = cusum::parse_library_config(text);
            const Timing d = timed([&] {
                cusum::RawFileSource source(files, {layout});
                std::string log;
                used_threads = cusum::run_detection(config, source, 2, log, threads).threads;
            });
            cpu[c].push_back(d.cpu);
            wall[c].push_back(d.wall);
        }
    }
    const double rc = median(read_cpu);
    std::printf("%d runs, %d threads, %.0f M samples (checksum %lld), load average %.1f -> %.1f\n",
                runs, used_threads, n / 1e6, static_cast<long long>(checksum), load_before,
                load_average());
    std::printf("%-30s %8s %8s %10s %10s %9s %9s\n", "case", "cpu s", "wall s", "M/cpu-s",
                "read/det", "wall/cpu", "ref/ours");
    std::printf("%-30s %8.3f %8.3f %10.1f %10s %9.2f %9s\n", "plain read + sum", rc,
                median(read_wall), n / rc / 1e6, "1", median(read_wall) / rc, "-");
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        if (cpu[c].empty()) continue;
        const double mc = median(cpu[c]), mw = median(wall[c]);
        std::printf("%-30s %8.3f %8.3f %10.1f %9.1f%% %9.2f %8.0fx\n", cases[c].name, mc, mw,
                    n / mc / 1e6, 100.0 * rc / mc, mw / mc, reference_s * (n / 250e6) / mc);
    }
    return 0;
}
