#pragma once
// Reading a filter file: the document is checked whole first (JSON, every member the reader
// uses, known node types), so a broken file never leaves a half-made filter behind; then the
// nodes are made through the filter's make_node and linked by their file ids.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

class DBFilter;

struct FilterFileNode {
    std::string id;
    std::string type;
    std::string label;
    bool enabled = true;
    std::optional<std::string> op;      // "operand" or "operation"
    std::optional<std::string> table;   // SelectOP
    std::optional<std::string> column;  // SelectOP
    std::vector<std::string> parents;
    std::vector<std::string> children;  // operators only
};

struct FilterDocument {
    std::string filter_name;
    std::string filter_version;
    std::string filter_root;
    std::string custom_filter_str;
    std::vector<FilterFileNode> nodes;                         // file order
    std::vector<std::pair<std::string, std::string>> phrases;  // label, head id
};

// What one filter file may hold. A filter built in the workbench has tens of nodes; these
// bounds keep a hostile file from freezing it.
inline constexpr std::size_t MAX_FILTER_FILE_BYTES = 16u << 20;  // 16 MiB
inline constexpr std::size_t MAX_FILTER_NODES = 10000;
inline constexpr std::size_t MAX_FILTER_PHRASES = 10000;

// The error names the first member that is missing or of the wrong kind, or the bound a file
// passes (size, nodes, phrases, or links of one node).
Result<FilterDocument> parse_filter_document(const std::string& text);

// Fills an empty filter; dangling ids are reported through debug and left out.
void build_filter_from_document(const FilterDocument& document, DBFilter& filter,
                                const std::function<void(const std::string&)>& debug);

}  // namespace tessaline
