// Thread counts follow the CPU affinity of the process, not the machine's processor count: a
// run pinned to two cores starts two workers, and a count asked for is taken as given.
#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <optional>
#include <vector>

#include "DetectionFixtures.h"
#include "core/common/CpuAffinity.h"
#include "core/detection/RecordingSimulator.h"
#include "core/numerics/clustering/ParallelFor.h"
#include "cusum/DetectionRun.h"

namespace tessaline::cusum {
namespace {

using namespace testing;

// Pins the calling thread to its first two allowed processors for the scope; restores the
// previous mask after. Threads started meanwhile inherit the pinned mask.
class TwoCorePin {
  public:
    TwoCorePin() {
        CPU_ZERO(&saved_);
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0 || CPU_COUNT(&saved_) < 2) return;
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        }
        pinned_ = sched_setaffinity(0, sizeof two, &two) == 0;
    }
    ~TwoCorePin() {
        if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    bool pinned() const { return pinned_; }

  private:
    cpu_set_t saved_;
    bool pinned_ = false;
};

TEST(ThreadCount, TwoPinnedCoresGiveTwoThreadsEverywhere) {
    const TwoCorePin pin;
    if (!pin.pinned()) GTEST_SKIP() << "fewer than two processors to pin to";
    EXPECT_EQ(usable_cores(), 2u);
    EXPECT_EQ(thread_count(0), 2u);
    EXPECT_EQ(thread_count(0, 1), 1u);  // a limit below the cores
    EXPECT_EQ(thread_count(5), 5u);     // asked for: as given, whatever the mask
    EXPECT_EQ(resolve_thread_count(0), 2u);
    EXPECT_EQ(default_thread_count(), 2);
}

// The run log names the threads; the tables and traces are the same for every count.
TEST(ThreadCount, TheLibraryRunUsesTheAffinityOrTheThreadsSetting) {
    const auto dir = scratch_dir("thread_count");
    SimulationParams p;
    p.format = SimulatedFormat::Int16;
    p.seconds = 0.4;
    p.rate_hz = 250000.0;
    p.events_per_s = 150.0;
    p.threads = 1;
    const auto sim = simulate_recording(p, dir / "raw");
    ASSERT_TRUE(sim.ok()) << sim.error();
    std::filesystem::create_directories(dir / "configs");
    std::filesystem::copy_file(sim->decoder_ini, dir / "configs" / "binary_decoder.ini");
    std::ofstream(dir / "configs" / "input.txt") << sim->files.front().string() << "\n";

    const auto run = [&](const char* name, std::optional<int> threads) {
        auto settings = default_settings(dir / name, p.rate_hz);
        if (threads) settings["threads"] = std::to_string(*threads);
        std::ofstream(dir / "configs" / "config.txt") << config_text(settings);
        const WorkingDirectory cwd(dir);
        return run_library_call();
    };
    const auto threads_logged = [&](const char* name) {
        const std::string log = read_file(dir / name / "detection_log.txt");
        const auto at = log.find(" samples on ");
        return at == std::string::npos ? std::string("?")
                                       : log.substr(at + 12, log.find(' ', at + 12) - at - 12);
    };
    {
        const TwoCorePin pin;
        if (!pin.pinned()) GTEST_SKIP() << "fewer than two processors to pin to";
        ASSERT_EQ(run("pinned", std::nullopt), 0);
        ASSERT_EQ(run("asked", 3), 0);
    }
    ASSERT_EQ(run("one", 1), 0);
    EXPECT_EQ(threads_logged("pinned"), "2");
    EXPECT_EQ(threads_logged("asked"), "3");
    EXPECT_EQ(threads_logged("one"), "1");
    for (const char* table : {"events.csv", "rate.csv", "baseline.csv"}) {
        EXPECT_EQ(read_file(dir / "pinned" / table), read_file(dir / "one" / table)) << table;
        EXPECT_EQ(read_file(dir / "asked" / table), read_file(dir / "one" / table)) << table;
    }
    EXPECT_EQ(read_file(dir / "pinned" / "events" / "event_00000.csv"),
              read_file(dir / "one" / "events" / "event_00000.csv"));
}

}  // namespace
}  // namespace tessaline::cusum
