#pragma once
// Progress and cancellation of a long clustering computation (many EM restarts, a large
// HDBSCAN run), so a front can show how far it got and stop it.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

namespace tessaline {

// Called with (done, total) units of work; returning false asks the computation to stop, after
// which it returns the failure CLUSTERING_CANCELLED and no result. Called from worker threads,
// one call at a time, so it must not touch widgets.
using ProgressCallback = std::function<bool(std::size_t done, std::size_t total)>;

inline constexpr const char* CLUSTERING_CANCELLED = "the clustering was cancelled";

// Counts finished units of work from any thread and reports them; once the callback has asked
// to stop, cancelled() stays true. An empty callback never cancels.
class ProgressMeter {
  public:
    ProgressMeter(const ProgressCallback& callback, std::size_t total)
        : callback_(callback), total_(total) {}

    // Adds finished units and reports; false once cancelled.
    bool advance(std::size_t units = 1) { return report(units); }
    // Reports without adding work, so a long step notices a cancel early; false once cancelled.
    bool poll() { return report(0); }
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

  private:
    bool report(std::size_t units) {
        if (!callback_) return true;
        const std::lock_guard lock(mutex_);
        done_ += units;
        if (!cancelled_.load(std::memory_order_relaxed) && !callback_(done_, total_)) {
            cancelled_.store(true, std::memory_order_relaxed);
        }
        return !cancelled_.load(std::memory_order_relaxed);
    }

    const ProgressCallback& callback_;
    const std::size_t total_;
    std::size_t done_ = 0;
    std::mutex mutex_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace tessaline
