#pragma once
// CPU and wall time per stage of a run. CPU time is what counts on a shared machine: the wall
// clock mostly measures the other processes.
#include <time.h>

#include <array>
#include <chrono>

namespace tessaline::cusum {

enum Stage { STAGE_READ, STAGE_FILTER, STAGE_DETECT, STAGE_FIT, STAGE_WRITE, STAGE_COUNT };
inline constexpr const char* STAGE_NAMES[STAGE_COUNT] = {"read", "filter", "detect", "fit",
                                                         "write"};

struct StageTimes {
    std::array<double, STAGE_COUNT> cpu_s{}, wall_s{};
    void add(const StageTimes& other) {
        for (int s = 0; s < STAGE_COUNT; ++s) {
            cpu_s[s] += other.cpu_s[s];
            wall_s[s] += other.wall_s[s];
        }
    }
};

inline double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Adds this thread's CPU time and the wall time of its scope to one stage.
class StageClock {
  public:
    StageClock(StageTimes& times, Stage stage, bool count_cpu = true)
        : times_(times),
          stage_(stage),
          count_cpu_(count_cpu),
          cpu0_(count_cpu ? thread_cpu_seconds() : 0.0),
          wall0_(std::chrono::steady_clock::now()) {}
    ~StageClock() {
        if (count_cpu_) times_.cpu_s[stage_] += thread_cpu_seconds() - cpu0_;
        times_.wall_s[stage_] +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0_).count();
    }
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;

  private:
    StageTimes& times_;
    Stage stage_;
    bool count_cpu_;
    double cpu0_;
    std::chrono::steady_clock::time_point wall0_;
};

// Stages timed in many short spans on one thread (a StageClock each, counting wall time only
// into spans()): the thread's CPU time is read once at each end and shared out by wall time,
// since every reading of it is a system call.
class SharedCpuClock {
  public:
    explicit SharedCpuClock(StageTimes& times) : times_(times), cpu0_(thread_cpu_seconds()) {}
    ~SharedCpuClock() {
        double wall = 0.0;
        for (const double w : spans_.wall_s) wall += w;
        if (wall <= 0.0) return;
        const double cpu = thread_cpu_seconds() - cpu0_;
        for (int s = 0; s < STAGE_COUNT; ++s) {
            times_.wall_s[s] += spans_.wall_s[s];
            times_.cpu_s[s] += cpu * spans_.wall_s[s] / wall;
        }
    }
    SharedCpuClock(const SharedCpuClock&) = delete;
    SharedCpuClock& operator=(const SharedCpuClock&) = delete;
    StageTimes& spans() { return spans_; }

  private:
    StageTimes& times_;
    double cpu0_;
    StageTimes spans_;
};

}  // namespace tessaline::cusum
