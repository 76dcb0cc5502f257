#include "core/filter/DBFilterNodeSyntaxValidator.h"

#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "core/filter/FilterNodes.h"
#include "core/filter/PhraseWalk.h"

namespace tessaline {
namespace {

constexpr const char* PREFIX = "DBFilterNodeSyntaxValidator > ";
// Node visits a branch check may make before it gives up; a graph built in the workbench needs
// a few dozen. Bounds the work on shared sub-phrases of hand-made files.
constexpr std::size_t MAX_CHECK_VISITS = 100000;

// Compares the dynamic type, so an object of a class derived from T does not match, as it would
// with dynamic_cast. Null matches nothing, which lets callers test an empty slot without a check
// of their own.
template <class T>
bool is_exactly(const NodePtr& node) {
    return node && typeid(*node) == typeid(T);
}

std::string text_or_none(const std::optional<std::string>& text) {
    return text ? *text : std::string("None");
}

// Fills the %s of a message in order.
std::string format_message(const std::string& pattern, const std::vector<std::string>& values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Inserted text is not scanned again, so a label that contains %s cannot use up the next
        // value. Once the values run out, a further %s is copied as it stands. With values A and
        // NOT, "'%s: %s' missing" becomes "'A: NOT' missing".
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' &&
            next < values.size()) {
            out += values[next++];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// State of one search. The logger is held by reference, so the object must not outlive the
// validator's call. The finished map is valid for this head and this matching mode only.
struct LoopSearch {
    const FilterNode* head;
    bool use_labels;
    const LoggerPtr& logger;
    std::string method;
    std::unordered_set<const FilterNode*> on_path;
    std::unordered_map<const FilterNode*, bool> finished;

    bool search(const NodePtr& node, std::size_t depth) {
        // Atomic and disabled nodes end a path, so a loop that closes only through a disabled node
        // is not reported.
        if (!node || node->is_atomic() || !node->enabled()) return false;
        const bool matches = use_labels ? node->label() == head->label() : node.get() == head;
        // The head is visited first at depth 0 and would match itself there; only a return to it
        // counts. For A -> B -> A the second A is met at depth 2.
        if (depth > 0 && matches) {
            log_at(logger, LogLevel::Debug,
                   std::string(PREFIX) + method + ": Found graph loop for node [ " +
                       text_or_none(head->label()) + " ] at depth [ " + std::to_string(depth) +
                       " ]");
            return true;
        }
        // A loop that does not pass through the head (only a file can hold one).
        if (on_path.count(node.get()) != 0) {
            log_at(logger, LogLevel::Debug,
                   std::string(PREFIX) + method + ": Found graph loop through node [ " +
                       text_or_none(node->label()) + " ] at depth [ " + std::to_string(depth) +
                       " ]");
            return true;
        }
        // Without a loop a node's answer does not depend on the path that reached it.
        if (auto it = finished.find(node.get()); it != finished.end()) return it->second;
        // Bounds the recursion. This node's own answer is not stored, since it comes from the
        // depth of the route and not from the node.
        if (depth >= PhraseWalk::MAX_DEPTH) {
            log_at(logger, LogLevel::Debug,
                   std::string(PREFIX) + method + ": graph deeper than " +
                       std::to_string(PhraseWalk::MAX_DEPTH) + " nodes, treated as a loop");
            return true;
        }
        on_path.insert(node.get());
        bool found = false;
        for (const auto& child : node->_list_children()) {
            // The call stands left of || on purpose: with the operands swapped, the first loop
            // found would stop the search of later children and their log lines would be lost.
            found = search(child, depth + 1) || found;  // every child is searched
        }
        // The node must leave the path before its siblings are searched. If both slots of the head
        // hold B, the second visit then takes B's stored answer instead of mistaking B for a loop.
        on_path.erase(node.get());
        finished[node.get()] = found;
        return found;
    }
};

struct BranchCheck {
    const DBFilterNodeSyntaxValidator& validator;
    std::unordered_set<const FilterNode*> on_path;
    std::size_t visits = 0;
    bool gave_up = false;

    void check(const NodePtr& node, StatusList& result) {
        if (!node || !node->enabled() || gave_up) return;
        if (++visits > MAX_CHECK_VISITS || on_path.size() >= PhraseWalk::MAX_DEPTH) {
            gave_up = true;
            result.messages.push_back("Filter graph is too large to check");
            return;
        }
        if (on_path.count(node.get()) != 0) {
            result.messages.push_back(
                format_message("'%s: %s' is part of an operation loop",
                               {text_or_none(node->label()), text_or_none(node->operation())}));
            return;
        }
        auto own = validator.validate_node_syntax(node);
        for (auto& message : own.messages) result.messages.push_back(std::move(message));
        on_path.insert(node.get());
        for (const auto& child : node->_list_children()) check(child, result);
        on_path.erase(node.get());
    }
};

}  // namespace

// A null logger is replaced by a FakeLog, so logger_ is set for every later log call and for the
// reference LoopSearch takes.
DBFilterNodeSyntaxValidator::DBFilterNodeSyntaxValidator(LoggerPtr logger)
    : logger_(logger ? std::move(logger) : FakeLog::create()) {}

bool DBFilterNodeSyntaxValidator::has_graph_loop(const NodePtr& root_node,
                                                 const std::string& node_storage_label,
                                                 bool use_node_labels) const {
    return use_node_labels ? _has_graph_loop_rl(root_node, node_storage_label)
                           : _has_graph_loop_ro(root_node, node_storage_label);
}

bool DBFilterNodeSyntaxValidator::_has_graph_loop_ro(const NodePtr& root_node,
                                                     const std::string& node_storage_label) const {
    return search_loop(root_node, node_storage_label, false, "_has_graph_loop_ro");
}

bool DBFilterNodeSyntaxValidator::_has_graph_loop_rl(const NodePtr& root_node,
                                                     const std::string& node_storage_label) const {
    return search_loop(root_node, node_storage_label, true, "_has_graph_loop_rl");
}

bool DBFilterNodeSyntaxValidator::search_loop(const NodePtr& root_node,
                                              const std::string& node_storage_label,
                                              bool use_node_labels, const char* method) const {
    // Such a root has no branch to search, so the answer is false and no summary line is logged.
    if (!root_node || root_node->is_atomic() || !root_node->enabled()) return false;
    LoopSearch search{root_node.get(), use_node_labels, logger_, method, {}, {}};
    const bool found = search.search(root_node, 0);
    log_at(logger_, LogLevel::Debug,
           std::string(PREFIX) + method + ": loop search for [ " + node_storage_label +
               " ]: " + (found ? "loop found" : "no loop"));
    return found;
}

StatusList DBFilterNodeSyntaxValidator::validate_node_syntax(const NodePtr& node) const {
    StatusList result;
    auto fail = [&](const std::string& pattern, const NodePtr& child = nullptr) {
        std::vector<std::string> values{text_or_none(node->label()),
                                        text_or_none(node->operation())};
        if (child) values.push_back(text_or_none(child->operation()));
        result.messages.push_back(format_message(pattern, values));
    };
    const auto& slots = node ? node->_list_children() : std::vector<NodePtr>{};
    auto slot = [&](std::size_t i) { return i < slots.size() ? slots[i] : NodePtr{}; };

    if (!node) {
        result.messages.push_back("Invalid operand/operation found");
    } else if (is_exactly<LogicalUnaryPrefixOP>(node)) {
        const NodePtr right = slot(0);
        if (!right)
            fail("'%s: %s' missing right operand");
        else if (is_exactly<SelectOP>(right))
            fail(" '%s: %s' right operand can not be a SELECT operation");
        else if (is_exactly<RelationalUnaryPrefixOP>(right))
            fail("'%s: %s' right operand can not be a relational '%s' operation", right);
    } else if (is_exactly<RelationalUnaryPrefixOP>(node)) {
        const NodePtr right = slot(0);
        if (!right)
            fail("'%s: %s' missing right operand");
        else if (!is_exactly<SelectOP>(right))
            fail("For '%s: %s' right operand can *only* be a SELECT operation");
    } else if (is_exactly<SelectOP>(node)) {
        const NodePtr right = slot(0);
        if (!right)
            fail("'%s: %s' missing right operand");
        else if (is_exactly<SelectOP>(right))
            fail("For '%s: %s' right operand can not be a SELECT operation");
        else if (is_exactly<RelationalUnaryPrefixOP>(right))
            fail("For '%s: %s' right operand can not be a relational '%s' operation", right);
    } else if (is_exactly<LogicalBinaryOP>(node) || is_exactly<ArithmeticBinaryOP>(node) ||
               is_exactly<ComparisonBinaryOP>(node)) {
        // A comparison may take ANY/ALL on its right: x > ANY (SELECT ...).
        const bool relational_right_allowed = is_exactly<ComparisonBinaryOP>(node);
        const NodePtr right = slot(1);
        const NodePtr left = slot(0);
        if (!right)
            fail("'%s: %s' missing right operand");
        else if (is_exactly<SelectOP>(right))
            fail("For '%s: %s' right operand can not be a SELECT operation");
        else if (!relational_right_allowed && is_exactly<RelationalUnaryPrefixOP>(right))
            fail("For '%s: %s' right operand can not be a relational '%s' operation", right);
        if (!left)
            fail("'%s: %s' missing left operand");
        else if (is_exactly<SelectOP>(left))
            fail("For '%s: %s' left operand can not be a SELECT operation");
        else if (is_exactly<RelationalUnaryPrefixOP>(left))
            fail("For '%s: %s' left operand can not be a relational '%s' operation", left);
    } else if (is_exactly<VariableAtomicOP>(node) || is_exactly<NumericAtomicOP>(node) ||
               is_exactly<CustomAtomicOP>(node)) {
        // Operands are always acceptable.
    } else {
        result.messages.push_back("Invalid operand/operation found");
    }
    log_at(logger_, LogLevel::Debug,
           std::string(PREFIX) + "validate_node_syntax: node [ " +
               (node ? text_or_none(node->label()) : std::string("None")) + " ] " +
               (result.ok() ? "passed" : "failed"));
    return result;
}

StatusList DBFilterNodeSyntaxValidator::validate_branch_syntax(const NodePtr& root_node) const {
    StatusList result;
    BranchCheck check{*this, {}, 0, false};
    check.check(root_node, result);
    return result;
}

}  // namespace tessaline
