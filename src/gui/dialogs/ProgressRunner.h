#pragma once
// Long work off the GUI thread behind a modal, busy progress dialog: the event loop keeps
// running (the window stays painted) while the dialog blocks every other input.
#include <functional>
#include <string>

class QWidget;

namespace tessaline {

// Runs work on a worker thread and returns when it has finished; an exception thrown by work is
// rethrown on the calling (GUI) thread. work must not touch widgets.
void run_with_progress(QWidget* parent, const std::string& label,
                       const std::function<void()>& work);

}  // namespace tessaline
