/*
 * Holds a symbol and two child slots, left in slot 0 and right in slot 1, and prints them as an
 * infix expression. Both setters go through set_slot, which keeps the children's parent links in
 * step with the slots, so children_ should not be written directly.
 */
#pragma once
// Infix operator: "(" left symbol right ")". The symbol is stored as given.
#include "core/filter/BinaryOPBase.h"

namespace tessaline {

class GenericBinaryOP : public BinaryOPBase {
  public:
    GenericBinaryOP(Key key, std::string symbol, std::optional<std::string> label)
        : BinaryOPBase(key, std::move(label)), symbol_(std::move(symbol)) {}
    static std::shared_ptr<GenericBinaryOP> create(std::string symbol,
                                                   std::optional<std::string> label = "None",
                                                   const NodePtr& left = nullptr,
                                                   const NodePtr& right = nullptr) {
        return create_linked<GenericBinaryOP>(std::move(symbol), std::move(label), left, right);
    }

    const NodePtr& left() const { return children_[0]; }
    const NodePtr& right() const { return children_[1]; }
    void set_left(const NodePtr& node) { set_slot(0, node); }
    void set_right(const NodePtr& node) { set_slot(1, node); }
    // Generic path: raw values raise the "BinaryOPBase: left/right: attempted to add raw
    // operand" errors.
    void set_left_value(const NodeValue& value);
    void set_right_value(const NodeValue& value);

    const std::string& symbol() const { return symbol_; }
    std::optional<std::string> operation() const override { return symbol_; }
    NodePtr clone_unlinked() const override {
        return clone_op_as<GenericBinaryOP>(symbol_, label());
    }

  protected:
    // Operands are attached after make_shared because linking calls shared_from_this, which needs
    // an existing shared owner and so cannot work in the constructor. T lets a derived class reuse
    // the same steps.
    template <class T>
    static std::shared_ptr<T> create_linked(std::string symbol, std::optional<std::string> label,
                                            const NodePtr& left, const NodePtr& right) {
        auto op = std::make_shared<T>(Key{}, std::move(symbol), std::move(label));
        op->set_left(left);
        op->set_right(right);
        return op;
    }
    // An empty slot prints as "<Missing>", but a disabled operand gives no piece, and then the
    // other side stands alone without symbol or parentheses: "a" > "5" with the left side disabled
    // gives just "5".
    std::optional<std::string> compute_phrase(PhraseWalk& walk) const override;

  private:
    std::string symbol_;
};

}  // namespace tessaline
