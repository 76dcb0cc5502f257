/*
 * Keeps an operator's child list and the children's parent links in step, and tears deep graphs
 * down with a queue. Adding a child, filling a slot and unlinking update both sides of a link,
 * whereas removing or replacing a child changes only this side.
 */
#include "core/filter/OPBase.h"

#include <algorithm>
#include <stdexcept>

namespace tessaline {

NodePtr node_from_value(const NodeValue& value, const std::string& where) {
    if (std::holds_alternative<std::monostate>(value)) return nullptr;
    if (const auto* node = std::get_if<NodePtr>(&value)) return *node;
    throw std::invalid_argument(where + ": attempted to add raw operand <" +
                                node_value_text(value) +
                                ">. Warp operand in AtomicOperand class first");
}

OPBase::~OPBase() {
    // Children whose last owner goes here are released by the outermost destructor in a loop
    // instead of inside each other's destructors.
    thread_local std::vector<NodePtr> pending;
    thread_local bool draining = false;
    for (auto& child : children_) {
        if (child) pending.push_back(std::move(child));
    }
    // A destructor that runs inside the loop below only queues its children; the outermost one on
    // this thread releases them.
    if (draining) return;
    draining = true;
    while (!pending.empty()) {
        // Moved out of the vector before its release, because that release can run a destructor
        // that pushes to pending again.
        NodePtr last = std::move(pending.back());
        pending.pop_back();
        last.reset();
    }
    draining = false;
}

std::shared_ptr<OPBase> OPBase::create(const std::vector<NodePtr>& children,
                                       std::optional<std::string> label) {
    auto op = std::make_shared<OPBase>(Key{}, std::move(label));
    for (const auto& child : children) op->_add_child(child);
    return op;
}

// The operator must already be owned by a shared_ptr, since self() is handed to the child.
void OPBase::_add_child(const NodePtr& child) {
    children_.push_back(child);
    if (child) child->_add_parent(self());
}

void OPBase::_add_child_value(const NodeValue& value) {
    _add_child(node_from_value(value, "OPBase: _add_child"));
}

void OPBase::_remove_child(const NodePtr& child) {
    if (!child) return;
    std::erase(children_, child);
}

void OPBase::_replace_child(const NodePtr& current, const NodePtr& replacement) {
    if (!replacement) {
        _remove_child(current);
        return;
    }
    if (!current) return;
    std::replace(children_.begin(), children_.end(), current, replacement);
}

void OPBase::unlink() {
    FilterNode::unlink();
    const OpPtr me = self();
    for (const auto& child : children_) {
        if (child) child->_remove_parent(me);
    }
    // Cleared last, because the loop above still needs the list to reach each child.
    reset_children();
}

NodePtr OPBase::clone_unlinked() const {
    return clone_op_as<OPBase>(label());
}

std::optional<std::string> OPBase::compute_phrase(PhraseWalk&) const {
    return std::nullopt;
}

void OPBase::set_slot(std::size_t slot, const NodePtr& node) {
    // A copy, not a reference: it keeps the old child alive after the slot is overwritten, so that
    // its parent link can still be removed. An index outside the slots throws here.
    const NodePtr old = children_.at(slot);
    children_[slot] = node;
    // A node still held in another slot keeps this operator as its parent.
    if (old && std::find(children_.begin(), children_.end(), old) == children_.end()) {
        old->_remove_parent(this);
    }
    if (node) node->_add_parent(self());
}

std::optional<std::string> OPBase::slot_piece(std::size_t slot, PhraseWalk& walk) const {
    const NodePtr& child = children_.at(slot);
    if (!child) return std::string("<Missing>");
    if (!child->enabled()) return std::nullopt;
    return child->phrase_in(walk);
}

}  // namespace tessaline
