#pragma once
// A top-level window of the workbench whose close button runs a handler (the owning element's
// destroy) instead of closing by itself, so the element's bookkeeping and events always run.
#include <QWidget>
#include <functional>

namespace tessaline {

class WorkbenchWindow : public QWidget {
    Q_OBJECT
  public:
    explicit WorkbenchWindow(QWidget* parent = nullptr);

    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }
    // Hides the window and deletes it from the event loop (it may be inside its own handler).
    void dispose();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<void()> close_handler_;
};

}  // namespace tessaline
