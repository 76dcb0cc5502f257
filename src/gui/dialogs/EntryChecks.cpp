/*
 * Wraps plain text predicates as QValidator objects, so that an input field can consult one on
 * each change.
 */
#include "gui/dialogs/EntryChecks.h"

#include <QValidator>
#include <string_view>

#include "core/raw/DecoderForm.h"

namespace tessaline {

namespace {

class CheckValidator : public QValidator {
  public:
    CheckValidator(bool (*check)(std::string_view), QObject* parent)
        : QValidator(parent), check_(check) {}
    State validate(QString& text, int& /*position*/) const override {
        // A failing text is Invalid rather than Intermediate, because a line edit lets an
        // Intermediate text stay in the field.
        return check_(text.toStdString()) ? Acceptable : Invalid;
    }

  private:
    bool (*check_)(std::string_view);
};

}  // namespace

// The parent owns the validator; with a null parent the caller has to delete it.
QValidator* check_validator(bool (*check)(std::string_view), QObject* parent) {
    return new CheckValidator(check, parent);
}

QValidator* digits_validator(QObject* parent) {
    return new CheckValidator(&is_digits_entry, parent);
}

QValidator* decimal_validator(QObject* parent) {
    return new CheckValidator(&is_decimal_entry, parent);
}

}  // namespace tessaline
