/*
 * Swaps in the free-text sanitiser: given text yields a present operand, even if cut down to
 * nothing, and absent text stays absent.
 */
#include "core/filter/CustomAtomicOP.h"

#include "core/filter/FilterSanitizers.h"

namespace tessaline {

void CustomAtomicOP::_set_op(const std::optional<std::string>& op) {
    operand_ = op ? std::optional<std::string>(sanitize_custom_atomic_operand(*op)) : std::nullopt;
}

}  // namespace tessaline
