/*
 * Holds a symbol and one operand, and prints them as a prefix expression. The symbol is fixed at
 * construction, while the operand is linked afterwards and its phrase is asked for each time this
 * node's phrase is computed.
 */
#pragma once
// Prefix operator NOT: symbol " (" right ")".
#include "core/filter/UnaryPrefixOPBase.h"

namespace tessaline {

class LogicalUnaryPrefixOP : public UnaryPrefixOPBase {
  public:
    LogicalUnaryPrefixOP(Key key, std::string symbol, std::optional<std::string> label)
        : UnaryPrefixOPBase(key, std::move(label)), symbol_(std::move(symbol)) {}
    static std::shared_ptr<LogicalUnaryPrefixOP> create(std::string symbol,
                                                        std::optional<std::string> label = "None",
                                                        const NodePtr& right = nullptr) {
        return create_linked<LogicalUnaryPrefixOP>(std::move(symbol), std::move(label), right);
    }

    const std::string& symbol() const { return symbol_; }
    std::optional<std::string> operation() const override { return symbol_; }
    NodePtr clone_unlinked() const override {
        return clone_op_as<LogicalUnaryPrefixOP>(symbol_, label());
    }

  protected:
    // The operand is set once the shared owner exists, because linking a child hands it a shared
    // pointer to this operator. Calling set_right from the constructor would fail in
    // shared_from_this.
    template <class T>
    static std::shared_ptr<T> create_linked(std::string symbol, std::optional<std::string> label,
                                            const NodePtr& right) {
        auto op = std::make_shared<T>(Key{}, std::move(symbol), std::move(label));
        op->set_right(right);
        return op;
    }
    std::optional<std::string> compute_phrase(PhraseWalk& walk) const override;

  private:
    std::string symbol_;
};

}  // namespace tessaline
