// Read + convert speed of a 4,170,000-sample window of a 16-bit recording (one core), through the
// free conversion function and through DataMap (fresh reads, no cache hits), plain and with the
// order-8 Bessel filter. Target for read + convert: >= 200 M samples/s.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/raw/DataMap.h"
#include "core/raw/RawFile.h"

using namespace tessaline;

namespace {

// At the sample rate below, this window spans about 1.0008 seconds of recording.
constexpr std::size_t WINDOW = 4170000;
constexpr double SAMPLERATE = 4166666.0;

// Keeps the fastest repeat, because interruptions can only lengthen a wall-clock measurement. The
// body is given the repeat index so that it can vary its input between runs.
template <class F>
double best_seconds(int repeats, F&& body) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        body(r);
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void report(const char* what, double seconds) {
    std::printf("%-40s %9.3f ms  %8.1f M samples/s\n", what, seconds * 1e3,
                static_cast<double>(WINDOW) / seconds / 1e6);
}

}  // namespace

int main() {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tessaline_bench_raw_" + std::to_string(::getpid()) + ".bin");
    {
        // The 1000 extra samples leave room for the shifted reads below, which start up to ten
        // samples in and still need a full window.
        std::vector<std::uint16_t> samples(WINDOW + 1000);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The sum stays between 29768 (32768 - 3000) and 36018 (32768 + 3000 + 250), so the
            // cast to 16 bits cannot overflow.
            samples[i] = static_cast<std::uint16_t>(32768 + 3000 * std::sin(1e-3 * double(i)) +
                                                    (i * 7919) % 251);
        }
        // Leaving this block closes the stream, so the data is flushed before the file is mapped.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * 2));
    }
    DecoderSettings layout;
    layout.samplerate = SAMPLERATE;
    // 65532 is 0xFFFC, a mask with the two lowest bits clear.
    layout.bitmask = 65532;
    layout.scale = 0.01;
    // This is minus 32768 times the scale, 32768 being the level the sine swings around.
    layout.offset = -327.68;

    auto file = RawFile::map_binary(path, layout);
    auto format = sample_format_of(layout);
    if (!file || !format) {
        std::fprintf(stderr, "setup failed\n");
        return 1;
    }
    std::vector<double> out(WINDOW);
    const BinaryScaling scaling{true, layout.bitmask, layout.scale, layout.offset};
    // Conversion alone, from bytes already read.
    std::vector<std::byte> bytes;
    // One record more than the window, since odd repeats convert from sample 1 and still need
    // WINDOW samples.
    auto view = file->read_records(0, WINDOW + 1, bytes);
    if (!view) {
        std::fprintf(stderr, "%s\n", view.error().c_str());
        return 1;
    }
    const double convert = best_seconds(20, [&](int r) {
        convert_binary_samples(*view, *format, scaling, std::size_t(r % 2), WINDOW, out.data());
    });
    report("convert_binary_samples (u16, masked)", convert);

    auto map = DataMap::open_with_layout({path}, "binary", layout, {});
    if (!map) {
        std::fprintf(stderr, "%s\n", map.error().c_str());
        return 1;
    }
    const double window_s = static_cast<double>(WINDOW) / SAMPLERATE;
    // Alternating ten-sample shifts keep every read outside the cached block.
    auto start_of = [](int r) { return (r % 2) * (10.0 / SAMPLERATE); };
    const double read = best_seconds(20, [&](int r) {
        auto data = map->get_data(start_of(r), start_of(r) + window_s);
        // Stop here, or a failed read would be timed as a very fast one.
        if (!data) std::abort();
    });
    report("DataMap::get_data (read + convert)", read);
    const double filtered = best_seconds(5, [&](int r) {
        // The time covers reading, converting and filtering together; the filter's share is the
        // difference from the figure before.
        auto data = map->get_data(start_of(r), start_of(r) + window_s, 100000.0, 8);
        if (!data) std::abort();
    });
    report("DataMap::get_data (+ order-8 Bessel)", filtered);
    std::filesystem::remove(path);
    return 0;
}
