#include "gui/dialogs/About.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "gui/dialogs/Separator.h"

namespace tessaline {

About::About(QWidget* parent, int version_code, const std::string& icon_credit,
             const std::string& icon_credit_address,
             std::function<void(const std::string&)> open_address)
    : QDialog(parent) {
    setWindowTitle("About");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Version Code:", this), 0, 0, Qt::AlignLeft);
    grid->addWidget(new QLabel(QString::number(version_code), this), 0, 1, Qt::AlignLeft);
    grid->addWidget(separator(this), 1, 0, 1, 2);
    auto* credit = new QLabel(QString::fromStdString(icon_credit), this);
    // Shows the credit literally; by default QLabel would render text that looks like HTML as rich
    // text.
    credit->setTextFormat(Qt::PlainText);
    grid->addWidget(credit, 2, 0, 1, 2, Qt::AlignLeft);
    credit_button_ = new QPushButton("Visit the Icons' Page", this);
    // No page to visit: the button stays but cannot be pressed.
    credit_button_->setEnabled(!icon_credit_address.empty());
    grid->addWidget(credit_button_, 3, 0, 1, 2, Qt::AlignLeft);
    grid->addWidget(separator(this), 4, 0, 1, 2);
    exit_button_ = new QPushButton("Exit", this);
    grid->addWidget(exit_button_, 5, 0, 1, 2, Qt::AlignLeft);

    // The lambda holds its own copies of the address and the function, since the constructor's
    // arguments are gone by the time of a click. An empty function makes the click do nothing.
    connect(credit_button_, &QPushButton::clicked, this,
            [address = icon_credit_address, open = std::move(open_address)] {
                if (open) open(address);
            });
    connect(exit_button_, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace tessaline
