#pragma once
// Entry fields: per-keystroke checks that refuse a change whose text fails them; number fields
// with a validator where Qt has one and a tooltip that says the limits before they are hit, and
// reading that refuses a typed value with a plain EntryError naming the field and what it
// accepts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QLineEdit;
class QObject;
class QValidator;

namespace tessaline {

// A validator that accepts exactly the texts check accepts (core's entry checks, such as
// is_digits_entry, so a lone "-" is refused and a negative number is typed digits first, sign
// last).
QValidator* check_validator(bool (*check)(std::string_view), QObject* parent);

// "a whole number from 1 to 1000", "a whole number of at least 0", "a number".
std::string whole_numbers_text(std::optional<std::int64_t> lowest,
                               std::optional<std::int64_t> highest);
std::string numbers_text(std::optional<double> lowest, std::optional<double> highest);

// Validator and tooltip; an empty field may be left empty while typing.
void limit_to_whole_numbers(QLineEdit* entry, const std::string& field,
                            std::optional<std::int64_t> lowest,
                            std::optional<std::int64_t> highest);
void limit_to_numbers(QLineEdit* entry, const std::string& field, std::optional<double> lowest,
                      std::optional<double> highest);

// The entry's trimmed text as a number within the limits; EntryError otherwise, e.g.
// "Bins must be a whole number of at least 0; \"2x\" is not."
std::int64_t whole_number_in(const QLineEdit& entry, const std::string& field,
                             std::optional<std::int64_t> lowest,
                             std::optional<std::int64_t> highest);
double number_in(const QLineEdit& entry, const std::string& field, std::optional<double> lowest,
                 std::optional<double> highest);
// The same for a text taken from elsewhere (a settings panel).
std::int64_t whole_number_in(const std::string& text, const std::string& field,
                             std::optional<std::int64_t> lowest,
                             std::optional<std::int64_t> highest);
double number_in(const std::string& text, const std::string& field, std::optional<double> lowest,
                 std::optional<double> highest);

}  // namespace tessaline
