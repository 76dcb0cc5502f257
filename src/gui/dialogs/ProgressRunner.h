#pragma once
// Long work off the GUI thread behind a modal progress dialog: the event loop keeps running
// (the window stays painted) while the dialog blocks every other input.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

class QProgressDialog;
class QWidget;

namespace tessaline {

// Called on the GUI thread once a progress dialog is on screen and before its work starts, so
// tests and the screenshot driver see a state that lasts only while work runs, however fast the
// work is. Empty (the default): nothing is called.
using ProgressDialogHook = std::function<void(QProgressDialog&)>;
void set_progress_dialog_hook(ProgressDialogHook hook);

// Installs a hook for its own lifetime and restores the one before.
class ScopedProgressDialogHook {
  public:
    explicit ScopedProgressDialogHook(ProgressDialogHook hook);
    ~ScopedProgressDialogHook();
    ScopedProgressDialogHook(const ScopedProgressDialogHook&) = delete;
    ScopedProgressDialogHook& operator=(const ScopedProgressDialogHook&) = delete;

  private:
    ProgressDialogHook previous_;
};

// Runs work on a worker thread and returns when it has finished; an exception thrown by work is
// rethrown on the calling (GUI) thread. work must not touch widgets.
void run_with_progress(QWidget* parent, const std::string& label,
                       const std::function<void()>& work);

// What a cancellable worker and its dialog share. The worker sets done and total (a busy bar
// while total is 0) and asks should_stop() between steps; before a step that must not be
// interrupted (writing results) it calls commit(), which fails when Cancel came first.
class ProgressState {
  public:
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> total{0};

    // Cancel pressed: true unless the work had already committed.
    bool request_cancel() {
        int expected = RUNNING;
        return phase_.compare_exchange_strong(expected, CANCELLED);
    }
    bool should_stop() const { return phase_.load() == CANCELLED; }
    // From here on the work is not cancelled; false when it already was.
    bool commit() {
        int expected = RUNNING;
        return phase_.compare_exchange_strong(expected, COMMITTED) || phase_.load() == COMMITTED;
    }
    bool committed() const { return phase_.load() == COMMITTED; }

  private:
    static constexpr int RUNNING = 0, CANCELLED = 1, COMMITTED = 2;
    std::atomic<int> phase_{RUNNING};
};

// Like run_with_progress, with a bar that follows state and a "Cancel" button (disabled once
// the work commits). Returns false when the work was cancelled; what it left undone is the
// work's own affair.
bool run_with_cancellable_progress(QWidget* parent, const std::string& label,
                                   const std::function<void(ProgressState&)>& work);

}  // namespace tessaline
