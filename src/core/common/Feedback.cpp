#include "core/common/Feedback.h"

#include <algorithm>
#include <utility>

namespace tessaline {

namespace {
__extension__ using Wide = unsigned __int128;
}

double Feedback::Progress::fraction() const {
    if (total == 0) return 0.0;
    return static_cast<double>(std::min(done, total)) / static_cast<double>(total);
}

Feedback::Feedback(Feedback& parent, std::uint64_t begin, std::uint64_t end)
    : parent_(&parent), begin_(begin), end_(std::max(begin, end)) {}

void Feedback::set_progress_listener(ProgressListener listener) {
    const std::lock_guard lock(mutex_);
    on_progress_ = std::move(listener);
}

void Feedback::set_status_listener(StatusListener listener) {
    const std::lock_guard lock(mutex_);
    on_status_ = std::move(listener);
}

void Feedback::set_progress(std::uint64_t done, std::uint64_t total) {
    const std::lock_guard lock(mutex_);
    progress_.total = total;
    progress_.done = total > 0 ? std::min(done, total) : done;
    report_done_locked();
}

void Feedback::advance(std::uint64_t units) {
    const std::lock_guard lock(mutex_);
    progress_.done += units;
    if (progress_.total > 0) progress_.done = std::min(progress_.done, progress_.total);
    report_done_locked();
}

void Feedback::set_done(std::uint64_t done) {
    const std::lock_guard lock(mutex_);
    progress_.done = progress_.total > 0 ? std::min(done, progress_.total) : done;
    report_done_locked();
}

void Feedback::report_done_locked() {
    if (on_progress_) on_progress_(progress_.done, progress_.total);
    if (!parent_) return;
    // Exact in 128 bits, so a range of samples scales without rounding drift.
    std::uint64_t into = 0;
    if (progress_.total > 0) {
        const auto span = static_cast<Wide>(end_ - begin_);
        into = static_cast<std::uint64_t>(span * std::min(progress_.done, progress_.total) /
                                          progress_.total);
    }
    // Child before parent, always: the locks are taken in one order.
    parent_->set_done(begin_ + into);
}

Feedback::Progress Feedback::progress() const {
    const std::lock_guard lock(mutex_);
    return progress_;
}

void Feedback::set_status(std::string text) {
    const std::lock_guard lock(mutex_);
    status_ = std::move(text);
    if (on_status_) on_status_(status_);
    if (parent_) parent_->set_status(status_);
}

std::string Feedback::status() const {
    const std::lock_guard lock(mutex_);
    return status_;
}

bool Feedback::cancel() {
    int expected = RUNNING;
    return root().phase_.compare_exchange_strong(expected, CANCELLED);
}

bool Feedback::is_cancelled() const {
    return root().phase_.load() == CANCELLED;
}

bool Feedback::commit() {
    int expected = RUNNING;
    std::atomic<int>& phase = root().phase_;
    return phase.compare_exchange_strong(expected, COMMITTED) || expected == COMMITTED;
}

bool Feedback::is_committed() const {
    return root().phase_.load() == COMMITTED;
}

}  // namespace tessaline
