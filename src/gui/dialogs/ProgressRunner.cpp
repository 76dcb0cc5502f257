#include "gui/dialogs/ProgressRunner.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

namespace tessaline {

namespace {

ProgressDialogHook& dialog_hook() {
    static ProgressDialogHook hook;
    return hook;
}

// Escape and the window's close button ask to cancel like the button does; the dialog stays
// until the work has stopped, so the window is not usable half-way.
class CancellableProgressDialog : public QProgressDialog {
  public:
    using QProgressDialog::QProgressDialog;
    void reject() override { emit canceled(); }

  protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        emit canceled();
    }
};

QProgressDialog* make_dialog(QWidget* parent, const std::string& label, bool cancellable) {
    QProgressDialog* dialog = nullptr;
    if (cancellable)
        dialog =
            new CancellableProgressDialog(QString::fromStdString(label), "Cancel", 0, 0, parent);
    else
        dialog = new QProgressDialog(QString::fromStdString(label), QString(), 0, 0, parent);
    dialog->setWindowTitle("Please wait");
    dialog->setWindowModality(Qt::ApplicationModal);
    if (!cancellable) dialog->setCancelButton(nullptr);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    return dialog;
}

// Runs work on a worker thread while the event loop runs; returns its failure, if any.
std::exception_ptr run_on_worker(QProgressDialog& dialog, const std::function<void()>& work,
                                 const std::function<void()>& on_tick = {}) {
    std::exception_ptr failure;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer tick;
    if (on_tick) {
        QObject::connect(&tick, &QTimer::timeout, &loop, on_tick);
        tick.start(50);
    }
    // Shown at once: a modal dialog that appeared later would let clicks through meanwhile.
    dialog.show();
    if (const ProgressDialogHook& hook = dialog_hook()) hook(dialog);
    worker->start();
    loop.exec();
    worker->wait();
    tick.stop();
    dialog.hide();
    return failure;
}

}  // namespace

void set_progress_dialog_hook(ProgressDialogHook hook) {
    dialog_hook() = std::move(hook);
}

ScopedProgressDialogHook::ScopedProgressDialogHook(ProgressDialogHook hook)
    : previous_(std::exchange(dialog_hook(), std::move(hook))) {}

ScopedProgressDialogHook::~ScopedProgressDialogHook() {
    dialog_hook() = std::move(previous_);
}

void run_with_progress(QWidget* parent, const std::string& label,
                       const std::function<void()>& work) {
    // the work cannot be stopped half-way safely: no Cancel button
    std::unique_ptr<QProgressDialog> dialog(make_dialog(parent, label, false));
    if (auto failure = run_on_worker(*dialog, work)) std::rethrow_exception(failure);
}

bool run_with_cancellable_progress(QWidget* parent, const std::string& label,
                                   const std::function<void(Feedback&)>& work) {
    std::unique_ptr<QProgressDialog> dialog(make_dialog(parent, label, true));
    Feedback feedback;
    // Cancel only asks; the dialog stays until the work has stopped.
    QObject::disconnect(dialog.get(), SIGNAL(canceled()), dialog.get(), SLOT(cancel()));
    QObject::connect(dialog.get(), &QProgressDialog::canceled, dialog.get(), [&] {
        if (feedback.cancel()) dialog->setLabelText("Cancelling...");
    });
    auto on_tick = [&] {
        const Feedback::Progress progress = feedback.progress();
        const std::uint64_t total = progress.total, done = std::min(progress.done, total);
        // QProgressDialog counts in int: scale large totals down.
        constexpr auto LIMIT = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
        const std::uint64_t scale = total > LIMIT ? total / LIMIT + 1 : 1;
        dialog->setMaximum(static_cast<int>(total / scale));
        dialog->setValue(static_cast<int>(done / scale));
        if (feedback.is_committed()) {
            if (auto* button = dialog->findChild<QPushButton*>()) button->setEnabled(false);
        }
    };
    const auto failure = run_on_worker(
        *dialog, [&] { work(feedback); }, on_tick);
    if (failure) std::rethrow_exception(failure);
    return !feedback.is_cancelled();
}

}  // namespace tessaline
