#pragma once
// What long work and whoever waits for it share: how far the work got, what it is doing, and a
// request to stop. One object per run of the work; the work reports into it from any thread,
// the front reads it (a dialog polls it, the command line listens) and may cancel it. Functions
// that can take long take a `Feedback*`; null means nobody is watching and nothing cancels.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace tessaline {

class Feedback {
  public:
    // Units done of total; total 0 while the amount of work is not known (a busy indicator).
    struct Progress {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        double fraction() const;  // done / total in [0, 1]; 0 while total is 0
    };
    using ProgressListener = std::function<void(std::uint64_t done, std::uint64_t total)>;
    using StatusListener = std::function<void(const std::string& text)>;

    Feedback() = default;
    // A sub-task's feedback: its progress, in its own units, fills units begin to end of the
    // parent's (whose total stays); its status texts become the parent's, and cancel and commit
    // are the parent's. The parent must outlive it.
    Feedback(Feedback& parent, std::uint64_t begin, std::uint64_t end);
    Feedback(const Feedback&) = delete;
    Feedback& operator=(const Feedback&) = delete;

    // Listeners are set before the work starts. They are called on the reporting thread, one
    // call at a time and after the change, so they must not report into this feedback
    // themselves; reading the cancel state and cancel() are fine.
    void set_progress_listener(ProgressListener listener);
    void set_status_listener(StatusListener listener);

    // done is clamped to total when total is known.
    void set_progress(std::uint64_t done, std::uint64_t total);
    void advance(std::uint64_t units = 1);
    Progress progress() const;  // a consistent pair, also while another thread reports

    void set_status(std::string text);
    std::string status() const;

    // Asks the work to stop; true when this call did, false when the work had already
    // committed or been cancelled. The work notices at its next check and stops, leaving
    // nothing half-written.
    bool cancel();
    bool is_cancelled() const;
    // Called by the work before a step that must not be interrupted (writing its results):
    // from here on cancel() is refused. False when a cancel came first; the work then stops.
    bool commit();
    bool is_committed() const;

  private:
    enum Phase : int { RUNNING, CANCELLED, COMMITTED };
    Feedback& root() { return parent_ ? parent_->root() : *this; }
    const Feedback& root() const { return parent_ ? parent_->root() : *this; }
    void report_done_locked();  // tells the listener and the parent; mutex_ held
    void set_done(std::uint64_t done);

    mutable std::mutex mutex_;
    Progress progress_;
    std::string status_;
    ProgressListener on_progress_;
    StatusListener on_status_;
    Feedback* parent_ = nullptr;
    std::uint64_t begin_ = 0, end_ = 0;
    std::atomic<int> phase_{RUNNING};
};

}  // namespace tessaline
