#include "core/common/CpuAffinity.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>

#include <vector>
#endif

namespace tessaline {

unsigned usable_cores() {
#if defined(__linux__)
    // A fixed cpu_set_t holds 1024 processors; larger machines need a dynamic set.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 4) {
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        std::vector<unsigned char> storage(bytes);
        auto* set = reinterpret_cast<cpu_set_t*>(storage.data());
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int n = CPU_COUNT_S(bytes, set);
            if (n > 0) return static_cast<unsigned>(n);
            break;
        }
    }
#endif
    return std::max(1U, std::thread::hardware_concurrency());
}

unsigned thread_count(unsigned requested, unsigned limit) {
    if (requested > 0) return requested;
    const unsigned cores = usable_cores();
    return limit > 0 ? std::min(cores, limit) : cores;
}

}  // namespace tessaline
