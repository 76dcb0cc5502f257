#include "core/filter/PhraseBuilderModel.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <unordered_set>

#include "core/common/StringUtils.h"
#include "core/filter/DBFilter.h"
#include "core/filter/DBFilterDataManager.h"
#include "core/filter/FilterNodes.h"

namespace tessaline {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The empty label marks an operator as an inner part of a phrase. make_phrase later labels only
// the head, and read_prefix_child relies on the inner one staying empty.
NodeArgs operator_args(const std::string& symbol) {
    NodeArgs args;
    args.op = symbol;
    args.label = "";
    return args;
}

// The space-separated words of a SELECT head ("SELECT cols FROM table").
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty()) out.push_back(std::move(word));
            // A moved-from string has no guaranteed content, so it is cleared before the next word
            // is collected.
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

bool is_custom(const NodePtr& node) {
    return dynamic_cast<const CustomAtomicOP*>(node.get()) != nullptr;
}

// How an operand slot reads back into a field: a stored phrase by its label, another operand
// by its text, an empty slot as nothing.
std::string operand_field(const NodePtr& child) {
    if (!child) return {};
    // A custom phrase is atomic, yet it is shown by its label like any stored phrase, not by its
    // SQL text.
    if (!child->is_atomic() || is_custom(child)) return child->label().value_or("");
    return child->phrase().value_or("");
}

void read_binary(const NodePtr& node, PhraseFields& fields) {
    const auto& slots = node->_list_children();
    fields.texts.binary = node->operation().value_or("");
    fields.texts.first_operand = operand_field(slots.size() > 0 ? slots[0] : nullptr);
    fields.texts.second_operand = operand_field(slots.size() > 1 ? slots[1] : nullptr);
}

// The right child of a prefix phrase: the inner binary operator of a "NOT (A X B)" phrase (an
// operator with an empty label) is read as a binary phrase, anything else as the first operand.
void read_prefix_child(const NodePtr& child, PhraseFields& fields) {
    // A node without a label counts as "None" and so does not match: only a label that is present
    // and empty marks an inner operator. A labelled binary phrase under NOT is shown as the
    // operand it was chosen as.
    if (child && !child->is_atomic() && child->label().value_or("None").empty() &&
        std::dynamic_pointer_cast<GenericBinaryOP>(child)) {
        read_binary(child, fields);
    } else {
        fields.texts.first_operand = operand_field(child);
    }
}

constexpr const char* LOOP_MESSAGE =
    "Operand selection would result in an operation loop. Select different operand(s)";

// Whether target lies under head, through any child, enabled or not.
bool branch_reaches(const NodePtr& head, const NodePtr& target) {
    if (!head || !target) return false;
    std::vector<const FilterNode*> pending{head.get()};
    std::unordered_set<const FilterNode*> seen;
    while (!pending.empty()) {
        const FilterNode* node = pending.back();
        pending.pop_back();
        if (node == target.get()) return true;
        // Phrases can be shared by several parents, so each node is expanded once; this also ends
        // the walk if the graph already has a loop.
        if (!seen.insert(node).second) continue;
        for (const auto& child : node->_list_children()) {
            if (child) pending.push_back(child.get());
        }
    }
    return false;
}

}  // namespace

// Unlinking takes the draft's operators out of the parent lists of the stored phrases they used as
// operands. Without it a refused draft would still count as a parent of those phrases.
void PhraseDraft::discard() const {
    for (const auto& op : operators) {
        if (op) op->unlink();
    }
}

const std::vector<std::string>& PhraseBuilderModel::comparison_operators() {
    static const std::vector<std::string> list{">", ">=", "<", "<=", "=", "<>"};
    return list;
}
const std::vector<std::string>& PhraseBuilderModel::arithmetic_operators() {
    static const std::vector<std::string> list{"+", "-", "*", "/", "%"};
    return list;
}
const std::vector<std::string>& PhraseBuilderModel::binary_logic_operators() {
    static const std::vector<std::string> list{"AND", "OR"};
    return list;
}
const std::vector<std::string>& PhraseBuilderModel::unary_standard_operators() {
    static const std::vector<std::string> list{"NOT"};
    return list;
}
// An entry here becomes an accepted prefix and also makes make_phrase put a SELECT between that
// prefix and its condition. While the list is empty, accept_prefix takes the standard prefixes
// alone.
const std::vector<std::string>& PhraseBuilderModel::unary_special_operators() {
    static const std::vector<std::string> list;
    return list;
}
const std::vector<std::string>& PhraseBuilderModel::unary_logic_operators() {
    static const std::vector<std::string> list = [] {
        auto all = unary_standard_operators();
        all.insert(all.end(), unary_special_operators().begin(), unary_special_operators().end());
        return all;
    }();
    return list;
}
// Built once, on the first call, from the three lists. accept_binary and read_phrase_fields both
// test against it, so a symbol missing here can be neither chosen nor read back as a binary
// phrase.
const std::vector<std::string>& PhraseBuilderModel::binary_operators() {
    static const std::vector<std::string> list = [] {
        auto all = comparison_operators();
        all.insert(all.end(), binary_logic_operators().begin(), binary_logic_operators().end());
        all.insert(all.end(), arithmetic_operators().begin(), arithmetic_operators().end());
        return all;
    }();
    return list;
}

// A dataset without a reference table passes an empty base name, and reset_table then falls back
// to the first table.
void PhraseBuilderModel::load_dataset(const DBFilterDataManager& data,
                                      const std::string& dataset_name) {
    std::map<std::string, std::vector<std::string>> columns;
    auto tables = data.get_dataset_table_list(dataset_name, true);
    for (const auto& table : tables)
        columns[table] = data.get_dataset_table_column_list(dataset_name, table, true);
    const auto base = data.get_reference_set_table(dataset_name);
    set_tables(std::move(tables), std::move(columns), data.get_dataset_aliases(dataset_name),
               base.value_or(""));
}

// Replaces the dataset's tables, columns and aliases together and then selects a table, so the
// current column lists never come from the previous dataset. The operator and operand selections
// are not touched.
void PhraseBuilderModel::set_tables(
    std::vector<std::string> tables,
    std::map<std::string, std::vector<std::string>> columns_by_table,
    bidict<std::string, std::string> aliases, const std::string& current_table) {
    tables_ = std::move(tables);
    columns_by_table_ = std::move(columns_by_table);
    aliases_ = std::move(aliases);
    base_table_ = current_table;
    reset_table();
}

// Rebuilds everything that depends on the current table; an unknown name gives empty lists and no
// column. Column names and aliases are sorted separately, so equal positions in the two lists need
// not belong together. The SELECT column goes back to the first column by name.
void PhraseBuilderModel::select_table(const std::string& table) {
    current_table_ = table;
    const auto found = columns_by_table_.find(table);
    current_columns_ =
        found == columns_by_table_.end() ? std::vector<std::string>{} : found->second;
    std::sort(current_columns_.begin(), current_columns_.end());
    current_aliased_columns_.clear();
    for (const auto& column : current_columns_)
        current_aliased_columns_.push_back(alias_of(column));
    std::sort(current_aliased_columns_.begin(), current_aliased_columns_.end());
    select_column_ = current_columns_.empty() ? std::string() : current_columns_.front();
}

void PhraseBuilderModel::reset_table() {
    // The condition groups as (base table is listed, or there are no tables): the base name is
    // then used even if empty. Otherwise the first table is taken.
    select_table(contains(tables_, base_table_) || tables_.empty() ? base_table_ : tables_.front());
}

std::vector<std::string> PhraseBuilderModel::phrase_labels() const {
    std::vector<std::string> labels;
    labels.reserve(phrases_.size());
    for (const auto& entry : phrases_) labels.push_back(entry.first);
    return labels;
}

NodePtr PhraseBuilderModel::phrase_node(const std::string& label) const {
    for (const auto& [name, node] : phrases_) {
        if (name == label) return node;
    }
    return nullptr;
}

// Stored phrases come first, then the current table's columns by alias. The accept methods turn a
// picked alias back into its column name.
std::vector<std::string> PhraseBuilderModel::operand_values() const {
    auto values = phrase_labels();
    values.insert(values.end(), current_aliased_columns_.begin(), current_aliased_columns_.end());
    return values;
}

// An empty alias counts as none, so a column always has something to show.
std::string PhraseBuilderModel::alias_of(const std::string& column) const {
    auto alias = aliases_.get(column);
    return alias && !alias->empty() ? *alias : column;
}

// Text that is not an alias comes back unchanged, which lets column names, phrase labels and
// numbers pass through the same call.
std::string PhraseBuilderModel::column_of(const std::string& text) const {
    return aliases_.key_of(text).value_or(text);
}

// The loop does not stop at the first match, so the last table in list order that has the column
// wins: with "id" in both "events" and "sublevels", listed in that order, the result is
// "sublevels".
std::optional<std::string> PhraseBuilderModel::table_of_column(const std::string& column) const {
    std::optional<std::string> found;
    for (const auto& table : tables_) {
        const auto it = columns_by_table_.find(table);
        if (it != columns_by_table_.end() && contains(it->second, column)) found = table;
    }
    return found;
}

bool PhraseBuilderModel::is_phrase_label(const std::string& text) const {
    return std::any_of(phrases_.begin(), phrases_.end(),
                       [&](const auto& entry) { return entry.first == text; });
}

bool PhraseBuilderModel::is_current_column(const std::string& column) const {
    return contains(current_columns_, column);
}

// Case is ignored: "not" is stored as "NOT". Text that is no known prefix clears the selection,
// and the returned text tells the field what was really kept.
std::string PhraseBuilderModel::accept_prefix(const std::string& text) {
    const auto value = upper(text);
    selections_.prefix = contains(unary_logic_operators(), value) ? value : std::string();
    return selections_.prefix;
}

std::string PhraseBuilderModel::accept_binary(const std::string& text) {
    const auto value = upper(text);
    selections_.binary = contains(binary_operators(), value) ? value : std::string();
    return selections_.binary;
}

// The alias is translated before the test, so the selection holds the column name even when the
// alias was typed. A number is not accepted on this side unless it is also a column or label.
std::string PhraseBuilderModel::accept_first_operand(const std::string& text) {
    const auto value = column_of(text);
    selections_.first_operand =
        is_current_column(value) || is_phrase_label(value) ? value : std::string();
    return selections_.first_operand;
}

// Unlike the first operand, this side also takes a number, so a column can be compared with a
// value such as "5".
std::string PhraseBuilderModel::accept_second_operand(const std::string& text) {
    const auto value = column_of(text);
    selections_.second_operand =
        is_current_column(value) || is_phrase_label(value) || string_is_float(value)
            ? value
            : std::string();
    return selections_.second_operand;
}

std::string PhraseBuilderModel::accept_table(const std::string& text) {
    // An unknown name selects the current table again, which still puts the SELECT column back to
    // its first one.
    select_table(contains(tables_, text) ? text : current_table_);
    return current_table_;
}

// An unknown column leaves the earlier choice in place instead of clearing it, and the returned
// alias puts that choice back in the field.
std::string PhraseBuilderModel::accept_column(const std::string& text) {
    const auto column = column_of(text);
    if (is_current_column(column)) select_column_ = column;
    return alias_of(select_column_);
}

Result<std::string> PhraseBuilderModel::check_label(const std::string& text) const {
    if (text.empty()) return Failure{"Error: Please enter phrase label"};
    if (!string_is_phrase_label(text))
        return Failure{"Error: Invalid label characters. Acceptable: A-Za-z0-9_<>"};
    if (is_phrase_label(text))
        return Failure{"Error: Phrase label already exists, enter another label"};
    // Both "cut" and "<cut>" end as "<cut>". The brackets matter later: make_operand recognises a
    // stored phrase by its leading "<".
    return text.front() == '<' ? text : "<" + text + ">";
}

// An empty selection gives null, which leaves the operator's slot empty and is left to validation
// to judge. The selection must already have gone through an accept method, since any text that is
// neither a label nor a number is taken as a column name.
NodePtr PhraseBuilderModel::make_operand(DBFilter& filter, const std::string& selection) const {
    if (selection.empty()) return nullptr;
    // A stored phrase is shared, not copied: the new phrase follows its changes and toggles.
    if (selection.front() == '<') return phrase_node(selection);
    NodeArgs args;
    args.op = selection;
    args.label = "";
    return filter.make_node(string_is_float(selection) ? "NumericAtomicOP" : "VariableAtomicOP",
                            args);
}

Result<PhraseDraft> PhraseBuilderModel::make_phrase(DBFilter& filter,
                                                    const std::string& label_text) const {
    auto label = check_label(label_text);
    if (!label) return Failure{label.error()};
    const auto& types = DBFilter::get_opsymbol_type_map();
    PhraseDraft draft;
    draft.label = *label;

    std::shared_ptr<UnaryPrefixOPBase> prefix;
    std::shared_ptr<SelectOP> select;
    if (!selections_.prefix.empty()) {
        const auto type = types.get(selections_.prefix);
        if (!type)
            return Failure{"Syntax Error: Unknown prefix operator '" + selections_.prefix + "'"};
        const bool special = contains(unary_special_operators(), selections_.prefix);
        if (special && select_column_.empty())
            return Failure{"Syntax Error: Selection column must be present for ANY/ALL operations"};
        prefix = std::static_pointer_cast<UnaryPrefixOPBase>(
            filter.make_node(*type, operator_args(selections_.prefix)));
        draft.operators.push_back(prefix);
        if (special) {
            NodeArgs args;
            args.table = current_table_;
            args.column_list = std::vector<std::string>{select_column_};
            args.label = "";
            select = std::static_pointer_cast<SelectOP>(filter.make_node("SelectOP", args));
            draft.operators.push_back(select);
        }
    }
    std::shared_ptr<GenericBinaryOP> binary;
    if (!selections_.binary.empty()) {
        const auto type = types.get(selections_.binary);
        if (!type) {
            draft.discard();
            return Failure{"Syntax Error: Unknown binary operator '" + selections_.binary + "'"};
        }
        binary = std::static_pointer_cast<GenericBinaryOP>(
            filter.make_node(*type, operator_args(selections_.binary)));
        draft.operators.push_back(binary);
    }
    const NodePtr first = make_operand(filter, selections_.first_operand);
    const NodePtr second = make_operand(filter, selections_.second_operand);

    // Under a prefix, the SELECT of ANY/ALL stands between the prefix and its condition.
    const auto wrap_in_prefix = [&](const NodePtr& inner) -> NodePtr {
        if (select) {
            select->set_right(inner);
            prefix->set_right(select);
        } else {
            prefix->set_right(inner);
        }
        return prefix;
    };
    if (binary) {
        binary->set_left(first);
        binary->set_right(second);
        draft.head = prefix ? wrap_in_prefix(binary) : NodePtr(binary);
    } else if (prefix) {
        draft.head = wrap_in_prefix(first);
    } else {
        return Failure{"Syntax Error: No operations present"};
    }
    draft.head->set_label(draft.label);

    const auto check = filter.validate_node(draft.head, draft.label, true);
    if (!check.ok()) {
        draft.discard();
        return Failure{"Validation Errors: " + join_validation_messages(check.messages)};
    }
    return draft;
}

// Builds the phrase as make_phrase does, then refuses it if the phrase named by old_label lies
// anywhere below the new head. If "<b>" uses "<a>", changing "<a>" to use "<b>" would make "<a>"
// depend on itself. An old label without a node cannot be reached and passes.
Result<PhraseDraft> PhraseBuilderModel::make_modified_phrase(DBFilter& filter,
                                                             const std::string& label_text,
                                                             const std::string& old_label) const {
    auto draft = make_phrase(filter, label_text);
    if (!draft) return draft;
    if (branch_reaches(draft->head, filter.get_node(old_label))) {
        draft->discard();
        return Failure{"Validation Errors: " + join_validation_messages({LOOP_MESSAGE})};
    }
    return draft;
}

// Copies the present text of each named phrase into the custom text. Unlike an operand made by
// make_operand, the result does not follow later changes of those phrases. Labels are replaced in
// list order, so text brought in by one phrase is searched again for the labels that come later.
std::string PhraseBuilderModel::expand_custom_text(const std::string& text) const {
    std::string expanded = text;
    for (const auto& [label, node] : phrases_) {
        // An empty label would match without ever moving forward, and the loop below would not
        // end.
        if (label.empty() || expanded.find(label) == std::string::npos) continue;
        // A phrase without a text (a disabled one) stands out as missing, as a removed one does.
        const std::string piece =
            node ? node->phrase().value_or("<Missing>") : std::string("<Missing>");
        std::string out;
        std::size_t from = 0;
        // The search runs over the old text and resumes after each match, so a label inside the
        // inserted piece is not replaced again in this pass. In "<a> OR <a>" the matches are at 0
        // and 7, and " OR " is copied between them.
        for (auto at = expanded.find(label); at != std::string::npos;
             at = expanded.find(label, from)) {
            out.append(expanded, from, at - from);
            out += piece;
            from = at + label.size();
        }
        out.append(expanded, from, std::string::npos);
        expanded = std::move(out);
    }
    // Runs after the known labels are replaced, so a bracketed word that remains names no listed
    // phrase. The pattern allows no space between the brackets, which leaves a condition such as
    // "a < b AND c > d" alone.
    static const std::regex unknown_label("<[^ ]+>");
    return std::regex_replace(expanded, unknown_label, "<Missing>");
}

Result<PhraseDraft> PhraseBuilderModel::make_custom_phrase(DBFilter& filter,
                                                           const std::string& label_text,
                                                           const std::string& custom_text) const {
    auto label = check_label(label_text);
    if (!label) return Failure{label.error()};
    if (custom_text.empty())
        return Failure{"Validation Error: No input within the custom operation field"};
    PhraseDraft draft;
    draft.label = *label;
    draft.custom = true;
    NodeArgs args;
    args.op = expand_custom_text(custom_text);
    args.label = draft.label;
    draft.head = filter.make_node("CustomAtomicOP", args);
    const auto check = filter.validate_node(draft.head, draft.label, true);
    if (!check.ok())
        return Failure{"Validation Errors: " + join_validation_messages(check.messages)};
    return draft;
}

// Reverses make_phrase: the symbol and the node type decide which fields are filled. A label
// without a node gives default fields, and a node that fits no known form is reported as
// Unrecognized.
PhraseFields PhraseBuilderModel::read_phrase_fields(const DBFilter& filter,
                                                    const std::string& label, bool custom_phrase) {
    PhraseFields fields;
    const NodePtr node = filter.get_node(label);
    if (!node || !filter.get_node_type(node)) return fields;
    if (custom_phrase || is_custom(node)) {
        fields.kind = PhraseFields::Kind::Custom;
        fields.custom_text = node->operation().value_or("");
        return fields;
    }
    const std::string symbol = node->operation().value_or("");
    const auto& children = node->_list_children();
    // Prefix operators keep their single operand in slot 0; for a binary operator this is the left
    // side, and read_binary reads both slots itself.
    const NodePtr right = children.empty() ? nullptr : children[0];
    fields.kind = PhraseFields::Kind::Operation;
    if (!node->is_atomic() && contains(binary_operators(), symbol) &&
        std::dynamic_pointer_cast<GenericBinaryOP>(node)) {
        read_binary(node, fields);
    } else if (contains(unary_standard_operators(), symbol)) {
        fields.texts.prefix = symbol;
        read_prefix_child(right, fields);
    } else if (symbol == "ANY" || symbol == "ALL") {
        fields.texts.prefix = symbol;
        if (auto select = std::dynamic_pointer_cast<SelectOP>(right)) {
            // In "SELECT id FROM events" word 1 is the column and word 3 the table; a shorter head
            // leaves those fields as they were.
            const auto head = words(select->symbol());
            if (head.size() > 3) fields.table = head[3];
            if (head.size() > 1) fields.select_column = head[1];
            read_prefix_child(select->right(), fields);
        } else {
            read_prefix_child(right, fields);
        }
    } else {
        // Starts again from default fields, so that nothing but the kind is passed on.
        fields = PhraseFields{};
        fields.kind = PhraseFields::Kind::Unrecognized;
    }
    return fields;
}

// Takes the lowest free number, so gaps are filled: with "<op_0>" and "<op_2>" in use the result
// is "<op_1>".
std::string next_free_phrase_label(const std::vector<std::string>& labels) {
    for (std::size_t n = 0;; ++n) {
        std::string label = "<op_" + std::to_string(n) + ">";
        if (!contains(labels, label)) return label;
    }
}

// The leading newline puts the messages below the caller's heading: "A" and "B" follow "Validation
// Errors: " on lines of their own, each ended by a newline.
std::string join_validation_messages(const std::vector<std::string>& messages) {
    std::string text = "\n";
    for (const auto& message : messages) text += message + "\n";
    return text;
}

// The nodes are shared with the filter, but the list itself is a snapshot: phrases added or
// removed later do not show up in it. Its label order is also the order in which
// expand_custom_text replaces labels when this list is used there.
PhraseList sorted_phrase_list(const DBFilter& filter) {
    auto labels = filter.get_node_list();
    std::sort(labels.begin(), labels.end());
    PhraseList phrases;
    phrases.reserve(labels.size());
    for (const auto& label : labels) phrases.emplace_back(label, filter.get_node(label));
    return phrases;
}

}  // namespace tessaline
