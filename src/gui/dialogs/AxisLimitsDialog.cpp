#include "gui/dialogs/AxisLimitsDialog.h"

#include <qcustomplot.h>

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <stdexcept>

#include "core/common/NumberFormat.h"
#include "gui/plotting/Figure.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/EntryCheck.h"

namespace tessaline {

namespace {

const char* const FIELDS[4] = {"X Min", "X Max", "Y Min", "Y Max"};

}  // namespace

AxisLimitsDialog::AxisLimitsDialog(QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Axis Limits");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Min", this), 0, 1);
    grid->addWidget(new QLabel("Max", this), 0, 2);
    grid->addWidget(new QLabel("X", this), 1, 0);
    grid->addWidget(new QLabel("Y", this), 2, 0);
    for (int i = 0; i < 4; ++i) {
        entries_[i] = new QLineEdit(this);
        limit_to_numbers(entries_[i], FIELDS[i], std::nullopt, std::nullopt);
        // Room for the longest limit text format_double writes, e.g. "-1.2345678901234567e-05".
        entries_[i]->setMinimumWidth(
            entries_[i]->fontMetrics().horizontalAdvance("-8.8888888888888888e-88") + 16);
        grid->addWidget(entries_[i], 1 + i / 2, 1 + i % 2);
    }
    apply_ = new QPushButton("Apply", this);
    grid->addWidget(apply_, 3, 0, 1, 3);
    connect(apply_, &QPushButton::clicked, this,
            guarded("App.apply_limits", [this] { apply_limits(); }));
}

// Both pointers must be valid here, as the ranges are read at once. Later changes to the plot do
// not reach the entries.
void AxisLimitsDialog::attach(Figure* figure, QCPAxisRect* axis) {
    figure_ = figure;
    axis_ = axis;
    const QCPRange x = axis->axis(QCPAxis::atBottom)->range();
    const QCPRange y = axis->axis(QCPAxis::atLeft)->range();
    const double values[] = {x.lower, x.upper, y.lower, y.upper};
    for (int i = 0; i < 4; ++i)
        entries_[i]->setText(QString::fromStdString(format_double(values[i], true)));
}

void AxisLimitsDialog::apply_limits() {
    double values[4];
    for (int i = 0; i < 4; ++i)
        values[i] = number_in(*entries_[i], FIELDS[i], std::nullopt, std::nullopt);
    for (int axis = 0; axis < 2; ++axis)
        if (!(values[2 * axis] < values[2 * axis + 1]))
            throw EntryError(std::string(FIELDS[2 * axis + 1]) + " must be greater than " +
                             FIELDS[2 * axis] + ".");
    if (!figure_ || !axis_) throw std::runtime_error("the plot of this dialog is gone");
    axis_->axis(QCPAxis::atBottom)->setRange(values[0], values[1]);
    axis_->axis(QCPAxis::atLeft)->setRange(values[2], values[3]);
    figure_->plot()->replot();
    close();
}

void AxisLimitsDialog::keyPressEvent(QKeyEvent* event) {
    // An entry passes on the keys it does not use; Escape closes like a dialog's.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tessaline
