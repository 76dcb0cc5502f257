#pragma once
// How many processors this process may run on. A process pinned to two cores (taskset, a batch
// scheduler's cgroup) gains nothing from eight threads: they only take turns and thrash caches.
namespace tessaline {

// The processors in this thread's affinity mask (sched_getaffinity), at least 1; where the
// mask cannot be read, the machine's processor count.
unsigned usable_cores();

// requested when > 0; otherwise usable_cores(), at most limit when limit > 0.
unsigned thread_count(unsigned requested, unsigned limit = 0);

}  // namespace tessaline
