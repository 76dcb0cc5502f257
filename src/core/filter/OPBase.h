#pragma once
// Base of all operators. A bare OPBase has a plain child list that grows and shrinks; the
// binary and prefix bases keep a fixed number of slots (null = empty slot).
#include "core/filter/FilterNode.h"

namespace tessaline {

class OPBase : public FilterNode {
  public:
    OPBase(Key, std::optional<std::string> label) : FilterNode(std::move(label)) {}
    // Releases children without recursion, so a very deep graph cannot exhaust the stack.
    ~OPBase() override;
    static std::shared_ptr<OPBase> create(const std::vector<NodePtr>& children = {},
                                          std::optional<std::string> label = std::nullopt);

    bool is_atomic() const override { return false; }

    // A node is appended and linked back; null appends an empty slot.
    void _add_child(const NodePtr& child);
    // Generic path: raw values raise "OPBase: _add_child: attempted to add raw operand <...>".
    void _add_child_value(const NodeValue& value);
    // Removes every occurrence (fixed-slot operators empty the slots instead); parents untouched.
    virtual void _remove_child(const NodePtr& child);
    // Every slot holding current now holds replacement; null replacement removes. Parent lists
    // are the caller's business.
    void _replace_child(const NodePtr& current, const NodePtr& replacement);
    const std::vector<NodePtr>& _list_children() const override { return children_; }

    void unlink() override;
    NodePtr clone_unlinked() const override;

  protected:
    // Fixed-slot operators restore their empty slots.
    virtual void reset_children() { children_.clear(); }
    std::optional<std::string> compute_phrase(PhraseWalk& walk) const override;
    OpPtr self() { return std::static_pointer_cast<OPBase>(shared_from_this()); }
    // Writer of a fixed slot: unlinks the old child, stores and links the new one.
    void set_slot(std::size_t slot, const NodePtr& node);
    // The piece a slot gives to its operator's phrase: "<Missing>" when empty, nothing when the
    // child is disabled, else the child's phrase.
    std::optional<std::string> slot_piece(std::size_t slot, PhraseWalk& walk) const;
    template <class T, class... Args>
    std::shared_ptr<T> clone_op_as(Args&&... args) const {
        auto node = std::make_shared<T>(Key{}, std::forward<Args>(args)...);
        copy_fields_to(*node);
        return node;
    }

    std::vector<NodePtr> children_;

  private:
    friend class DBFilter;  // deep copies relink nodes directly
};

// Throws the "attempted to add raw operand" error unless value is a node or nothing.
NodePtr node_from_value(const NodeValue& value, const std::string& where);

}  // namespace tessaline
