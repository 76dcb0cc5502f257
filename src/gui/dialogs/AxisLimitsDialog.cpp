#include "gui/dialogs/AxisLimitsDialog.h"

#include <qcustomplot.h>

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <stdexcept>

#include "core/common/NumberFormat.h"
#include "gui/plotting/Figure.h"
#include "gui/prompts/CallbackError.h"

namespace tessaline {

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
        grid->addWidget(entries_[i], 1 + i / 2, 1 + i % 2);
    }
    apply_ = new QPushButton("Apply", this);
    grid->addWidget(apply_, 3, 0, 1, 3);
    connect(apply_, &QPushButton::clicked, this,
            guarded("App.apply_limits", [this] { apply_limits(); }));
}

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
    for (int i = 0; i < 4; ++i) {
        const std::string text = entries_[i]->text().trimmed().toStdString();
        const std::optional<double> value = parse_double(text);
        if (!value)
            throw std::invalid_argument("could not convert string to float: '" + text + "'");
        values[i] = *value;
    }
    if (!figure_ || !axis_) throw std::runtime_error("the plot of this dialog is gone");
    axis_->axis(QCPAxis::atBottom)->setRange(values[0], values[1]);
    axis_->axis(QCPAxis::atLeft)->setRange(values[2], values[3]);
    figure_->plot()->replot();
    close();
}

}  // namespace tessaline
