// Resident memory of viewing a sparse recording twice the size of physical memory: mapping it
// and reading a 1 s window at its end must touch only that window's pages. Target: under
// 64 MiB of growth (the window's 8 MB of doubles, twice with the cache, and its 2 MB of mapped
// pages). Exits 1 when the target is missed, so a scripted run can tell.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/raw/DataMap.h"

using namespace tessaline;

namespace {

long resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

constexpr long TARGET_KIB = 64 * 1024;

}  // namespace

int main() {
    const auto memory = static_cast<std::uintmax_t>(::sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uintmax_t>(::sysconf(_SC_PAGE_SIZE));
    const auto path = std::filesystem::temp_directory_path() /
                      ("tessaline_bench_sparse_" + std::to_string(::getpid()) + ".bin");
    { std::ofstream(path, std::ios::binary); }
    std::error_code ec;
    std::filesystem::resize_file(path, 2 * memory, ec);
    if (ec) {
        std::printf("no sparse file of %ju bytes here: %s\n", 2 * memory, ec.message().c_str());
        return 0;
    }
    DecoderSettings layout;
    layout.file_type = "Custom";
    layout.samplerate = 1e6;
    layout.data_size = 2;
    layout.data_type = "u";
    layout.data_order = "<";
    layout.bitmask = 65535;
    layout.scale = 0.5;
    layout.offset = 10.0;

    const long before = resident_kib();
    auto map = DataMap::open_with_layout({path}, "binary", layout, {});
    long grown = -1;
    if (map.ok()) {
        const double end_s = static_cast<double>(memory) / 1e6;  // 2 bytes a sample
        auto window = map->get_data(end_s - 1.0, end_s + 1.0);
        if (window) grown = resident_kib() - before;
    }
    std::filesystem::remove(path);
    if (grown < 0) {
        std::printf("the window at the end of the sparse recording could not be read\n");
        return 1;
    }
    std::printf(
        "sparse recording %.1f GB, 1 s window at its end: resident +%ld KiB (target < "
        "%ld KiB)\n",
        2.0 * static_cast<double>(memory) / 1e9, grown, TARGET_KIB);
    return grown < TARGET_KIB ? 0 : 1;
}
