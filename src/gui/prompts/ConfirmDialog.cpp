#include "gui/prompts/ConfirmDialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

namespace tessaline {

ConfirmDialog::ConfirmDialog(QWidget* parent, bool& overwrite_flag, const QString& message)
    : QDialog(parent), overwrite_flag_(overwrite_flag) {
    setWindowTitle("User Confirmation");
    auto* grid = new QGridLayout(this);
    auto* label = new QLabel(message, this);
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, 1, 2);
    overwrite_button_ = new QPushButton("Overwrite", this);
    cancel_button_ = new QPushButton("Cancel", this);
    // Return or Space without a thought keeps the files: Cancel is the default and has focus.
    overwrite_button_->setAutoDefault(false);
    cancel_button_->setDefault(true);
    cancel_button_->setFocus();
    overwrite_button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cancel_button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    grid->addWidget(overwrite_button_, 1, 0);
    grid->addWidget(cancel_button_, 1, 1);
    connect(overwrite_button_, &QPushButton::clicked, this, [this] { answer(true); });
    connect(cancel_button_, &QPushButton::clicked, this, [this] { answer(false); });
    // Escape is a cancel too.
    connect(this, &QDialog::rejected, this, [this] { overwrite_flag_ = false; });

    if (parent != nullptr) {
        const QWidget* window = parent->window();
        const QPoint origin = window->frameGeometry().topLeft();
        QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        const QPoint wanted(origin.x() - 100, origin.y() + 100);
        move(screen ? placed_on_screen(wanted, sizeHint(), screen->availableGeometry()) : wanted);
    }
}

QPoint ConfirmDialog::placed_on_screen(QPoint wanted, QSize size, const QRect& screen) {
    const int x = std::max(screen.left(), std::min(wanted.x(), screen.right() + 1 - size.width()));
    const int y = std::max(screen.top(), std::min(wanted.y(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void ConfirmDialog::run() {
    setWindowModality(Qt::ApplicationModal);
    raise();
    exec();
}

void ConfirmDialog::answer(bool overwrite) {
    overwrite_flag_ = overwrite;
    if (overwrite)
        accept();
    else
        reject();
}

void ConfirmDialog::closeEvent(QCloseEvent* event) {
    overwrite_flag_ = false;
    QDialog::closeEvent(event);
}

}  // namespace tessaline
