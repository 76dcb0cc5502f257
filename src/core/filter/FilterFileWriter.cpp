/*
 * Walks the graph under each stored phrase label and writes every node it meets once, keyed by id,
 * next to the filter's metadata and a map from label to head id. Links are written as ids, with
 * "None" for an empty slot, which is the form the reader resolves. The set of written ids is
 * shared by all labels, so a node under two phrases is described when the first one reaches it.
 * Members are kept in the order they are assigned here.
 */
#include "core/filter/FilterFileWriter.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_set>

#include "core/filter/DBFilter.h"
#include "core/filter/FilterNodes.h"
#include "core/filter/IndentedJson.h"

namespace tessaline {
namespace {

using Json = nlohmann::ordered_json;

std::string id_text(const NodePtr& node) {
    return node && node->_get_id() ? *node->_get_id() : std::string("None");
}

// The n-th space-separated word of a SELECT head ("SELECT cols FROM table").
std::string head_word(const std::string& head, std::size_t n) {
    std::istringstream words(head);
    std::string word;
    for (std::size_t i = 0; i <= n; ++i) {
        // A head that is too short gives "None" instead of an error: "SELECT *" has words 0 and 1,
        // so asking for word 3 ends here.
        if (!(words >> word)) return "None";
    }
    return word;
}

Json describe_node(const DBFilter& filter, const NodePtr& node) {
    Json entry = Json::object();
    entry["type"] = filter.get_node_type(node).value_or("None");
    entry["label"] = node->label().value_or("None");
    entry["enabled"] = node->enabled() ? "True" : "False";
    if (const auto* operand = dynamic_cast<const AtomicOperand*>(node.get())) {
        entry["operand"] = operand->operand().value_or("None");
    } else if (const auto* select = dynamic_cast<const SelectOP*>(node.get())) {
        // Words count from 0: in "SELECT * FROM t" word 1 is the column text "*" and word 3 is the
        // table "t".
        entry["table"] = head_word(select->symbol(), 3);
        entry["column"] = head_word(select->symbol(), 1);
    } else if (dynamic_cast<const GenericBinaryOP*>(node.get()) != nullptr ||
               dynamic_cast<const LogicalUnaryPrefixOP*>(node.get()) != nullptr) {
        entry["operation"] = node->operation().value_or("None");
    }
    Json parents = Json::array();
    for (const auto& parent : node->_list_parents()) parents.push_back(id_text(parent));
    entry["parents"] = std::move(parents);
    // Operators keep their empty slots as "None", so a child's position in the list still tells
    // left from right when the file is read back.
    if (!node->is_atomic()) {
        Json children = Json::array();
        for (const auto& child : node->_list_children()) children.push_back(id_text(child));
        entry["children"] = std::move(children);
    }
    return entry;
}

}  // namespace

std::string write_filter_document(const DBFilter& filter, const std::string& filter_name) {
    Json metadata = Json::object();
    metadata["filter_name"] = filter_name;
    metadata["filter_version"] = filter.version();
    metadata["filter_root"] = filter.root() ? id_text(filter.root()) : "None";
    // Three cases: no root gives the text "None", a root with a phrase gives that phrase, and a
    // root without one gives JSON null. The reader does not use this member; it rebuilds the
    // expression from the nodes.
    if (!filter.root()) {
        metadata["filter_str"] = "None";
    } else if (auto root_phrase = filter.root()->phrase()) {
        metadata["filter_str"] = *root_phrase;
    } else {
        metadata["filter_str"] = nullptr;
    }
    metadata["custom_filter_str"] = filter.custom_phrase();

    // Depth first, node before children, children in slot order; a node already written (by
    // id) is skipped, so shared nodes appear once and loops end. An explicit stack keeps deep
    // graphs off the call stack.
    Json nodes = Json::object();
    Json phrases = Json::object();
    std::unordered_set<std::string> written;
    for (const auto& label : filter.get_node_list()) {
        const NodePtr head = filter.get_node(label);
        std::vector<NodePtr> pending{head};
        while (!pending.empty()) {
            NodePtr node = std::move(pending.back());
            pending.pop_back();
            if (!node || !written.insert(id_text(node)).second) continue;
            nodes[id_text(node)] = describe_node(filter, node);
            const auto& children = node->_list_children();
            // Pushed in reverse because the stack pops the last entry first: for slots left and
            // right, right is pushed before left, so left and all below it are written before
            // right.
            for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
        }
        // Recorded even when the walk wrote nothing new, so a label whose head already appeared
        // under another phrase still points to it.
        phrases[label] = id_text(head);
    }

    Json document = Json::object();
    document["metadata"] = std::move(metadata);
    document["nodes"] = std::move(nodes);
    document["phrases"] = std::move(phrases);
    return write_indented_json(document, 4);
}

}  // namespace tessaline
