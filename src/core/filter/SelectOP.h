#pragma once
// "SELECT columns FROM table", with the right child as the WHERE clause.
#include <variant>

#include "core/filter/UnaryPrefixOPBase.h"

namespace tessaline {

// One text (such as "*") or a list of column names.
using ColumnList = std::variant<std::string, std::vector<std::string>>;

class SelectOP : public UnaryPrefixOPBase {
  public:
    // table and columns are sanitised; a part that sanitises to nothing reads "None".
    SelectOP(Key key, const std::optional<std::string>& table, const ColumnList& column_list,
             std::optional<std::string> label);
    static std::shared_ptr<SelectOP> create(const std::optional<std::string>& table,
                                            const ColumnList& column_list,
                                            const NodePtr& right = nullptr,
                                            std::optional<std::string> label = "None");

    // The head text "SELECT %s FROM %s".
    const std::string& symbol() const { return head_; }
    std::optional<std::string> operation() const override { return head_; }
    NodePtr clone_unlinked() const override;

  protected:
    std::optional<std::string> compute_phrase(PhraseWalk& walk) const override;

  private:
    std::string head_;
};

}  // namespace tessaline
