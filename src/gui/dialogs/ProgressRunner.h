#pragma once
// Long work off the GUI thread behind a modal progress dialog: the event loop keeps running
// (the window stays painted) while the dialog blocks every other input.
#include <functional>
#include <string>

#include "core/common/Feedback.h"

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

// Like run_with_progress, with a bar that follows the work's feedback (a busy bar while its
// total is 0) and a "Cancel" button that cancels it, disabled once the work commits. Returns
// false when the work was cancelled; what it left undone is the work's own affair.
bool run_with_cancellable_progress(QWidget* parent, const std::string& label,
                                   const std::function<void(Feedback&)>& work);

}  // namespace tessaline
