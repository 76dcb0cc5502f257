#pragma once
// Runs task(i) for i in [0, count) on up to n_threads worker threads, handing out indices
// one by one. Callers write results per index, so the outcome never depends on the thread
// count. Returns after every task has finished; the first exception is rethrown.
#include <cstddef>
#include <functional>

namespace tessaline {

void parallel_for(std::size_t count, unsigned n_threads,
                  const std::function<void(std::size_t)>& task);

// n_threads, or the cores this process may run on when 0 (at least 1).
unsigned resolve_thread_count(unsigned n_threads);

}  // namespace tessaline
