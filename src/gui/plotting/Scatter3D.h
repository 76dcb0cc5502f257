#pragma once
// A 3-D scatter view (Qt Data Visualization) with a legend of its series and a toolbar ("Reset
// View", "Save"). Axes get round ticks, whole-number ones where every value is whole. On
// platforms without OpenGL windows (offscreen, minimal, or no GL context) it shows a placeholder
// text instead, because the 3-D view cannot be made there, and the toolbar is off.
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "core/common/Result.h"

class QAction;
class QLabel;
class QStackedLayout;
class QToolBar;
class Q3DScatter;

namespace tessaline {

class UserPrompts;

// Round limits and a segment count for one axis: about four segments of 1, 2, 2.5 or 5 times a
// power of ten (whole: 1, 2 or 5 times, at least 1), covering [lowest, highest].
struct AxisTicks {
    double lowest = 0.0, highest = 1.0;
    int segments = 1;
    int decimals = 0;  // for the labels
};
AxisTicks round_axis_ticks(double lowest, double highest, bool whole);

class Scatter3D : public QWidget {
    Q_OBJECT
  public:
    struct Series {
        QString name;
        QColor colour;
        std::vector<double> x, y, z;  // equal lengths; z is drawn vertically
    };

    explicit Scatter3D(UserPrompts& prompts, QWidget* parent = nullptr);
    ~Scatter3D() override;

    // True when the 3-D view exists on this platform.
    bool available() const { return graph_ != nullptr; }
    void set_data(std::vector<Series> series, const QString& x_title, const QString& y_title,
                  const QString& z_title);
    const std::vector<Series>& series() const { return series_; }
    // The 3-D view rendered off screen (empty image when unavailable).
    QImage render_image(const QSize& size) const;
    // The whole view with legend as shown, the 3-D picture included (for screenshots).
    QImage grab_view();
    // The 3-D picture at twice the size on screen with the legend below, as a PNG file.
    Status save_figure(const std::string& path);
    // Back to the first camera position.
    void reset_view();

    QToolBar* toolbar() const { return toolbar_; }
    QAction* reset_action() const { return reset_action_; }
    QAction* save_action() const { return save_action_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ask_and_save();
    void set_axis_ticks(int axis, const std::vector<const std::vector<double>*>& values);

    UserPrompts& prompts_;
    QToolBar* toolbar_ = nullptr;
    QAction* reset_action_ = nullptr;
    QAction* save_action_ = nullptr;
    Q3DScatter* graph_ = nullptr;
    QWidget* container_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QLabel* legend_ = nullptr;
    std::vector<Series> series_;
};

}  // namespace tessaline
