#include "core/filter/GenericBinaryOP.h"

namespace tessaline {

void GenericBinaryOP::set_left_value(const NodeValue& value) {
    set_left(node_from_value(value, "BinaryOPBase: left"));
}

void GenericBinaryOP::set_right_value(const NodeValue& value) {
    set_right(node_from_value(value, "BinaryOPBase: right"));
}

std::optional<std::string> GenericBinaryOP::compute_phrase(PhraseWalk& walk) const {
    if (!enabled()) return std::nullopt;
    const auto left_piece = slot_piece(0, walk);
    const auto right_piece = slot_piece(1, walk);
    // An empty text (a custom operand that began with ";") counts as no piece, like an absent
    // one, so the other side still prints.
    const bool has_left = left_piece && !left_piece->empty();
    const bool has_right = right_piece && !right_piece->empty();
    if (has_left && has_right) return "(" + *left_piece + " " + symbol_ + " " + *right_piece + ")";
    if (has_left) return left_piece;
    if (has_right) return right_piece;
    return std::nullopt;
}

}  // namespace tessaline
