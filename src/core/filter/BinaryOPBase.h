/*
 * Keeps two slots from construction through reset and removal, with null for an empty one, so
 * position alone tells left from right.
 */
#pragma once
// Operator with exactly two child slots: left (0) and right (1).
#include "core/filter/OPBase.h"

namespace tessaline {

class BinaryOPBase : public OPBase {
  public:
    BinaryOPBase(Key key, std::optional<std::string> label) : OPBase(key, std::move(label)) {
        // Both slots must exist before a child is linked, because removal only overwrites slots.
        children_.assign(2, nullptr);
    }
    static std::shared_ptr<BinaryOPBase> create(std::optional<std::string> label = std::nullopt) {
        return std::make_shared<BinaryOPBase>(Key{}, std::move(label));
    }
    void _remove_child(const NodePtr& child) override;
    NodePtr clone_unlinked() const override { return clone_op_as<BinaryOPBase>(label()); }

  protected:
    void reset_children() override { children_.assign(2, nullptr); }
};

}  // namespace tessaline
