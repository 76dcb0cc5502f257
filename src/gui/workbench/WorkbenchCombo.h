#pragma once
// Editable combo box of the filter workbench: its handler runs when a value is picked from the
// list, when Return is pressed in it, and when it loses focus (committed). Typed values are
// never added to the list; the handler decides what the box keeps.
#include <QComboBox>
#include <QStringList>
#include <string>
#include <vector>

class QAbstractButton;

namespace tessaline {

class WorkbenchCombo : public QComboBox {
    Q_OBJECT
  public:
    explicit WorkbenchCombo(QWidget* parent = nullptr, bool editable = true);

    std::string text() const { return currentText().toStdString(); }
    void set_text(const std::string& text);
    // Replaces the list and keeps the shown text.
    void set_values(const std::vector<std::string>& values);
    std::vector<std::string> values() const;

  signals:
    void committed();

  protected:
    void focusOutEvent(QFocusEvent* event) override;
};

// Return (or Enter) on a focused button presses it, as on the program's other forms.
void press_on_return(QAbstractButton* button);

QStringList to_qstrings(const std::vector<std::string>& values);

}  // namespace tessaline
