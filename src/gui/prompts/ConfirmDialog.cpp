#include "gui/prompts/ConfirmDialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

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
    overwrite_button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cancel_button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    grid->addWidget(overwrite_button_, 1, 0);
    grid->addWidget(cancel_button_, 1, 1);
    connect(overwrite_button_, &QPushButton::clicked, this, [this] { answer(true); });
    connect(cancel_button_, &QPushButton::clicked, this, [this] { answer(false); });
    // Escape is a cancel too.
    connect(this, &QDialog::rejected, this, [this] { overwrite_flag_ = false; });

    if (parent != nullptr) {
        const QPoint origin = parent->window()->frameGeometry().topLeft();
        move(origin.x() - 100, origin.y() + 100);
    }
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
