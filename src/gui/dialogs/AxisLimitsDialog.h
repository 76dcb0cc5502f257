#pragma once
// "Axis Limits": the X and Y limits of the current plot, prefilled, applied by "Apply".
#include <QPointer>
#include <QWidget>

class QCPAxisRect;
class QLineEdit;
class QPushButton;

namespace tessaline {

class Figure;

class AxisLimitsDialog : public QWidget {
    Q_OBJECT
  public:
    explicit AxisLimitsDialog(QWidget* parent = nullptr);

    // Reads the plot's limits into the entries.
    void attach(Figure* figure, QCPAxisRect* axis);
    // Sets [X min, X max] and [Y min, Y max], redraws the plot and closes. A limit that is not a
    // number throws std::invalid_argument and the dialog stays open.
    void apply_limits();

    QLineEdit* x_min() const { return entries_[0]; }
    QLineEdit* x_max() const { return entries_[1]; }
    QLineEdit* y_min() const { return entries_[2]; }
    QLineEdit* y_max() const { return entries_[3]; }
    QPushButton* apply_button() const { return apply_; }

  private:
    QPointer<Figure> figure_;
    QPointer<QCPAxisRect> axis_;
    QLineEdit* entries_[4];
    QPushButton* apply_;
};

}  // namespace tessaline
