#pragma once
// A 3-D scatter view (Qt Data Visualization) with a legend of its series. On platforms without
// OpenGL windows (offscreen, minimal, or no GL context) it shows a placeholder text instead,
// because the 3-D view cannot be made there.
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <vector>

class QLabel;
class QStackedLayout;
class Q3DScatter;

namespace tessaline {

class Scatter3D : public QWidget {
    Q_OBJECT
  public:
    struct Series {
        QString name;
        QColor colour;
        std::vector<double> x, y, z;  // equal lengths; z is drawn vertically
    };

    explicit Scatter3D(QWidget* parent = nullptr);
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

  private:
    Q3DScatter* graph_ = nullptr;
    QWidget* container_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QLabel* legend_ = nullptr;
    std::vector<Series> series_;
};

}  // namespace tessaline
