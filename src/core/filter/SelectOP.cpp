/*
 * Builds the SELECT head text once, at construction, and later joins it with the right child's
 * phrase. Table and columns pass through the sanitisers on their way into head_; printing only
 * appends a WHERE clause. Cloning copies the finished head instead of rebuilding it.
 */
#include "core/filter/SelectOP.h"

#include "core/filter/FilterSanitizers.h"

namespace tessaline {
namespace {

// A list is first written as "['a', 'b']"; the sanitiser then leaves "a,b".
std::string column_list_text(const ColumnList& column_list) {
    if (const auto* text = std::get_if<std::string>(&column_list)) return *text;
    std::string out = "[";
    const auto& names = std::get<std::vector<std::string>>(column_list);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "'" + names[i] + "'";
    }
    return out + "]";
}

}  // namespace

SelectOP::SelectOP(Key key, const std::optional<std::string>& table, const ColumnList& column_list,
                   std::optional<std::string> label)
    : UnaryPrefixOPBase(key, std::move(label)) {
    const auto table_text = table ? sanitize_atomic_operand(*table) : std::nullopt;
    const auto columns_text = sanitize_column_names(column_list_text(column_list));
    head_ = "SELECT " + columns_text.value_or("None") + " FROM " + table_text.value_or("None");
}

std::shared_ptr<SelectOP> SelectOP::create(const std::optional<std::string>& table,
                                           const ColumnList& column_list, const NodePtr& right,
                                           std::optional<std::string> label) {
    auto op = std::make_shared<SelectOP>(Key{}, table, column_list, std::move(label));
    op->set_right(right);
    return op;
}

NodePtr SelectOP::clone_unlinked() const {
    // The arguments here only satisfy the constructor: the head made from them is overwritten
    // next, so text that is already sanitised does not go through the sanitisers again.
    auto copy = clone_op_as<SelectOP>(std::nullopt, ColumnList{std::string()}, label());
    copy->head_ = head_;
    return copy;
}

std::optional<std::string> SelectOP::compute_phrase(PhraseWalk& walk) const {
    if (!enabled()) return std::nullopt;
    const auto right_piece = slot_piece(0, walk);
    // A missing or empty condition must not leave a bare WHERE: "SELECT a,b FROM t" prints alone,
    // while a right piece "a = 1" gives "SELECT a,b FROM t WHERE a = 1".
    if (!right_piece || right_piece->empty()) return head_;
    return head_ + " WHERE " + *right_piece;
}

}  // namespace tessaline
