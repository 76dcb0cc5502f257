#pragma once
// Operator with exactly one child slot, right (0).
#include "core/filter/OPBase.h"

namespace tessaline {

class UnaryPrefixOPBase : public OPBase {
  public:
    UnaryPrefixOPBase(Key key, std::optional<std::string> label) : OPBase(key, std::move(label)) {
        children_.assign(1, nullptr);
    }
    static std::shared_ptr<UnaryPrefixOPBase> create(
        const NodePtr& right = nullptr, std::optional<std::string> label = std::nullopt);

    const NodePtr& right() const { return children_[0]; }
    void set_right(const NodePtr& node) { set_slot(0, node); }
    // Generic path: raw values raise "UnaryPrefixOPBase: right: attempted to add raw operand".
    void set_right_value(const NodeValue& value);

    void _remove_child(const NodePtr& child) override;
    NodePtr clone_unlinked() const override { return clone_op_as<UnaryPrefixOPBase>(label()); }

  protected:
    void reset_children() override { children_.assign(1, nullptr); }
};

}  // namespace tessaline
