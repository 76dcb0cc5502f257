#pragma once
// The yes/no question before overwriting: "Overwrite" sets the caller's flag to true, "Cancel"
// (the default button) or the window's close button sets it to false. It opens left of and below
// the main window's corner, kept whole on the screen.
#include <QDialog>

class QPushButton;

namespace tessaline {

class ConfirmDialog : public QDialog {
    Q_OBJECT
  public:
    ConfirmDialog(QWidget* parent, bool& overwrite_flag, const QString& message);

    // Takes the input grab and waits until the dialog is closed.
    void run();

    // wanted moved the least so a window of size lies within screen (its top-left corner first
    // when it is larger).
    static QPoint placed_on_screen(QPoint wanted, QSize size, const QRect& screen);

    QPushButton* overwrite_button() const { return overwrite_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void answer(bool overwrite);

    bool& overwrite_flag_;
    QPushButton* overwrite_button_;
    QPushButton* cancel_button_;
};

}  // namespace tessaline
