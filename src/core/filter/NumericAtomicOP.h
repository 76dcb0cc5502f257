#pragma once
// A numeric literal, kept as the sanitised text it was given.
#include "core/filter/AtomicOperand.h"

namespace tessaline {

class NumericAtomicOP : public AtomicOperand {
  public:
    using AtomicOperand::AtomicOperand;
    static std::shared_ptr<NumericAtomicOP> create(
        std::optional<std::string> op, std::optional<std::string> label = std::nullopt) {
        return create_operand<NumericAtomicOP>(op, std::move(label));
    }
    NodePtr clone_unlinked() const override { return clone_as<NumericAtomicOP>(); }
};

}  // namespace tessaline
