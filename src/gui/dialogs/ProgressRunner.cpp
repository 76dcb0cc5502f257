#include "gui/dialogs/ProgressRunner.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <exception>
#include <memory>

namespace tessaline {

void run_with_progress(QWidget* parent, const std::string& label,
                       const std::function<void()>& work) {
    std::exception_ptr failure;
    QProgressDialog dialog(QString::fromStdString(label), QString(), 0, 0, parent);
    dialog.setWindowTitle("Please wait");
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setCancelButton(nullptr);  // the work cannot be stopped half-way safely
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);

    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    // Shown at once: a modal dialog that appeared later would let clicks through meanwhile.
    dialog.show();
    loop.exec();
    worker->wait();
    dialog.close();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tessaline
