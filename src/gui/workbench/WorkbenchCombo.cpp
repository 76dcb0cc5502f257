#include "gui/workbench/WorkbenchCombo.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace tessaline {

namespace {

class ReturnPresses : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            auto* button = qobject_cast<QAbstractButton*>(watched);
            // The cast gives null when the watched object is no button. A disabled button is
            // passed over as well, and its key event goes on as usual.
            if (button && button->isEnabled() && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
                button->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

WorkbenchCombo::WorkbenchCombo(QWidget* parent, bool editable) : QComboBox(parent) {
    setEditable(editable);
    setInsertPolicy(QComboBox::NoInsert);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    connect(this, &QComboBox::activated, this, [this](int) { emit committed(); });
    // lineEdit() is null in a box that is not editable, so this connection depends on the flag.
    if (editable) connect(lineEdit(), &QLineEdit::returnPressed, this, &WorkbenchCombo::committed);
}

void WorkbenchCombo::set_text(const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (isEditable()) {
        setEditText(value);
    } else {
        // findText gives -1 for a value that is not in the list, and index -1 leaves a fixed list
        // with nothing selected.
        setCurrentIndex(findText(value));
    }
}

void WorkbenchCombo::set_values(const std::vector<std::string>& values) {
    const QString shown = currentText();
    const QSignalBlocker quiet(this);
    clear();
    addItems(to_qstrings(values));
    // The list opens wide enough for its longest entry, whatever the box's own width.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * view()->frameWidth() + 24);
    if (isEditable()) {
        setEditText(shown);
    } else {
        setCurrentIndex(findText(shown));
    }
}

std::vector<std::string> WorkbenchCombo::values() const {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count()));
    for (int i = 0; i < count(); ++i) out.push_back(itemText(i).toStdString());
    return out;
}

// Return followed by leaving the box commits the same text twice, so a handler must accept a
// repeat.
void WorkbenchCombo::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    // Opening the list takes the focus for a moment; that is no commit.
    if (event->reason() != Qt::PopupFocusReason && isEditable()) emit committed();
}

void press_on_return(QAbstractButton* button) {
    // The button is the filter's parent and deletes it along with itself.
    button->installEventFilter(new ReturnPresses(button));
}

QStringList to_qstrings(const std::vector<std::string>& values) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(values.size()));
    for (const auto& value : values) list << QString::fromStdString(value);
    return list;
}

}  // namespace tessaline
