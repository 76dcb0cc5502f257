/*
 * Splits the text at semicolons, strips blanks from each piece and converts it. The first piece
 * that fails to convert throws, so no partial list is returned. k semicolons make k + 1 pieces, so
 * a trailing one adds an empty piece.
 */
#include "core/numerics/ParseList.h"

#include <stdexcept>
#include <string>

#include "core/common/NumberFormat.h"

namespace tessaline {

std::vector<double> parse_list(std::string_view text) {
    std::vector<double> values;
    constexpr std::string_view BLANKS = " \t\r\n";
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(';', start);
        std::string_view piece =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        // An all-blank piece is handled apart, because substr throws when its start is npos.
        const std::size_t first = piece.find_first_not_of(BLANKS);
        piece = first == std::string_view::npos
                    ? std::string_view{}
                    : piece.substr(first, piece.find_last_not_of(BLANKS) - first + 1);
        const std::optional<double> value = parse_double(piece);
        if (!value)
            throw std::invalid_argument("Not a number in a list: \"" + std::string(piece) + "\"");
        values.push_back(*value);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return values;
}

}  // namespace tessaline
