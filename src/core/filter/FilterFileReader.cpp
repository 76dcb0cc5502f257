#include "core/filter/FilterFileReader.h"

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/filter/DBFilter.h"
#include "core/filter/FilterNodes.h"
#include "core/filter/FilterSanitizers.h"

namespace tessaline {
namespace {

using Json = nlohmann::ordered_json;

bool is_operand_type(const std::string& type) {
    return type == "VariableAtomicOP" || type == "NumericAtomicOP" || type == "CustomAtomicOP";
}
bool is_binary_type(const std::string& type) {
    return type == "LogicalBinaryOP" || type == "ComparisonBinaryOP" ||
           type == "ArithmeticBinaryOP";
}
// SelectOP counts as a prefix operator because it has a single right slot, although read_node
// gives it a table and column instead of an operation.
bool is_prefix_type(const std::string& type) {
    return type == "LogicalUnaryPrefixOP" || type == "RelationalUnaryPrefixOP" ||
           type == "SelectOP";
}

// Member checks; each throws a message naming the member.
struct Reader {
    // Held by reference, so the JSON value must outlive the Reader. The parser keeps the whole
    // document in a local for that reason.
    const Json& object;
    // Put in front of each message to say where the member was missed. With "node [ 7 ] " a
    // missing type reads: node [ 7 ] lacks "type". For the top level it is empty.
    std::string where;

    const Json& member(const std::string& name) const {
        auto it = object.find(name);
        if (it == object.end()) throw std::runtime_error(where + "lacks \"" + name + "\"");
        return *it;
    }
    std::string text(const std::string& name) const {
        const Json& value = member(name);
        if (!value.is_string()) throw std::runtime_error(where + "\"" + name + "\" is not a text");
        return value.get<std::string>();
    }
    std::vector<std::string> texts(const std::string& name) const {
        const Json& value = member(name);
        if (!value.is_array()) throw std::runtime_error(where + "\"" + name + "\" is not a list");
        std::vector<std::string> out;
        for (const auto& element : value) {
            if (!element.is_string()) {
                throw std::runtime_error(where + "\"" + name +
                                         "\" holds a value that is not a text");
            }
            out.push_back(element.get<std::string>());
        }
        return out;
    }
    const Json& object_member(const std::string& name) const {
        const Json& value = member(name);
        if (!value.is_object())
            throw std::runtime_error(where + "\"" + name + "\" is not an object");
        return value;
    }
};

FilterFileNode read_node(const std::string& id, const Json& entry) {
    if (!entry.is_object()) throw std::runtime_error("node [ " + id + " ] is not an object");
    const Reader r{entry, "node [ " + id + " ] "};
    FilterFileNode node;
    node.id = id;
    node.type = r.text("type");
    if (!DBFilter::_get_node_type_map().contains(node.type)) {
        throw std::runtime_error("node [ " + id + " ] has the unknown type \"" + node.type + "\"");
    }
    node.label = r.text("label");
    const Json& enabled = r.member("enabled");
    node.enabled = !(enabled.is_string() && enabled.get<std::string>() == "False");
    if (is_operand_type(node.type)) {
        node.op = r.text("operand");
        // A shared filter must select what the workbench shows: an operand that would be
        // dropped, or read as more than a number or a column, refuses the file.
        if (const auto refusal = operand_refusal(node.type, *node.op)) {
            throw std::runtime_error("node [ " + id + " ] has an operand that " + *refusal);
        }
    } else if (node.type == "SelectOP") {
        node.table = r.text("table");
        node.column = r.text("column");
    } else {
        node.op = r.text("operation");
        // The operation is pasted into SQL as it stands: only the operator table's symbols
        // for this node type may pass, never free text.
        const auto& symbols = DBFilter::get_opsymbol_type_map();
        if (symbols.get(*node.op) != node.type) {
            std::string allowed;
            for (const std::string& symbol : symbols.inverse(node.type)) {
                allowed += (allowed.empty() ? "" : " ") + symbol;
            }
            throw std::runtime_error("node [ " + id + " ] has the operation \"" + *node.op +
                                     "\", which is not one of a " + node.type + " (" + allowed +
                                     ")");
        }
    }
    node.parents = r.texts("parents");
    if (!is_operand_type(node.type)) node.children = r.texts("children");
    if (node.parents.size() > MAX_FILTER_NODES || node.children.size() > MAX_FILTER_NODES) {
        throw std::runtime_error("node [ " + id + " ] lists more than " +
                                 std::to_string(MAX_FILTER_NODES) + " links");
    }
    return node;
}

// A node on a loop of child links (disabled nodes included), or null. Iterative three-colour
// depth-first search, so any graph ends.
NodePtr find_loop_node(const std::vector<NodePtr>& nodes) {
    // New must stay the first enumerator: marks[...] creates a missing entry with the zero value,
    // and that has to mean "not visited". Open nodes are on the current path, Done nodes have been
    // explored fully.
    enum class Mark { New, Open, Done };
    std::unordered_map<const FilterNode*, Mark> marks;
    for (const auto& start : nodes) {
        if (marks[start.get()] != Mark::New) continue;
        std::vector<std::pair<NodePtr, std::size_t>> stack{{start, 0}};
        marks[start.get()] = Mark::Open;
        while (!stack.empty()) {
            // These names refer into the stack's top entry, so they must not be used after
            // emplace_back or pop_back. That is why the child is copied and next is advanced
            // before anything is pushed.
            auto& [node, next] = stack.back();
            const auto& children = node->_list_children();
            if (next == children.size()) {
                marks[node.get()] = Mark::Done;
                stack.pop_back();
                continue;
            }
            NodePtr child = children[next++];
            if (!child) continue;
            Mark& mark = marks[child.get()];
            // An Open child closes a loop: with A over B and B over A, A and B are both Open when
            // B's child A turns up, and A is returned. A Done child is merely shared, as when two
            // operators use one operand, and is passed over.
            if (mark == Mark::Open) return child;
            if (mark == Mark::New) {
                mark = Mark::Open;
                stack.emplace_back(child, 0);
            }
        }
    }
    return nullptr;
}

}  // namespace

Result<FilterDocument> parse_filter_document(const std::string& text) {
    if (text.size() > MAX_FILTER_FILE_BYTES) {
        return Result<FilterDocument>::failure(
            "larger than " + std::to_string(MAX_FILTER_FILE_BYTES >> 20) + " MiB, no filter file");
    }
    try {
        const Json document = Json::parse(text);
        if (!document.is_object()) return Result<FilterDocument>::failure("not a JSON object");
        const Reader top{document, ""};
        const Reader metadata{top.object_member("metadata"), "\"metadata\" "};
        FilterDocument out;
        out.filter_version = metadata.text("filter_version");
        out.filter_name = metadata.text("filter_name");
        out.filter_root = metadata.text("filter_root");
        out.custom_filter_str = metadata.text("custom_filter_str");
        const Json& nodes = top.object_member("nodes");
        const Json& phrases = top.object_member("phrases");
        if (nodes.size() > MAX_FILTER_NODES || phrases.size() > MAX_FILTER_PHRASES) {
            return Result<FilterDocument>::failure(
                "holds " + std::to_string(nodes.size()) + " nodes and " +
                std::to_string(phrases.size()) + " phrases; a filter file may hold at most " +
                std::to_string(MAX_FILTER_NODES) + " and " + std::to_string(MAX_FILTER_PHRASES));
        }
        for (const auto& [id, entry] : nodes.items()) {
            out.nodes.push_back(read_node(id, entry));
        }
        for (const auto& [label, id] : phrases.items()) {
            if (!id.is_string()) {
                return Result<FilterDocument>::failure("phrase [ " + label + " ] id is not a text");
            }
            out.phrases.emplace_back(label, id.get<std::string>());
        }
        return out;
    } catch (const nlohmann::json::exception& e) {
        return Result<FilterDocument>::failure(std::string("not valid JSON: ") + e.what());
    } catch (const std::runtime_error& e) {
        return Result<FilterDocument>::failure(e.what());
    }
}

void build_filter_from_document(const FilterDocument& document, DBFilter& filter,
                                const std::function<void(const std::string&)>& debug) {
    // First pass: make every node, then give it the file's id and flag.
    std::unordered_map<std::string, NodePtr> by_id;
    // Runs parallel to document.nodes: made[i] is built from entry i, and the linking passes
    // depend on that. It also owns the nodes until links take over, since parent references are
    // weak and would not keep an unlinked node alive.
    std::vector<NodePtr> made;
    for (const auto& entry : document.nodes) {
        NodeArgs args;
        args.label = entry.label;
        args.op = entry.op;
        args.table = entry.table;
        if (entry.column) args.column_list = *entry.column;
        NodePtr node = filter.make_node(entry.type, args);
        // Replaces whatever id make_node gave, because parents, children, root and phrases in the
        // file all refer to nodes by the file's id.
        node->_set_id(entry.id);
        node->set_enabled(entry.enabled);
        by_id[entry.id] = node;
        made.push_back(node);
    }
    auto lookup = [&](const std::string& id) -> NodePtr {
        if (id == "None") return nullptr;  // the file's word for an empty slot or no node
        auto it = by_id.find(id);
        return it == by_id.end() ? nullptr : it->second;
    };
    // Parent lists first for every node, so each keeps the file's parent order; filling the
    // child slots afterwards only adds links the lists did not name.
    for (std::size_t i = 0; i < made.size(); ++i) {
        for (const auto& parent_id : document.nodes[i].parents) {
            if (parent_id == "None") continue;
            // The cast gives null both for an unknown id and for a node that is an operand, so a
            // leaf named as a parent is reported and dropped like a missing one.
            if (auto parent = std::dynamic_pointer_cast<OPBase>(lookup(parent_id))) {
                made[i]->_add_parent(parent);
            } else {
                debug("Parent node load error, Parent [ " + parent_id +
                      " ] does not exist in the node descriptor of the file");
            }
        }
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
        const auto& entry = document.nodes[i];
        if (is_binary_type(entry.type)) {
            auto op = std::static_pointer_cast<GenericBinaryOP>(made[i]);
            // With fewer than two children neither slot is touched, and the operator stays as
            // make_node left it.
            if (entry.children.size() < 2) continue;
            // Emptying the slot first makes the test below meaningful: whatever left() returns
            // afterwards came from this lookup and is not a remnant from construction.
            op->set_left(nullptr);
            op->set_left(lookup(entry.children[0]));
            if (!op->left()) {
                debug("Central binary node load error, left node [ " + entry.children[0] +
                      " ] does not exist in the node descriptor of the file");
            }
            op->set_right(nullptr);
            op->set_right(lookup(entry.children[1]));
            if (!op->right()) {
                debug("Central binary node load error, right node [ " + entry.children[1] +
                      " ] does not exist in the node descriptor of the file");
            }
        } else if (is_prefix_type(entry.type)) {
            auto op = std::static_pointer_cast<UnaryPrefixOPBase>(made[i]);
            // The list is tested before element 0 is read. Entries after the first are ignored, as
            // a prefix operator has one slot.
            if (entry.children.empty()) continue;
            op->set_right(nullptr);
            op->set_right(lookup(entry.children[0]));
            if (!op->right()) {
                debug("Prefix unary node load error, right node [ " + entry.children[0] +
                      " ] does not exist in the node descriptor of the file");
            }
        }
    }
    if (NodePtr root = lookup(document.filter_root)) {
        filter.set_root(root);
    } else {
        debug("Filter root load error, root node [ " + document.filter_root +
              " ] does not exist in the node descriptor of the file");
    }
    for (const auto& [label, id] : document.phrases) {
        if (NodePtr head = lookup(id)) filter.store_node(head, label);
    }
    // The text "None" stands for no custom phrase. Other text is stored as read; it is cut at ";"
    // only when the subset query is built.
    if (document.custom_filter_str != "None") filter.set_custom_phrase(document.custom_filter_str);
    // Kept as read (the user may mend it in the workbench); its phrases print "<Loop>".
    if (NodePtr looped = find_loop_node(made)) {
        debug("Filter graph holds an operation loop through node [ " +
              looped->_get_id().value_or("None") + " ]");
    }
}

}  // namespace tessaline
