#include "core/filter/DBFilterSubsetManager.h"

#include <algorithm>
#include <unordered_set>

#include "core/datastore/DBEventDataset.h"
#include "core/filter/DBFilterDataManager.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/FilterSanitizers.h"
#include "core/filter/NumericAtomicOP.h"
#include "core/filter/SelectOP.h"
#include "core/filter/VariableAtomicOP.h"

namespace tessaline {

// A null logger is replaced by a FakeLog, so the logging calls need no check. The two managers get
// no such fallback: both are dereferenced without a test and must not be null.
DBFilterSubsetManager::DBFilterSubsetManager(std::shared_ptr<DBFilterDataManager> data_manager,
                                             std::shared_ptr<DBFilterManager> filter_manager,
                                             LoggerPtr logger)
    : logger_(logger ? std::move(logger) : FakeLog::create()),
      data_manager_(std::move(data_manager)),
      filter_manager_(std::move(filter_manager)) {}

void DBFilterSubsetManager::debug(const std::string& operation, const std::string& message) const {
    log_at(logger_, LogLevel::Debug, "DBFilterSubsetManager > " + operation + ": " + message);
}

// Failures that pass through several methods are logged once at each level. An unknown filter f is
// logged first under _make_filter_query and then under the calling operation as "failed to create
// subset: could not obtain filter [ f ]".
Failure DBFilterSubsetManager::refuse(const std::string& operation,
                                      const std::string& message) const {
    debug(operation, message);
    return Failure{message};
}

Result<std::pair<std::string, std::shared_ptr<DBFilter>>> DBFilterSubsetManager::_make_filter_query(
    const std::string& reference_table_name, const std::string& filter_name) {
    using Query = std::pair<std::string, std::shared_ptr<DBFilter>>;
    auto filter = filter_manager_->get_filter(filter_name);
    if (!filter) {
        return refuse("_make_filter_query", "could not obtain filter [ " + filter_name + " ]");
    }
    // A custom phrase wins over the node graph: when both are present the root is not looked at,
    // so a filter with a custom phrase needs no root.
    if (filter->has_custom_phrase()) {
        // Cut at ";" like every custom phrase, so a filter file cannot append a statement.
        const std::string condition = sanitize_custom_atomic_operand(filter->custom_phrase());
        return Query{"SELECT * FROM " + reference_table_name + " WHERE " + condition, filter};
    }
    if (filter->root()) {
        NodeArgs args;
        args.table = reference_table_name;
        args.column_list = std::string("*");
        // The static cast relies on make_node building a SelectOP for this type name; nothing
        // checks it at run time.
        external_select_ = std::static_pointer_cast<SelectOP>(filter->make_node("SelectOP", args));
        // This borrows the filter's own root rather than a copy, so the wrapper has to be taken
        // off again before the filter is handed back.
        external_select_->set_right(filter->root());
        // The text must be read while the root still hangs under the wrapper, so this comes before
        // unlink.
        std::string query = external_select_->str();
        external_select_->unlink();
        external_select_.reset();
        return Query{std::move(query), filter};
    }
    return refuse("_make_filter_query",
                  "could not obtain operation root for filter [ " + filter_name + " ]");
}

namespace {

struct Operands {
    std::vector<std::string> columns;  // each column operand's name
    std::size_t empty = 0;             // enabled column or number operands without text
};

// Column and number operands under root, each node once (a graph may share or loop). Disabled
// nodes print nothing and are not counted.
Operands filter_operands(const NodePtr& root) {
    Operands found;
    std::unordered_set<const FilterNode*> seen;
    std::vector<const FilterNode*> pending{root.get()};
    while (!pending.empty()) {
        const FilterNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr || !node->enabled() || !seen.insert(node).second) continue;
        const bool column = dynamic_cast<const VariableAtomicOP*>(node) != nullptr;
        if (column || dynamic_cast<const NumericAtomicOP*>(node) != nullptr) {
            const auto& text = static_cast<const AtomicOperand*>(node)->operand();
            if (!text || text->empty())
                ++found.empty;
            else if (column && *text != "None")
                found.columns.push_back(*text);
        }
        for (const NodePtr& child : node->_list_children()) pending.push_back(child.get());
    }
    return found;
}

}  // namespace

Result<std::string> DBFilterSubsetManager::create_subset(
    const std::string& operation, const std::string& reference_set_name,
    const std::optional<std::string>& reference_table, const std::string& filter_name,
    const std::function<Result<std::string>(const std::string&)>& add_subset) {
    if (!reference_table) {
        return refuse(operation, "failed to create subset: no reference set or subset [ " +
                                     reference_set_name + " ]");
    }
    auto built = _make_filter_query(*reference_table, filter_name);
    if (!built) return refuse(operation, "failed to create subset: " + built.error());
    // Column operands name columns of the set; anything else would be read by SQLite as some
    // other expression than the one the workbench shows.
    if (!built->second->has_custom_phrase()) {
        const Operands operands = filter_operands(built->second->root());
        // A refused or empty operand prints nothing, and its comparison would print as the
        // other side alone.
        if (operands.empty > 0) {
            return refuse(operation, "failed to create subset: " + std::to_string(operands.empty) +
                                         " column or number operand(s) of the filter are empty "
                                         "or were refused");
        }
        const auto known = data_manager_->get_dataset_variables(reference_set_name, false);
        for (const std::string& name : operands.columns) {
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                return refuse(operation, "failed to create subset: the filter's column [ " + name +
                                             " ] is not a column of [ " + reference_set_name +
                                             " ]");
            }
        }
    }
    if (built->first.empty()) return refuse(operation, "failed to create subset: empty query");
    auto made = add_subset(built->first);
    if (!made) return refuse(operation, "failed to create subset: " + made.error());
    if (auto attached = data_manager_->set_subset_filter(reference_set_name, *made, built->second);
        !attached) {
        return refuse(operation, "failed to attach the filter: " + attached.message());
    }
    return made;
}

Result<std::string> DBFilterSubsetManager::create_subset_from_set(
    const std::string& reference_set_name, const std::string& new_subset_name,
    const std::string& filter_name) {
    const char* op = "create_subset_from_set";
    debug(op, "creating subset [ " + new_subset_name + " ] from set [ " + reference_set_name +
                  " ] with filter [ " + filter_name + " ]");
    // The table lookup runs before create_subset is entered, and its empty result is refused
    // there. The lambda may capture by reference because it is called only while this call is
    // running.
    return create_subset(op, reference_set_name,
                         data_manager_->get_reference_set_table(reference_set_name), filter_name,
                         [&](const std::string& query) {
                             return data_manager_->add_subset_from_set_via_sqlquery(
                                 reference_set_name, new_subset_name, query);
                         });
}

Result<std::string> DBFilterSubsetManager::create_subset_from_subset(
    const std::string& reference_set_name, const std::string& reference_subset_name,
    const std::string& new_subset_name, const std::string& filter_name) {
    const char* op = "create_subset_from_subset";
    debug(op, "creating subset [ " + new_subset_name + " ] from subset [ " + reference_subset_name +
                  " ] of set [ " + reference_set_name + " ] with filter [ " + filter_name + " ]");
    // The base table is the subset's own, so the new filter narrows what the reference subset
    // already holds. The filter is still attached through the set name, as for a subset made from
    // a set.
    return create_subset(
        op, reference_set_name,
        data_manager_->get_reference_subset_table(reference_set_name, reference_subset_name),
        filter_name, [&](const std::string& query) {
            return data_manager_->add_subset_from_subset_via_sqlquery(
                reference_set_name, reference_subset_name, new_subset_name, query);
        });
}

bool DBFilterSubsetManager::subset_exists(const std::string& set_name,
                                          const std::string& subset_name) const {
    return data_manager_->subset_exists(set_name, subset_name);
}

std::shared_ptr<DBEventSubset> DBFilterSubsetManager::get_subset(
    const std::string& set_name, const std::string& subset_name) const {
    return data_manager_->get_subset(set_name, subset_name);
}

std::vector<std::string> DBFilterSubsetManager::get_subset_list(const std::string& set_name) const {
    return data_manager_->get_subset_list(set_name);
}

std::shared_ptr<DBEventSubset> DBFilterSubsetManager::remove_subset(
    const std::string& set_name, const std::string& subset_name) {
    return data_manager_->remove_subset(set_name, subset_name);
}

std::vector<std::string> DBFilterSubsetManager::get_set_list() const {
    return data_manager_->get_dataset_list();
}

bool DBFilterSubsetManager::set_exists(const std::string& set_name) const {
    return data_manager_->dataset_exists(set_name);
}

std::shared_ptr<DBEventDataset> DBFilterSubsetManager::get_set(const std::string& set_name) const {
    return data_manager_->get_dataset(set_name);
}

}  // namespace tessaline
