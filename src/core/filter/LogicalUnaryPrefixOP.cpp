/*
 * Prints the symbol before its parenthesised operand; a disabled operand leaves no phrase, while
 * an empty slot prints "<Missing>".
 */
#include "core/filter/LogicalUnaryPrefixOP.h"

namespace tessaline {

std::optional<std::string> LogicalUnaryPrefixOP::compute_phrase(PhraseWalk& walk) const {
    if (!enabled()) return std::nullopt;
    const auto right_piece = slot_piece(0, walk);
    if (!right_piece || right_piece->empty()) return std::nullopt;
    return symbol_ + " (" + *right_piece + ")";
}

}  // namespace tessaline
