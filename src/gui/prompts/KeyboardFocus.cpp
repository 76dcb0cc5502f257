#include "gui/prompts/KeyboardFocus.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tessaline {

bool text_entry_has_focus() {
    QWidget* focus = QApplication::focusWidget();
    if (auto* entry = qobject_cast<QLineEdit*>(focus)) return !entry->isReadOnly();
    return qobject_cast<QAbstractSpinBox*>(focus) || qobject_cast<QTextEdit*>(focus) ||
           qobject_cast<QPlainTextEdit*>(focus);
}

bool entry_or_chooser_has_focus() {
    if (text_entry_has_focus()) return true;
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return false;
    // The line edit of an editable combo box is a child of the box.
    return qobject_cast<QComboBox*>(focus) || qobject_cast<QComboBox*>(focus->parentWidget()) ||
           qobject_cast<QAbstractItemView*>(focus);
}

}  // namespace tessaline
