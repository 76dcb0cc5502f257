#pragma once
// Base of all operands (leaves). The operand text is fixed at construction, after sanitising.
#include "core/filter/FilterNode.h"

namespace tessaline {

class AtomicOperand : public FilterNode {
  public:
    AtomicOperand(Key, std::optional<std::string> label) : FilterNode(std::move(label)) {}
    static std::shared_ptr<AtomicOperand> create(std::optional<std::string> op,
                                                 std::optional<std::string> label = std::nullopt);

    bool is_atomic() const override { return true; }
    const std::optional<std::string>& operand() const { return operand_; }
    // Sanitises and stores the operand text; absent text gives an absent operand.
    virtual void _set_op(const std::optional<std::string>& op);
    NodePtr clone_unlinked() const override;

  protected:
    template <class T>
    static std::shared_ptr<T> create_operand(const std::optional<std::string>& op,
                                             std::optional<std::string> label) {
        auto node = std::make_shared<T>(Key{}, std::move(label));
        node->_set_op(op);
        return node;
    }
    std::optional<std::string> compute_phrase(PhraseWalk& walk) const override;
    // Copies label, id, flag and operand text without sanitising again.
    template <class T>
    std::shared_ptr<T> clone_as() const {
        auto node = std::make_shared<T>(Key{}, label());
        copy_fields_to(*node);
        node->operand_ = operand_;
        return node;
    }

    std::optional<std::string> operand_;
};

}  // namespace tessaline
