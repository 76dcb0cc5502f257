#include "core/filter/DBFilter.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <typeinfo>
#include <unordered_map>

#include "core/filter/FilterNodes.h"

namespace tessaline {
namespace {

using NodeFactory = std::function<NodePtr(const NodeArgs&)>;

// Text and label are handed on as given, so an absent one stays absent in the operand.
template <class T>
NodeFactory operand_factory() {
    return [](const NodeArgs& a) -> NodePtr { return T::create(a.op, a.label); };
}

// Operators store their symbol as given; their label defaults to the text "None".
template <class T>
NodeFactory operator_factory() {
    // A missing symbol also turns into the text "None", so an operator is never created without
    // one.
    return [](const NodeArgs& a) -> NodePtr {
        return T::create(a.op.value_or("None"),
                         a.label ? a.label : std::optional<std::string>("None"));
    };
}

// Same order as the node type map.
const std::vector<std::pair<std::string, NodeFactory>>& node_factories() {
    static const std::vector<std::pair<std::string, NodeFactory>> factories{
        {"VariableAtomicOP", operand_factory<VariableAtomicOP>()},
        {"NumericAtomicOP", operand_factory<NumericAtomicOP>()},
        {"CustomAtomicOP", operand_factory<CustomAtomicOP>()},
        {"LogicalBinaryOP", operator_factory<LogicalBinaryOP>()},
        {"ComparisonBinaryOP", operator_factory<ComparisonBinaryOP>()},
        {"ArithmeticBinaryOP", operator_factory<ArithmeticBinaryOP>()},
        {"LogicalUnaryPrefixOP", operator_factory<LogicalUnaryPrefixOP>()},
        {"RelationalUnaryPrefixOP", operator_factory<RelationalUnaryPrefixOP>()},
        {"SelectOP",
         [](const NodeArgs& a) -> NodePtr {
             // The op argument has no effect here; only table, columns and label are used.
             return SelectOP::create(a.table, a.column_list, nullptr,
                                     a.label ? a.label : std::optional<std::string>("None"));
         }},
    };
    return factories;
}

// "%Y%m%d%H%M%S" of the local time.
std::string local_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form writes into the local struct rather than into a buffer shared with other
    // threads.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

// A null node, or one without an operation, counts as neither.
bool is_any_or_all(const NodePtr& node) {
    const auto operation = node ? node->operation() : std::nullopt;
    return operation && (*operation == "ANY" || *operation == "ALL");
}

// For the log only. Columns given as text are quoted, so the default empty text shows as ''; a
// list of a and b shows as [a,b].
std::string args_text(const NodeArgs& a) {
    auto opt = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "None"; };
    std::string columns;
    if (const auto* text = std::get_if<std::string>(&a.column_list)) {
        columns = "'" + *text + "'";
    } else {
        for (const auto& name : std::get<std::vector<std::string>>(a.column_list)) {
            columns += (columns.empty() ? "" : ",") + name;
        }
        columns = "[" + columns + "]";
    }
    return "op=" + opt(a.op) + ", label=" + opt(a.label) + ", table=" + opt(a.table) +
           ", column_list=" + columns;
}

}  // namespace

// The validator is built from the member logger_, which is declared first and so already holds the
// fallback when none was passed.
DBFilter::DBFilter(LoggerPtr logger)
    : logger_(logger ? std::move(logger) : FakeLog::create()), validator_(logger_) {}

DBFilter::~DBFilter() {
    release_loops();
}

void DBFilter::release_loops() {
    // Every node this filter made or holds, and all below them; held here while counting.
    std::vector<NodePtr> held;
    std::unordered_map<const FilterNode*, std::size_t> index;
    std::vector<NodePtr> pending;
    for (const auto& entry : nodes_) pending.push_back(entry.second);
    pending.push_back(root_);
    for (const auto& weak : made_) pending.push_back(weak.lock());
    nodes_.clear();
    positions_.clear();
    root_.reset();
    made_.clear();
    while (!pending.empty()) {
        NodePtr node = std::move(pending.back());
        pending.pop_back();
        if (!node || index.count(node.get()) != 0) continue;
        index.emplace(node.get(), held.size());
        for (const auto& child : node->_list_children()) pending.push_back(child);
        held.push_back(std::move(node));
    }
    if (held.empty()) return;
    // References from outside: all owners less this list's own and the child slots within it.
    std::vector<long> outside(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) outside[i] = held[i].use_count() - 1;
    for (const auto& node : held) {
        for (const auto& child : node->_list_children()) {
            if (child) --outside[index.at(child.get())];
        }
    }
    // What an outside owner reaches stays as it is.
    std::vector<bool> in_use(held.size(), false);
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (outside[i] > 0) pending.push_back(held[i]);
    }
    while (!pending.empty()) {
        NodePtr node = std::move(pending.back());
        pending.pop_back();
        const std::size_t i = index.at(node.get());
        if (in_use[i]) continue;
        in_use[i] = true;
        for (const auto& child : node->_list_children()) {
            if (child) pending.push_back(child);
        }
    }
    // The rest is held only by itself; without links every node is freed with this list.
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (!in_use[i]) held[i]->unlink();
    }
}

// Keyed on exact classes, so the shared bases have no entry. Its names must match those in
// node_factories, or a node could be made whose type cannot be named.
const bidict<std::string, std::type_index>& DBFilter::_get_node_type_map() {
    static const bidict<std::string, std::type_index> map{
        {"VariableAtomicOP", typeid(VariableAtomicOP)},
        {"NumericAtomicOP", typeid(NumericAtomicOP)},
        {"CustomAtomicOP", typeid(CustomAtomicOP)},
        {"LogicalBinaryOP", typeid(LogicalBinaryOP)},
        {"ComparisonBinaryOP", typeid(ComparisonBinaryOP)},
        {"ArithmeticBinaryOP", typeid(ArithmeticBinaryOP)},
        {"LogicalUnaryPrefixOP", typeid(LogicalUnaryPrefixOP)},
        {"RelationalUnaryPrefixOP", typeid(RelationalUnaryPrefixOP)},
        {"SelectOP", typeid(SelectOP)},
    };
    return map;
}

// Several symbols share one type, so only the direction from symbol to type gives a single answer.
const bidict<std::string, std::string>& DBFilter::get_opsymbol_type_map() {
    static const bidict<std::string, std::string> map{
        {">", "ComparisonBinaryOP"},        {">=", "ComparisonBinaryOP"},
        {"<", "ComparisonBinaryOP"},        {"<=", "ComparisonBinaryOP"},
        {"=", "ComparisonBinaryOP"},        {"<>", "ComparisonBinaryOP"},
        {"+", "ArithmeticBinaryOP"},        {"-", "ArithmeticBinaryOP"},
        {"*", "ArithmeticBinaryOP"},        {"/", "ArithmeticBinaryOP"},
        {"%", "ArithmeticBinaryOP"},        {"AND", "LogicalBinaryOP"},
        {"OR", "LogicalBinaryOP"},          {"NOT", "LogicalUnaryPrefixOP"},
        {"ANY", "RelationalUnaryPrefixOP"}, {"ALL", "RelationalUnaryPrefixOP"},
    };
    return map;
}

void DBFilter::debug(const std::string& operation, const std::string& message) const {
    log_at(logger_, LogLevel::Debug, "DBFilter > " + operation + ": " + message);
}

Failure DBFilter::refuse(const std::string& operation, const std::string& message) const {
    debug(operation, message);
    return Failure{message};
}

std::optional<std::string> DBFilter::get_node_type(const NodePtr& node) const {
    // A null node ends in the same log line and absent result as an unlisted class.
    if (node) {
        if (auto name = _get_node_type_map().key_of(std::type_index(typeid(*node)))) return name;
    }
    debug("get_node_type", "node type not found");
    return std::nullopt;
}

// The new node is remembered only weakly: unless the caller keeps, stores or links it, it is freed
// when the returned pointer goes.
NodePtr DBFilter::make_node(const std::string& node_type, const NodeArgs& args) {
    const auto& factories = node_factories();
    auto it = std::find_if(factories.begin(), factories.end(),
                           [&](const auto& f) { return f.first == node_type; });
    if (it == factories.end()) {
        throw std::invalid_argument("DBFilter > make_node: requested node type, " + node_type +
                                    ", does not exist");
    }
    NodePtr node = it->second(args);
    // The counter tells apart nodes made within the same second; it only grows, so ids stay
    // distinct within this filter even if the clock is set back.
    const std::string id = local_time_stamp() + std::to_string(node_counter_);
    ++node_counter_;
    node->_set_id(id);
    // Expired entries would pin their nodes' memory; prune them as the list doubles.
    if (made_.size() >= prune_made_at_) {
        std::erase_if(made_, [](const auto& weak) { return weak.expired(); });
        // The next limit depends on the survivors: 50 live entries give 100, while 10 give 64, the
        // minimum. Pruning therefore stays rare compared with additions.
        prune_made_at_ = std::max<std::size_t>(64, 2 * made_.size());
    }
    made_.push_back(node);
    debug("make_node", "made node of type [ " + node_type + " ] with arguments [ " +
                           args_text(args) + " ] and id [ " + id + " ]");
    return node;
}

std::vector<std::pair<std::string, NodePtr>>::iterator DBFilter::find(const std::string& label) {
    const auto found = positions_.find(label);
    return found == positions_.end() ? nodes_.end()
                                     : nodes_.begin() + static_cast<std::ptrdiff_t>(found->second);
}

std::vector<std::pair<std::string, NodePtr>>::const_iterator DBFilter::find(
    const std::string& label) const {
    const auto found = positions_.find(label);
    return found == positions_.end() ? nodes_.end()
                                     : nodes_.begin() + static_cast<std::ptrdiff_t>(found->second);
}

void DBFilter::append_node(const std::string& label, const NodePtr& node) {
    positions_[label] = nodes_.size();
    nodes_.emplace_back(label, node);
}

void DBFilter::erase_node(std::vector<std::pair<std::string, NodePtr>>::iterator it) {
    nodes_.erase(it);
    positions_.clear();
    for (std::size_t i = 0; i < nodes_.size(); ++i) positions_[nodes_[i].first] = i;
}

void DBFilter::store_node(const NodePtr& node, const std::string& label) {
    if (auto it = find(label); it != nodes_.end()) {
        it->second = node;
    } else {
        append_node(label, node);
    }
}

Status DBFilter::add_node(const NodePtr& node, const std::string& label) {
    if (node_exists(label)) {
        return refuse("add_node", "label [ " + label + " ] already exists, node not added");
    }
    append_node(label, node);
    return Status::success();
}

NodePtr DBFilter::remove_node(const std::string& label) {
    auto it = find(label);
    if (it == nodes_.end()) {
        debug("remove_node", "label [ " + label + " ] not found");
        return nullptr;
    }
    NodePtr node = it->second;
    erase_node(it);
    if (!node) return node;
    // ANY/ALL always wrap a SELECT of their own.
    if (is_any_or_all(node) && !node->_list_children().empty() && node->_list_children()[0]) {
        node->_list_children()[0]->unlink();
    }
    node->unlink();
    return node;
}

// Puts the new node wherever the old one was: in each parent's slot and under the label. With "x
// AND y" stored elsewhere and x substituted by z, that parent becomes "z AND y". root_ is left as
// it was.
Status DBFilter::substitute_node_branch(const std::string& label, const NodePtr& new_root_node) {
    auto it = find(label);
    if (it == nodes_.end() || !new_root_node) {
        return refuse("substitute_node_branch",
                      "Node label [ " + label + " ] not found in storage or replacement node [ " +
                          (new_root_node ? new_root_node->str() : std::string("None")) +
                          " ] is wrong type");
    }
    // Holds the old node while its slots and its entry are overwritten, so that it can still be
    // unlinked at the end.
    const NodePtr old_node = it->second;
    // Substituting a phrase by itself would unlink it from everything.
    if (old_node == new_root_node) return Status::success();
    if (old_node) {
        for (const auto& parent : old_node->_list_parents()) {
            new_root_node->_add_parent(parent);
            parent->_replace_child(old_node, new_root_node);
        }
    }
    it->second = new_root_node;
    if (old_node) {
        if (is_any_or_all(old_node) && !old_node->_list_children().empty() &&
            old_node->_list_children()[0]) {
            old_node->_list_children()[0]->unlink();
        }
        // Comes last, because the loop above needs the old node's list of parents.
        old_node->unlink();
    }
    return Status::success();
}

// Null stands for an unknown label as well as for a label stored without a node; node_exists tells
// them apart.
NodePtr DBFilter::get_node(const std::string& label) const {
    auto it = find(label);
    return it == nodes_.end() ? nullptr : it->second;
}

Status DBFilter::relabel_node(const std::optional<std::string>& current_label,
                              const std::optional<std::string>& new_label) {
    if (!current_label || !new_label) return refuse("relabel_node", "no label given");
    auto it = find(*current_label);
    if (it == nodes_.end() || node_exists(*new_label)) {
        return refuse("relabel_node",
                      "could not relabel [ " + *current_label + " ] to [ " + *new_label + " ]: " +
                          (it == nodes_.end() ? "no such label" : "the new label is taken"));
    }
    NodePtr node = it->second;
    erase_node(it);
    append_node(*new_label, node);
    if (node) node->set_label(*new_label);
    return Status::success();
}

bool DBFilter::node_exists(const std::string& label) const {
    return find(label) != nodes_.end();
}

std::vector<std::string> DBFilter::get_node_list() const {
    std::vector<std::string> labels;
    labels.reserve(nodes_.size());
    for (const auto& entry : nodes_) labels.push_back(entry.first);
    return labels;
}

StatusList DBFilter::validate_node(const NodePtr& node,
                                   const std::optional<std::string>& node_label,
                                   bool use_node_labels) const {
    NodePtr checked = node;
    std::string label;
    if (node && node_label) {
        label = *node_label;
    } else if (node_label) {
        checked = get_node(*node_label);
        label = *node_label;
    } else if (node) {
        label = node->label().value_or("None");
    } else {
        return StatusList{{"No node provided for validation"}};
    }
    if (validator_.has_graph_loop(checked, label, use_node_labels)) {
        return StatusList{
            {"Operand selection would result in an operation loop. Select different "
             "operand(s)"}};
    }
    return validator_.validate_branch_syntax(checked);
}

std::optional<std::string> DBFilter::phrase() const {
    // The text "None" marks the custom phrase as unset, so setting exactly that text has the same
    // effect as a reset. An empty text does count as set.
    if (has_custom_phrase()) return custom_phrase_;
    if (root_) return root_->phrase();
    return std::nullopt;
}

void DBFilter::set_custom_phrase(std::string text) {
    custom_phrase_ = std::move(text);
}

std::shared_ptr<DBFilter> DBFilter::deep_copy() const {
    auto copy = std::make_shared<DBFilter>(logger_);
    copy->node_counter_ = node_counter_;
    copy->custom_phrase_ = custom_phrase_;
    copy->version_ = version_;

    // Every node reachable through children from the stored phrases and the root, copied once;
    // an explicit stack so no graph can exhaust the call stack.
    std::unordered_map<const FilterNode*, NodePtr> copies;
    std::vector<NodePtr> originals;
    std::vector<NodePtr> pending;
    for (const auto& entry : nodes_) pending.push_back(entry.second);
    pending.push_back(root_);
    while (!pending.empty()) {
        NodePtr node = std::move(pending.back());
        pending.pop_back();
        if (!node || copies.count(node.get()) != 0) continue;
        copies.emplace(node.get(), node->clone_unlinked());
        copy->made_.push_back(copies.at(node.get()));
        originals.push_back(node);
        for (const auto& child : node->_list_children()) pending.push_back(child);
    }
    auto copy_of = [&](const FilterNode* node) -> NodePtr {
        auto it = copies.find(node);
        return it == copies.end() ? nullptr : it->second;
    };
    for (const auto& original : originals) {
        const NodePtr& twin = copies.at(original.get());
        // Parents outside the copied graph are held by nothing in the copy; they are left out.
        for (const auto& parent : original->_list_parents()) {
            if (auto parent_copy = std::dynamic_pointer_cast<OPBase>(copy_of(parent.get()))) {
                twin->parents_.push_back(parent_copy);
            }
        }
        if (auto op = std::dynamic_pointer_cast<OPBase>(original)) {
            auto op_twin = std::static_pointer_cast<OPBase>(twin);
            op_twin->children_.clear();
            for (const auto& child : op->children_)
                op_twin->children_.push_back(copy_of(child.get()));
        }
    }
    for (const auto& entry : nodes_) copy->append_node(entry.first, copy_of(entry.second.get()));
    copy->root_ = copy_of(root_.get());
    return copy;
}

}  // namespace tessaline
