#pragma once
// A numeric literal, kept as the sanitised text it was given.
#include "core/filter/AtomicOperand.h"
#include "core/filter/FilterSanitizers.h"

namespace tessaline {

class NumericAtomicOP : public AtomicOperand {
  public:
    using AtomicOperand::AtomicOperand;
    static std::shared_ptr<NumericAtomicOP> create(
        std::optional<std::string> op, std::optional<std::string> label = std::nullopt) {
        return create_operand<NumericAtomicOP>(op, std::move(label));
    }
    NodePtr clone_unlinked() const override { return clone_as<NumericAtomicOP>(); }
    // A refused text (see operand_refusal) leaves the operand absent.
    void _set_op(const std::optional<std::string>& op) override {
        if (op && operand_refusal("NumericAtomicOP", *op)) {
            operand_ = std::nullopt;
            return;
        }
        AtomicOperand::_set_op(op);
    }
};

}  // namespace tessaline
