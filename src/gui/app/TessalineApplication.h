#pragma once
// QApplication whose notify() catches what a handler throws and hands it to callback_error, so a
// failing button or timer never takes the program down.
#include <QApplication>

namespace tessaline {

class TessalineApplication : public QApplication {
    Q_OBJECT
  public:
    TessalineApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace tessaline
