#include "core/numerics/clustering/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/common/CpuAffinity.h"

namespace tessaline {

unsigned resolve_thread_count(unsigned n_threads) {
    return std::max(1U, thread_count(n_threads));
}

void parallel_for(std::size_t count, unsigned n_threads,
                  const std::function<void(std::size_t)>& task) {
    const auto workers =
        static_cast<std::size_t>(std::min<std::size_t>(resolve_thread_count(n_threads), count));
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                task(i);
            } catch (...) {
                const std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                // Moving the counter to the end makes each later fetch fail the loop test, so the
                // remaining indices are skipped.
                next = count;
            }
        }
    };
    {
        // The threads join at the end of this scope, so failure can be read below without the
        // lock.
        std::vector<std::jthread> threads;
        threads.reserve(workers - 1);
        for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
        work();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tessaline
