#pragma once
// Checks a branch of filter nodes before it is stored or used: no loop back to its head, and an
// acceptable kind of operand in every operator slot. Meaning (columns, types) is the database's.
#include <string>
#include <vector>

#include "core/common/Logging.h"
#include "core/common/Result.h"
#include "core/filter/FilterNode.h"

namespace tessaline {

class DBFilterNodeSyntaxValidator {
  public:
    explicit DBFilterNodeSyntaxValidator(LoggerPtr logger = nullptr);

    // True when the branch under root_node leads back to it (by identity, or by label when
    // use_node_labels). Also true for any other loop among the enabled nodes beneath (only a
    // file can hold one), so no search runs forever. node_storage_label is for the log only.
    bool has_graph_loop(const NodePtr& root_node, const std::string& node_storage_label = "",
                        bool use_node_labels = false) const;
    // Each check's failure is one message of the result, in order. One node alone, by its exact
    // class.
    StatusList validate_node_syntax(const NodePtr& node) const;
    // The node and everything enabled beneath it, pre-order (node, left branch, right branch).
    StatusList validate_branch_syntax(const NodePtr& root_node) const;

    bool _has_graph_loop_ro(const NodePtr& root_node, const std::string& node_storage_label) const;
    bool _has_graph_loop_rl(const NodePtr& root_node, const std::string& node_storage_label) const;

  private:
    bool search_loop(const NodePtr& root_node, const std::string& node_storage_label,
                     bool use_node_labels, const char* method) const;

    LoggerPtr logger_;
};

}  // namespace tessaline
