#pragma once
// Per-keystroke entry checks: a change whose resulting text fails the check is refused.
// digits = only 0-9 or empty; decimal = empty or a text that reads as a double (so a lone "-"
// is refused and a negative number is typed digits first, sign last).
#include <string_view>

class QObject;
class QValidator;

namespace tessaline {

// A validator that accepts exactly the texts check accepts.
QValidator* check_validator(bool (*check)(std::string_view), QObject* parent);
// The decoder dialogs' checks.

QValidator* digits_validator(QObject* parent);
QValidator* decimal_validator(QObject* parent);

}  // namespace tessaline
