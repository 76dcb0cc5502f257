#pragma once
// A plot widget: QCustomPlot with the program's style, a navigation toolbar (home, back,
// forward, pan, zoom to rectangle, save) and, under it, a pointer-coordinate readout callers can
// replace.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "core/common/Result.h"

class QCustomPlot;
class QAction;
class QLabel;
class QToolBar;

namespace tessaline {

class UserPrompts;

class Figure : public QWidget {
    Q_OBJECT
  public:
    enum class Mode { None, Pan, Zoom };
    // Turns plot coordinates under the pointer into the readout's text.
    using CoordinateFormatter = std::function<QString(double key, double value)>;

    Figure(UserPrompts& prompts, QWidget* parent = nullptr);
    ~Figure() override;

    QSize sizeHint() const override { return {700, 500}; }

    QCustomPlot* plot() const { return plot_; }
    QToolBar* toolbar() const { return toolbar_; }
    QLabel* readout() const { return readout_; }

    void set_title(const QString& title);
    void set_coordinate_formatter(CoordinateFormatter formatter);
    static QString default_coordinates(double key, double value);
    // Readout text for a widget position of the plot; empty outside every axis rect.
    QString coordinates_at(const QPointF& position) const;

    // Navigation. The first view is recorded as "home" when navigation starts; callers that
    // draw new data call reset_view_history().
    void set_mode(Mode mode);
    Mode mode() const { return mode_; }
    void push_view();
    void home();
    void back();
    void forward();
    void reset_view_history();
    std::size_t view_count() const;

    // By suffix: .png (300 dpi), .pdf, .svg (when this build has SVG support); no suffix
    // means PNG.
    Status save_figure(const std::string& path);
    static bool svg_supported();

    QAction* home_action() const { return home_action_; }
    QAction* back_action() const { return back_action_; }
    QAction* forward_action() const { return forward_action_; }
    QAction* pan_action() const { return pan_action_; }
    QAction* zoom_action() const { return zoom_action_; }
    QAction* save_action() const { return save_action_; }

  private:
    struct Views;
    void build_toolbar();
    void ask_and_save();
    void restore_view(std::size_t index);
    void update_navigation_actions();

    UserPrompts& prompts_;
    QCustomPlot* plot_;
    QToolBar* toolbar_;
    QLabel* readout_;
    QAction* home_action_ = nullptr;
    QAction* back_action_ = nullptr;
    QAction* forward_action_ = nullptr;
    QAction* pan_action_ = nullptr;
    QAction* zoom_action_ = nullptr;
    QAction* save_action_ = nullptr;
    Mode mode_ = Mode::None;
    CoordinateFormatter formatter_;
    std::unique_ptr<Views> views_;
};

}  // namespace tessaline
