/*
 * Adds no state to the operand base; it only supplies its own type to the shared create and clone
 * templates.
 */
#pragma once
// A column (variable) name.
#include "core/filter/AtomicOperand.h"

namespace tessaline {

class VariableAtomicOP : public AtomicOperand {
  public:
    using AtomicOperand::AtomicOperand;
    static std::shared_ptr<VariableAtomicOP> create(
        std::optional<std::string> op, std::optional<std::string> label = std::nullopt) {
        return create_operand<VariableAtomicOP>(op, std::move(label));
    }
    // Virtual, so cloning through a base pointer still names this type; a further subclass must
    // override it again.
    NodePtr clone_unlinked() const override { return clone_as<VariableAtomicOP>(); }
};

}  // namespace tessaline
