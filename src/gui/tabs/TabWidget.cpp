/*
 * Lays out a control box and a plot box for a tab, hands derived tabs the grids inside them, and
 * refills choosers without losing the shown entry.
 */
#include "gui/tabs/TabWidget.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QSignalBlocker>

namespace tessaline {

TabWidget::TabWidget(const QString& plot_title, const QString& control_title,
                     bool plot_spans_two_rows, QWidget* parent)
    : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    control_frame_ = new QGroupBox(control_title, this);
    plot_frame_ = new QGroupBox(plot_title, this);
    new QGridLayout(control_frame_);
    new QGridLayout(plot_frame_);
    control_frame_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    plot_frame_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    grid->addWidget(control_frame_, 0, 0);
    grid->addWidget(plot_frame_, 0, 1, plot_spans_two_rows ? 2 : 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(plot_spans_two_rows ? 1 : 0, 1);
}

QGridLayout* TabWidget::plot_grid() const {
    // The cast holds because the constructor gave both frames a QGridLayout; another layout type
    // there would break it.
    return static_cast<QGridLayout*>(plot_frame_->layout());
}
QGridLayout* TabWidget::control_grid() const {
    return static_cast<QGridLayout*>(control_frame_->layout());
}

void TabWidget::replace_entries(QComboBox* chooser, const std::vector<std::string>& entries) {
    const QString shown = chooser->currentText();
    // Blocks the chooser's signals until the method returns, so listeners do not react to an empty
    // or half-filled list.
    const QSignalBlocker quiet(chooser);
    chooser->clear();
    for (const std::string& entry : entries) chooser->addItem(QString::fromStdString(entry));
    // A name that is gone stays shown in an editable chooser; a plain one falls back to the first
    // entry.
    const int index = chooser->findText(shown);
    if (index >= 0)
        chooser->setCurrentIndex(index);
    else
        chooser->setCurrentText(shown);
}

}  // namespace tessaline
