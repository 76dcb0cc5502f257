// Filter and spectrum of a raw-trace window as the Raw Data tab asks for them: 4,170,000
// samples of a 16-bit recording converted to pA, order-8 Bessel low-pass (zero phase, 1000-sample
// extensions) and the Welch spectrum (segments of 1048576). Prints samples/s; best CPU time of a
// few runs (one thread). Reference on this kind of machine: the scientific-Python filtfilt of that
// window takes 0.105 s and its welch 0.158 s; the aim is half those times on one core.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "core/numerics/Welch.h"
#include "core/numerics/ZeroPhaseFilter.h"

namespace {

constexpr std::size_t WINDOW = 4170000;
constexpr double SAMPLERATE_HZ = 4166666.0;
constexpr int RUNS = 7;

// CPU time of this thread: on a shared machine wall time also counts other processes.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

template <class F>
double best_seconds(F&& run) {
    double best = 1e300;
    for (int i = 0; i < RUNS; ++i) {
        const double t0 = cpu_seconds();
        run();
        best = std::min(best, cpu_seconds() - t0);
    }
    return best;
}

void report(const char* what, double seconds) {
    std::printf("%-44s %8.4f s  %8.1f M samples/s\n", what, seconds,
                static_cast<double>(WINDOW) / seconds / 1e6);
}

}  // namespace

int main() {
    // Raw 16-bit counts: an open-pore level with noise and a few blockades.
    std::mt19937_64 rng(42);
    std::normal_distribution<double> noise(0.0, 40.0);
    std::vector<std::uint16_t> raw(WINDOW);
    for (std::size_t i = 0; i < WINDOW; ++i) {
        const double level = (i / 50000) % 7 == 3 ? 30000.0 : 33000.0;
        raw[i] = static_cast<std::uint16_t>(std::clamp(level + noise(rng), 0.0, 65535.0));
    }
    const double scale = 0.00762939453125;  // pA per count
    std::vector<double> trace(WINDOW);
    report("convert 16-bit -> pA", best_seconds([&] {
               for (std::size_t i = 0; i < WINDOW; ++i) trace[i] = raw[i] * scale - 250.0;
           }));

    std::vector<double> block;
    double filter_s = best_seconds([&] {
        block = trace;
        const auto status = tessaline::bessel_lowpass_zero_phase(block, 100000.0, 8, SAMPLERATE_HZ);
        if (!status.ok()) std::printf("filter refused: %s\n", status.message().c_str());
    });
    // Subtract the copy so the figure is the filter's alone.
    const double copy_s = best_seconds([&] { block = trace; });
    report("order-8 Bessel zero-phase filter", filter_s - copy_s);

    double sink = 0.0;
    report("Welch PSD (segments of 1048576)", best_seconds([&] {
               const auto psd = tessaline::raw_trace_psd(trace, SAMPLERATE_HZ);
               sink += psd.ok() ? psd->density[1] : 0.0;
           }));
    std::printf("(checksum %g)\n", sink + block[WINDOW / 2]);
    return 0;
}
