#pragma once
// Row-selection expressions over a table's columns, parsed into a small tree and evaluated in
// memory (never turned into SQL text). Grammar, loosest binding first:
//
//   expr    := and ( ("or" | "||") and )*
//   and     := not ( ("and" | "&&") not )*
//   not     := ("not" | "!") not | compare
//   compare := sum [ ("<" | "<=" | ">" | ">=" | "==" | "=" | "!=" | "<>") sum ]
//   sum     := product ( ("+" | "-") product )*
//   product := unary ( ("*" | "/" | "%") unary )*
//   unary   := ("-" | "+") unary | power
//   power   := primary [ "**" unary ]
//   primary := number | column name | "(" expr ")"
//
// Keywords are case-insensitive; column names are letters, digits and "_" (not starting with a
// digit) and must be numeric columns of the table. Values are doubles; a NULL cell is NaN, and
// a comparison with NaN is false (except "!=", which is true). A row is selected when its value
// is neither 0 nor NaN.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Result.h"
#include "core/common/Table.h"

namespace tessaline {

class RowExpression {
  public:
    // Errors name the position: "unexpected ')' at position 7".
    static Result<RowExpression> parse(std::string_view text);

    // One flag per row (1 selected). Fails on an unknown or non-numeric column.
    Result<std::vector<std::uint8_t>> evaluate(const Table& table) const;
    std::vector<std::string> column_names() const;

    struct Node;

  private:
    std::shared_ptr<const Node> root_;
};

}  // namespace tessaline
