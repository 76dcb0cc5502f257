#pragma once
// State of one phrase print: the nodes on the current path (to stop at loops), the pieces
// already printed (a phrase shared by several parents is printed once per read), and why the
// walk stopped, if it did.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tessaline {

class FilterNode;

class PhraseWalk {
  public:
    enum class Stop { None, Loop, TooLarge };

    // Nesting beyond this many operators cannot come from the workbench; it stops the walk
    // before the stack runs out.
    static constexpr std::size_t MAX_DEPTH = 2000;
    // SQLite refuses statements longer than 1,000,000 bytes (its default SQLITE_MAX_SQL_LENGTH),
    // so a longer phrase can never run; stopping there also keeps shared sub-phrases from
    // blowing the text up exponentially.
    static constexpr std::size_t MAX_PHRASE_LENGTH = 1000000;

    Stop stop = Stop::None;
    std::size_t depth = 0;
    std::unordered_set<const FilterNode*> on_path;
    std::unordered_map<const FilterNode*, std::optional<std::string>> printed;
    // Nodes whose piece is a flat chain "(a OP b OP c)" of one associative operator, by that
    // operator: a parent of the same operator prints the chain without its parentheses.
    std::unordered_map<const FilterNode*, std::string> chains;
};

}  // namespace tessaline
