#pragma once
// The program's top-level window: a grid that holds App, a close button routed to a handler
// (App::on_closing), and an explicit destroy that ends the event loop.
#include <QWidget>
#include <functional>

class QGridLayout;

namespace tessaline {

class RootWindow : public QWidget {
    Q_OBJECT
  public:
    explicit RootWindow(QWidget* parent = nullptr);

    QGridLayout* grid() const { return grid_; }
    // Called instead of closing when the user presses the window's close button.
    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }
    // Closes the window for good and deletes it from the event loop.
    void destroy_window();
    bool destroyed_by_program() const { return destroying_; }

    // Sets the window icon from a PNG file; false (default icon kept) when it cannot be loaded.
    bool load_window_icon(const QString& path);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QGridLayout* grid_;
    std::function<void()> close_handler_;
    bool destroying_ = false;
};

}  // namespace tessaline
