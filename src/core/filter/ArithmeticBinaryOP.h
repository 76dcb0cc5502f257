/*
 * Adds no state and no rules of its own: creation and cloning only name this exact class, so that
 * looking up a node by its dynamic type finds an arithmetic operator and not the generic base.
 */
#pragma once
// Infix operator for the symbols +, -, *, /, %; its type alone picks the validator's rules.
#include "core/filter/GenericBinaryOP.h"

namespace tessaline {

class ArithmeticBinaryOP : public GenericBinaryOP {
  public:
    using GenericBinaryOP::GenericBinaryOP;
    // A label left out becomes the text "None", which is a present label.
    static std::shared_ptr<ArithmeticBinaryOP> create(std::string symbol,
                                                      std::optional<std::string> label = "None",
                                                      const NodePtr& left = nullptr,
                                                      const NodePtr& right = nullptr) {
        return create_linked<ArithmeticBinaryOP>(std::move(symbol), std::move(label), left, right);
    }
    NodePtr clone_unlinked() const override {
        return clone_op_as<ArithmeticBinaryOP>(symbol(), label());
    }
};

}  // namespace tessaline
