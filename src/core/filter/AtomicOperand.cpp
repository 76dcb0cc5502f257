/*
 * Sanitises an operand's text once, on the way in, and from then on returns the stored result
 * unchanged as the leaf's phrase.
 */
#include "core/filter/AtomicOperand.h"

#include "core/filter/FilterSanitizers.h"

namespace tessaline {

std::shared_ptr<AtomicOperand> AtomicOperand::create(std::optional<std::string> op,
                                                     std::optional<std::string> label) {
    return create_operand<AtomicOperand>(op, std::move(label));
}

void AtomicOperand::_set_op(const std::optional<std::string>& op) {
    // The sanitiser can itself return nothing, so even given text may leave the operand absent.
    operand_ = op ? sanitize_atomic_operand(*op) : std::nullopt;
}

std::optional<std::string> AtomicOperand::compute_phrase(PhraseWalk&) const {
    return operand_;
}

NodePtr AtomicOperand::clone_unlinked() const {
    return clone_as<AtomicOperand>();
}

}  // namespace tessaline
