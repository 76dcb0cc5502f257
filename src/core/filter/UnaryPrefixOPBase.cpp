/*
 * Fills and clears the operator's single child slot; create and the generic setter both attach
 * through set_right.
 */
#include "core/filter/UnaryPrefixOPBase.h"

#include <algorithm>

namespace tessaline {

std::shared_ptr<UnaryPrefixOPBase> UnaryPrefixOPBase::create(const NodePtr& right,
                                                             std::optional<std::string> label) {
    auto op = std::make_shared<UnaryPrefixOPBase>(Key{}, std::move(label));
    op->set_right(right);
    return op;
}

void UnaryPrefixOPBase::set_right_value(const NodeValue& value) {
    set_right(node_from_value(value, "UnaryPrefixOPBase: right"));
}

void UnaryPrefixOPBase::_remove_child(const NodePtr& child) {
    if (!child) return;
    // Writes null instead of erasing, so children_ keeps its one slot and right() can still index
    // it.
    std::replace(children_.begin(), children_.end(), child, NodePtr{});
}

}  // namespace tessaline
