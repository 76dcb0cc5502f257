#include "gui/app/RootWindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QIcon>
#include <QPixmap>

namespace tessaline {

RootWindow::RootWindow(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setRowStretch(0, 1);
    grid_->setColumnStretch(0, 1);
}

void RootWindow::destroy_window() {
    destroying_ = true;
    close();
    deleteLater();
}

bool RootWindow::load_window_icon(const QString& path) {
    QPixmap pixmap;
    if (!pixmap.load(path)) return false;
    setWindowIcon(QIcon(pixmap));
    return true;
}

void RootWindow::closeEvent(QCloseEvent* event) {
    if (!destroying_ && close_handler_) {
        // The handler decides; it calls destroy_window() when the program should stop. Qt
        // ignores that inner close() while this one runs, so accept this event instead.
        close_handler_();
        if (destroying_)
            event->accept();
        else
            event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace tessaline
