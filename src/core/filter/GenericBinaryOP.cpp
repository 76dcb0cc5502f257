#include "core/filter/GenericBinaryOP.h"

#include "core/filter/PhraseWalk.h"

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
    // AND and OR chains print flat, "(a OR b OR c)": SQLite parses a flat chain in constant
    // depth, where "((a OR b) OR c)" nests once per condition and overflows its parser stack
    // at about a hundred.
    const bool associative = symbol_ == "AND" || symbol_ == "OR";
    auto chain_of = [&](std::size_t slot) -> const std::string* {
        const auto found = walk.chains.find(children_.at(slot).get());
        return found == walk.chains.end() ? nullptr : &found->second;
    };
    auto inner = [&](std::size_t slot, const std::string& piece) {
        const std::string* chain = associative ? chain_of(slot) : nullptr;
        // A chain piece is "(...)"; its brackets go when it joins this chain.
        return chain != nullptr && *chain == symbol_ && piece.size() >= 2
                   ? piece.substr(1, piece.size() - 2)
                   : piece;
    };
    if (has_left && has_right) {
        if (associative) walk.chains[this] = symbol_;
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of operator+.
        std::string joined = "(";
        joined.append(inner(0, *left_piece)).append(" ").append(symbol_).append(" ");
        joined.append(inner(1, *right_piece)).append(")");
        return joined;
    }
    const std::size_t shown = has_left ? 0 : 1;
    if (has_left || has_right) {
        // The one piece shown is this node's piece, chain and all.
        if (const std::string* chain = chain_of(shown)) walk.chains[this] = *chain;
        return has_left ? left_piece : right_piece;
    }
    return std::nullopt;
}

}  // namespace tessaline
