#pragma once
// A column (variable) name.
#include "core/filter/AtomicOperand.h"
#include "core/filter/FilterSanitizers.h"

namespace tessaline {

class VariableAtomicOP : public AtomicOperand {
  public:
    using AtomicOperand::AtomicOperand;
    static std::shared_ptr<VariableAtomicOP> create(
        std::optional<std::string> op, std::optional<std::string> label = std::nullopt) {
        return create_operand<VariableAtomicOP>(op, std::move(label));
    }
    NodePtr clone_unlinked() const override { return clone_as<VariableAtomicOP>(); }
    // A refused text (see operand_refusal) leaves the operand absent.
    void _set_op(const std::optional<std::string>& op) override {
        if (op && operand_refusal("VariableAtomicOP", *op)) {
            operand_ = std::nullopt;
            return;
        }
        AtomicOperand::_set_op(op);
    }
};

}  // namespace tessaline
