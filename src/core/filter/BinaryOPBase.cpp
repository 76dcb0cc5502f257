/*
 * Empties each slot that holds the child without erasing it, so left and right keep their
 * positions.
 */
#include "core/filter/BinaryOPBase.h"

#include <algorithm>

namespace tessaline {

void BinaryOPBase::_remove_child(const NodePtr& child) {
    if (!child) return;
    std::replace(children_.begin(), children_.end(), child, NodePtr{});
}

}  // namespace tessaline
