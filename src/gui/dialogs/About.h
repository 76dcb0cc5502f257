#pragma once
// The About window: the version code and the icon credit with a link to the icons' page.
#include <QDialog>
#include <functional>
#include <string>

class QPushButton;

namespace tessaline {

class About : public QDialog {
    Q_OBJECT
  public:
    // open_address hands an address to the web browser.
    About(QWidget* parent, int version_code, const std::string& icon_credit,
          const std::string& icon_credit_address,
          std::function<void(const std::string&)> open_address);

    QPushButton* credit_button() const { return credit_button_; }
    QPushButton* exit_button() const { return exit_button_; }

  private:
    QPushButton* credit_button_;
    QPushButton* exit_button_;
};

}  // namespace tessaline
