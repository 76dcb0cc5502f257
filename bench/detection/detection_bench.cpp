// End-to-end detection throughput on a simulated Chimera recording (16-bit, 4.17 MHz, 60 s,
// 500 MB, 100 events/s): manual and automatic baseline, with and without an order-8 data filter.
// Usage: bench_detection [seconds=60] [work_dir=/tmp/tessaline_detection_bench] [case]
// (case: run only the cases whose name holds this text, e.g. "manual baseline, no")
// Prints CPU and wall time, samples/s and raw MB/s per case, then CPU and wall time and
// samples/s of each stage (read, filter, detect, fit, write; CPU summed over threads; with the
// data filter the filter stage's wall time includes the reads of its tiles).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/detection/RecordingSimulator.h"
#include "cusum/DetectionPipeline.h"
#include "cusum/ZeroPhaseBessel.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const fs::path work =
        argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tessaline_detection_bench";
    const double fs_hz = 4166666.0;

    tessaline::SimulationParams p;
    p.format = tessaline::SimulatedFormat::Chimera;
    p.seconds = seconds;
    p.rate_hz = fs_hz;
    p.events_per_s = 100.0;
    p.baseline_pA = 300.0;
    p.noise_pA = 15.0;
    p.depth_min_pA = 120.0;
    p.depth_max_pA = 200.0;
    p.dwell_min_us = 20.0;
    p.dwell_max_us = 500.0;
    p.shaping_cutoff_hz = 1e6;
    p.files = 1;
    p.seed = 3;
    const auto raw_dir = work / "raw";
    const auto sim_start = std::chrono::steady_clock::now();
    const std::clock_t sim_cpu_start = std::clock();
    const std::int64_t n = std::llround(seconds * fs_hz);
    // A recording of the same length from an earlier run is reused (delete samples.txt in
    // the work folder to time the simulator again).
    long long previous = 0;
    std::ifstream(work / "samples.txt") >> previous;
    const bool reuse = previous == n && fs::exists(raw_dir / "truth.csv");
    std::vector<fs::path> files;
    if (reuse) {
        for (const auto& e : fs::directory_iterator(raw_dir)) {
            if (e.path().extension() == ".log") files.push_back(e.path());
        }
    } else {
        fs::remove_all(work);
        const auto sim = tessaline::simulate_recording(p, raw_dir);
        if (!sim) {
            std::fprintf(stderr, "simulation failed: %s\n", sim.error().c_str());
            return 1;
        }
        files = sim->files;
        std::ofstream(work / "samples.txt") << sim->samples;
        const double sim_cpu = static_cast<double>(std::clock() - sim_cpu_start) / CLOCKS_PER_SEC;
        const double sim_wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sim_start).count();
        std::printf(
            "simulated %.0f s at %.0f Hz: wall %.2f s, cpu %.2f s, %.1f M samples/s (wall), %.1f "
            "M samples/s (cpu)\n",
            seconds, fs_hz, sim_wall, sim_cpu, n / sim_wall / 1e6, n / sim_cpu / 1e6);
    }
    fs::create_directories(work / "configs");
    {
        std::ofstream input(work / "configs" / "input.txt");
        for (const auto& f : files) input << f.string() << "\n";
    }

    struct Case {
        const char* name;
        bool manual, filter;
    } cases[] = {{"manual baseline, no filter", true, false},
                 {"automatic baseline, no filter", false, false},
                 {"manual baseline, order-8 filter", true, true},
                 {"automatic baseline, order-8 filter", false, true}};
    // The manual baseline's sigma is the noise the detector sees: with the data filter on, the
    // white noise of the simulation times the zero-phase filter's noise gain.
    const double filtered_sigma =
        p.noise_pA * tessaline::cusum::BesselFilter(8, 500000.0, fs_hz).white_noise_gain();
    fs::current_path(work);
    const std::string only = argc > 3 ? argv[3] : "";
    for (const auto& c : cases) {
        if (std::string_view(c.name).find(only) == std::string_view::npos) continue;
        std::ofstream cfg("configs/config.txt");
        cfg << "[IO Settings]\noutput_folder=" << (work / "out").string()
            << "\ndatatype=0\nsamplingfreq=" << fs_hz << "\nreadlength=" << fs_hz << "\n"
            << "[Event Segmentation "
               "Settings]\nthreshold=6\nhysteresis=7\nbaseline_min=0\nbaseline_max=600\n"
            << "manual_baseline_override=" << (c.manual ? 1 : 0)
            << "\nmanual_baseline=300\nmanual_baseline_std="
            << (c.filter ? filtered_sigma : p.noise_pA) << "\n"
            << "use_data_filter=" << (c.filter ? 1 : 0) << "\ndata_cutoff=500000\ndata_poles=8\n"
            << "[Event Fitting Settings]\ncusum_delta=4\ncusum_elasticity=4\ncusum_minstep=3\n"
            << "subevent_minpoints=20\npadding_wait=200\nstepfit_samples=100\nevent_minpoints=8\n"
            << "event_maxpoints=4166666\n";
        cfg.close();
        // A fresh folder, as for a new analysis: overwriting last case's files would time the
        // file system freeing them.
        fs::remove_all(work / "out");
        // And the file system settled: the last case's files still being written back, or the
        // freeing of the removed ones, would otherwise take this case's cores.
        ::sync();
        // CPU time beside wall time: on a shared machine the wall clock mostly measures others.
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();
        tessaline::cusum::RunSummary summary;
        const int code = tessaline::cusum::run_library_call(summary);
        const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf(
            "%-36s code %d  %d threads  wall %6.2f s  cpu %6.2f s (wall/cpu %.2f)  %7.1f M "
            "samples/s (cpu)  %7.1f MB/s (cpu)\n",
            c.name, code, summary.threads, t, cpu, t / cpu, n / cpu / 1e6, 2.0 * n / cpu / 1e6);
        for (int s = 0; s < tessaline::cusum::STAGE_COUNT; ++s) {
            const double stage_cpu = summary.stages.cpu_s[static_cast<std::size_t>(s)];
            std::printf("    %-8s cpu %6.3f s  wall %6.3f s  %9.1f M samples/s (cpu)\n",
                        tessaline::cusum::STAGE_NAMES[s], stage_cpu,
                        summary.stages.wall_s[static_cast<std::size_t>(s)],
                        stage_cpu > 0.0 ? n / stage_cpu / 1e6 : 0.0);
        }
    }
    return 0;
}
