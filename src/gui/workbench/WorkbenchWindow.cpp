#include "gui/workbench/WorkbenchWindow.h"

#include <QCloseEvent>

#include "gui/prompts/CallbackError.h"

namespace tessaline {

WorkbenchWindow::WorkbenchWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

void WorkbenchWindow::dispose() {
    close_handler_ = nullptr;
    hide();
    deleteLater();
}

void WorkbenchWindow::closeEvent(QCloseEvent* event) {
    if (!close_handler_) {
        event->accept();
        return;
    }
    // The handler disposes of the window; a copy, since disposing clears the member.
    event->ignore();
    auto handler = close_handler_;
    guarded("WorkbenchWindow.close", handler)();
}

}  // namespace tessaline
