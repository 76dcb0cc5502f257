#include "gui/prompts/EntryCheck.h"

#include <QDoubleValidator>
#include <QIntValidator>
#include <QLineEdit>
#include <QLocale>
#include <QValidator>
#include <cmath>
#include <limits>

#include "core/common/NumberFormat.h"
#include "gui/prompts/CallbackError.h"

namespace tessaline {

namespace {

class CheckValidator : public QValidator {
  public:
    CheckValidator(bool (*check)(std::string_view), QObject* parent)
        : QValidator(parent), check_(check) {}
    State validate(QString& text, int& /*position*/) const override {
        return check_(text.toStdString()) ? Acceptable : Invalid;
    }

  private:
    bool (*check_)(std::string_view);
};

template <class T>
std::string range_text(const char* kind, std::optional<T> lowest, std::optional<T> highest,
                       std::string (*show)(T)) {
    std::string text = kind;
    if (lowest && highest) return text + " from " + show(*lowest) + " to " + show(*highest);
    if (lowest) return text + " of at least " + show(*lowest);
    if (highest) return text + " of at most " + show(*highest);
    return text;
}

std::string show_whole(std::int64_t value) {
    return std::to_string(value);
}

std::string show_number(double value) {
    return format_double(value, false);
}

[[noreturn]] void refuse(const std::string& field, const std::string& accepts,
                         const std::string& text) {
    const std::string what = text.empty() ? "it is empty" : "\"" + text + "\" is not";
    throw EntryError(field + " must be " + accepts + "; " + what + ".");
}

QString tooltip(const std::string& field, const std::string& accepts) {
    return QString::fromStdString(field + ": " + accepts);
}

}  // namespace

QValidator* check_validator(bool (*check)(std::string_view), QObject* parent) {
    return new CheckValidator(check, parent);
}

std::string whole_numbers_text(std::optional<std::int64_t> lowest,
                               std::optional<std::int64_t> highest) {
    return range_text<std::int64_t>("a whole number", lowest, highest, &show_whole);
}

std::string numbers_text(std::optional<double> lowest, std::optional<double> highest) {
    return range_text<double>("a number", lowest, highest, &show_number);
}

void limit_to_whole_numbers(QLineEdit* entry, const std::string& field,
                            std::optional<std::int64_t> lowest,
                            std::optional<std::int64_t> highest) {
    // The validator's lower bound stays at or below 0, so typing "-" or a first digit is never
    // refused; the bounds are checked on reading.
    constexpr auto int_max = std::numeric_limits<int>::max();
    const int bottom = lowest && *lowest < 0 ? static_cast<int>(*lowest) : (lowest ? 0 : -int_max);
    const int top = highest && *highest < int_max ? static_cast<int>(*highest) : int_max;
    entry->setValidator(new QIntValidator(bottom, top, entry));
    entry->setToolTip(tooltip(field, whole_numbers_text(lowest, highest)));
}

void limit_to_numbers(QLineEdit* entry, const std::string& field, std::optional<double> lowest,
                      std::optional<double> highest) {
    auto* validator = new QDoubleValidator(entry);
    // Files and entries use the point as the decimal sign, whatever the desktop's language.
    validator->setLocale(QLocale::c());
    validator->setNotation(QDoubleValidator::ScientificNotation);
    if (lowest && *lowest >= 0) validator->setBottom(0);
    entry->setValidator(validator);
    entry->setToolTip(tooltip(field, numbers_text(lowest, highest)));
}

std::int64_t whole_number_in(const std::string& text, const std::string& field,
                             std::optional<std::int64_t> lowest,
                             std::optional<std::int64_t> highest) {
    const std::optional<std::int64_t> value = parse_int64(text);
    if (!value || (lowest && *value < *lowest) || (highest && *value > *highest))
        refuse(field, whole_numbers_text(lowest, highest), text);
    return *value;
}

double number_in(const std::string& text, const std::string& field, std::optional<double> lowest,
                 std::optional<double> highest) {
    const std::optional<double> value = parse_double(text);
    if (!value || !std::isfinite(*value) || (lowest && *value < *lowest) ||
        (highest && *value > *highest))
        refuse(field, numbers_text(lowest, highest), text);
    return *value;
}

std::int64_t whole_number_in(const QLineEdit& entry, const std::string& field,
                             std::optional<std::int64_t> lowest,
                             std::optional<std::int64_t> highest) {
    return whole_number_in(entry.text().trimmed().toStdString(), field, lowest, highest);
}

double number_in(const QLineEdit& entry, const std::string& field, std::optional<double> lowest,
                 std::optional<double> highest) {
    return number_in(entry.text().trimmed().toStdString(), field, lowest, highest);
}

}  // namespace tessaline
