#pragma once
// Free SQL text typed by the user (a custom phrase); only cut at the first ";".
#include "core/filter/AtomicOperand.h"

namespace tessaline {

class CustomAtomicOP : public AtomicOperand {
  public:
    using AtomicOperand::AtomicOperand;
    static std::shared_ptr<CustomAtomicOP> create(std::optional<std::string> op,
                                                  std::optional<std::string> label = std::nullopt) {
        return create_operand<CustomAtomicOP>(op, std::move(label));
    }
    void _set_op(const std::optional<std::string>& op) override;
    std::optional<std::string> operation() const override { return operand(); }
    NodePtr clone_unlinked() const override { return clone_as<CustomAtomicOP>(); }
};

}  // namespace tessaline
