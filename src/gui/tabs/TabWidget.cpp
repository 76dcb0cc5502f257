#include "gui/tabs/TabWidget.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace tessaline {

TabWidget::TabWidget(const QString& plot_title, const QString& control_title,
                     bool frame_below_controls, QWidget* parent)
    : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    control_scroll_ = new QScrollArea(this);
    control_scroll_->setWidgetResizable(true);
    control_scroll_->setFrameShape(QFrame::NoFrame);
    control_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    column_layout_ = new QVBoxLayout(column);
    column_layout_->setContentsMargins(0, 0, 0, 0);
    control_frame_ = new QGroupBox(control_title, column);
    plot_frame_ = new QGroupBox(plot_title, this);
    new QGridLayout(control_frame_);
    new QGridLayout(plot_frame_);
    control_frame_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    plot_frame_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // With a frame below the controls (the detection setup), that frame takes the spare height.
    column_layout_->addWidget(control_frame_, frame_below_controls ? 0 : 1);
    control_scroll_->setWidget(column);
    // Frames filled later (the detection setup) widen the column when their layout settles.
    column->installEventFilter(this);
    control_scroll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    grid->addWidget(control_scroll_, 0, 0);
    grid->addWidget(plot_frame_, 0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);
    fit_column_width();
}

bool TabWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == control_scroll_->widget() && event->type() == QEvent::LayoutRequest)
        fit_column_width();
    return QWidget::eventFilter(watched, event);
}

void TabWidget::add_below_controls(QWidget* widget) {
    column_layout_->addWidget(widget, 1);
    fit_column_width();
}

void TabWidget::set_control_width(int width) {
    control_frame_->setFixedWidth(width);
    fit_column_width();
}

void TabWidget::fit_column_width() {
    // The column never narrower than its frames, with room for the vertical scroll bar.
    const int scroll_bar = control_scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int frames = control_scroll_->widget()->minimumSizeHint().width();
    control_scroll_->setMinimumWidth(std::max(frames, control_frame_->minimumWidth()) + scroll_bar +
                                     2);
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
