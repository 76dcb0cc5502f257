#pragma once
// One CSV cell holding a ";"-joined list of numbers, e.g. "12.5;30;47.25;60".
#include <string_view>
#include <vector>

namespace tessaline {

// Each piece is read as a decimal floating-point number ("nan" gives NaN); blanks around a piece
// are allowed. Throws std::invalid_argument naming the piece when one is not a number.
std::vector<double> parse_list(std::string_view text);

}  // namespace tessaline
