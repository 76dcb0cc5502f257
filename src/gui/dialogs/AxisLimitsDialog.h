#pragma once
// "Axis Limits": the X and Y limits of the current plot, prefilled, applied by "Apply"; Escape
// closes it.
#include <QPointer>
#include <QWidget>

class QCPAxisRect;
class QKeyEvent;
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
    // number, or a max not above its min, throws EntryError and the dialog stays open.
    void apply_limits();

    QLineEdit* x_min() const { return entries_[0]; }
    QLineEdit* x_max() const { return entries_[1]; }
    QLineEdit* y_min() const { return entries_[2]; }
    QLineEdit* y_max() const { return entries_[3]; }
    QPushButton* apply_button() const { return apply_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QPointer<Figure> figure_;
    QPointer<QCPAxisRect> axis_;
    QLineEdit* entries_[4];
    QPushButton* apply_;
};

}  // namespace tessaline
