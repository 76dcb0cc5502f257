#pragma once
// One filter: labelled phrase heads, the graph of nodes behind them, the root phrase and an
// optional filter-wide custom phrase. The only maker of nodes: each gets its type and id here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/Logging.h"
#include "core/common/Result.h"
#include "core/common/bidict.h"
#include "core/filter/DBFilterNodeSyntaxValidator.h"
#include "core/filter/SelectOP.h"

namespace tessaline {

// Named arguments of make_node: op and label for operands and operators; table, column_list
// and label for SelectOP. An absent label gives the class default.
struct NodeArgs {
    std::optional<std::string> op;
    std::optional<std::string> label;
    std::optional<std::string> table;
    ColumnList column_list = std::string();
};

class DBFilter {
  public:
    // "0.3.0": the filter format version written to and accepted from filter files.
    static constexpr const char* VERSION = "0.3.0";

    explicit DBFilter(LoggerPtr logger = nullptr);
    // Frees the loops a hand-made graph may hold (see release_loops).
    ~DBFilter();
    DBFilter(const DBFilter&) = delete;
    DBFilter& operator=(const DBFilter&) = delete;

    // Its own nodes with the same types, ids, labels, texts, flags and links; a node shared by
    // several phrases is one shared node in the copy too.
    std::shared_ptr<DBFilter> deep_copy() const;

    static const bidict<std::string, std::type_index>& _get_node_type_map();
    static const bidict<std::string, std::string>& get_opsymbol_type_map();
    // Type name of the node's exact class; absent (logged) for the base classes.
    std::optional<std::string> get_node_type(const NodePtr& node) const;

    // Throws std::invalid_argument "DBFilter > make_node: requested node type, %s, does not
    // exist" for a name outside the node type map.
    NodePtr make_node(const std::string& node_type, const NodeArgs& args = {});

    void store_node(const NodePtr& node, const std::string& label = "default");
    // Refuses a taken label.
    Status add_node(const NodePtr& node, const std::string& label = "default");
    NodePtr remove_node(const std::string& label);
    Status substitute_node_branch(const std::string& label, const NodePtr& new_root_node);
    NodePtr get_node(const std::string& label) const;
    Status relabel_node(const std::optional<std::string>& current_label,
                        const std::optional<std::string>& new_label);
    bool node_exists(const std::string& label) const;
    std::vector<std::string> get_node_list() const;
    StatusList validate_node(const NodePtr& node,
                             const std::optional<std::string>& node_label = std::nullopt,
                             bool use_node_labels = false) const;

    const NodePtr& root() const { return root_; }
    void set_root(NodePtr node) { root_ = std::move(node); }

    // The custom phrase when set, else the root's phrase, else absent.
    std::optional<std::string> phrase() const;
    std::optional<std::string> get_filter_string() const { return phrase(); }
    bool has_custom_phrase() const { return custom_phrase_ != "None"; }
    const std::string& custom_phrase() const { return custom_phrase_; }
    void set_custom_phrase(std::string text);
    void reset_custom_phrase() { custom_phrase_ = "None"; }

    const std::string& version() const { return version_; }
    std::int64_t node_counter() const { return node_counter_; }
    const LoggerPtr& logger() const { return logger_; }
    const DBFilterNodeSyntaxValidator& syntax_validator() const { return validator_; }

  private:
    void debug(const std::string& operation, const std::string& message) const;
    // Logs the message as debug does and returns it as a failure.
    Failure refuse(const std::string& operation, const std::string& message) const;
    // Children own their nodes, so a loop keeps itself alive. Drops this filter's references,
    // then breaks the child links of every node it made or reaches that nothing outside the
    // loops still holds; nodes still in use elsewhere keep their links.
    void release_loops();
    std::vector<std::pair<std::string, NodePtr>>::iterator find(const std::string& label);
    std::vector<std::pair<std::string, NodePtr>>::const_iterator find(
        const std::string& label) const;

    LoggerPtr logger_;
    std::vector<std::pair<std::string, NodePtr>> nodes_;  // insertion order is kept
    // Position of each label in nodes_, so loading a file of many phrases is not quadratic.
    std::unordered_map<std::string, std::size_t> positions_;
    void append_node(const std::string& label, const NodePtr& node);
    void erase_node(std::vector<std::pair<std::string, NodePtr>>::iterator it);
    NodePtr root_;
    std::vector<std::weak_ptr<FilterNode>> made_;
    std::size_t prune_made_at_ = 64;
    std::int64_t node_counter_ = 0;
    std::string custom_phrase_ = "None";
    std::string version_ = VERSION;
    DBFilterNodeSyntaxValidator validator_;
};

}  // namespace tessaline
