#pragma once
// What the phrase builder and the phrase modifier know and decide, without their widgets: the
// tables and columns on offer, which typed values the combo boxes accept, the label check, and
// the making of a phrase's nodes from the fields (or of the fields from a stored phrase).
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/Result.h"
#include "core/common/bidict.h"
#include "core/filter/FilterNode.h"

namespace tessaline {

class DBFilter;
class DBFilterDataManager;

// Phrase labels and their head nodes, in the order the workbench lists them.
using PhraseList = std::vector<std::pair<std::string, NodePtr>>;

// The accepted values of the four operation fields of the OP row (empty: none).
struct PhraseSelections {
    std::string prefix;
    std::string first_operand;
    std::string binary;
    std::string second_operand;
};

// A phrase made from the fields, validated but not yet stored.
struct PhraseDraft {
    std::string label;
    NodePtr head;
    // The operators made for this phrase (binary, prefix, select); discard() unlinks them, which
    // also takes them out of the parent lists of the stored phrases they used.
    std::vector<NodePtr> operators;
    bool custom = false;
    void discard() const;
};

// A stored phrase read back into the modifier's fields.
struct PhraseFields {
    enum class Kind {
        Operation,     // the four texts (and for ANY/ALL the table and select column)
        Custom,        // custom_text
        UnknownType,   // not a node type the filter can make
        Unrecognized,  // a head the OP row cannot make (a SELECT, a bare operand)
    };
    Kind kind = Kind::UnknownType;
    PhraseSelections texts;
    std::string custom_text;
    std::optional<std::string> table;
    std::optional<std::string> select_column;
};

class PhraseBuilderModel {
  public:
    static const std::vector<std::string>& comparison_operators();
    static const std::vector<std::string>& arithmetic_operators();
    static const std::vector<std::string>& binary_logic_operators();
    static const std::vector<std::string>& unary_standard_operators();
    // ANY and ALL are made by the engine but not offered: the list is empty.
    static const std::vector<std::string>& unary_special_operators();
    static const std::vector<std::string>& unary_logic_operators();
    // Comparison, then binary logic, then arithmetic.
    static const std::vector<std::string>& binary_operators();

    // Tables (sorted), their sorted columns and the dataset's aliases; the current table becomes
    // the dataset's base table. An unknown dataset leaves everything empty.
    void load_dataset(const DBFilterDataManager& data, const std::string& dataset_name);
    void set_tables(std::vector<std::string> tables,
                    std::map<std::string, std::vector<std::string>> columns_by_table,
                    bidict<std::string, std::string> aliases, const std::string& current_table);

    void set_phrases(PhraseList phrases) { phrases_ = std::move(phrases); }
    const PhraseList& phrases() const { return phrases_; }
    std::vector<std::string> phrase_labels() const;
    NodePtr phrase_node(const std::string& label) const;

    const std::vector<std::string>& tables() const { return tables_; }
    const std::string& current_table() const { return current_table_; }
    const std::vector<std::string>& current_columns() const { return current_columns_; }
    const std::vector<std::string>& current_aliased_columns() const {
        return current_aliased_columns_;
    }
    const std::string& select_column() const { return select_column_; }
    // Phrase labels followed by the current table's display names.
    std::vector<std::string> operand_values() const;
    // Display name of a column (its alias, or the name itself).
    std::string alias_of(const std::string& column) const;
    // Column of a display name (the first column with that alias); other texts stay as they are.
    std::string column_of(const std::string& text) const;
    // The last table (in table order) holding that column, if any.
    std::optional<std::string> table_of_column(const std::string& column) const;

    // Combo box handlers: the accepted value (also kept as the selection), or empty when the
    // text is refused (the selection is cleared).
    std::string accept_prefix(const std::string& text);
    std::string accept_first_operand(const std::string& text);
    std::string accept_binary(const std::string& text);
    std::string accept_second_operand(const std::string& text);
    // A known table becomes current (its first column the select column); any other text leaves
    // the current table. Returns the current table.
    std::string accept_table(const std::string& text);
    // A column of the current table becomes the select column; returns its display name.
    std::string accept_column(const std::string& text);
    const PhraseSelections& selections() const { return selections_; }
    void clear_selections() { selections_ = {}; }
    // The dataset's base table becomes current again (the first table when it has none). The
    // first table of the sorted list would be "crossings", whose columns are not the events'.
    void reset_table();

    // The label as it will be stored ("<" + text + ">" when it does not begin with "<"), or the
    // feedback text that refuses it.
    Result<std::string> check_label(const std::string& text) const;
    // The phrase of the OP row's selections; the failure is the feedback text. Nodes made for a
    // refused phrase are already unlinked.
    Result<PhraseDraft> make_phrase(DBFilter& filter, const std::string& label_text) const;
    // make_phrase for the phrase stored under old_label: also refused when the new branch
    // reaches that stored phrase (through any phrase, switched off or not), since putting it in
    // its place would make the phrase endless.
    Result<PhraseDraft> make_modified_phrase(DBFilter& filter, const std::string& label_text,
                                             const std::string& old_label) const;
    Result<PhraseDraft> make_custom_phrase(DBFilter& filter, const std::string& label_text,
                                           const std::string& custom_text) const;
    // Phrase labels in the text replaced by their phrases' texts, other "<...>" runs by
    // "<Missing>".
    std::string expand_custom_text(const std::string& text) const;

    static PhraseFields read_phrase_fields(const DBFilter& filter, const std::string& label,
                                           bool custom_phrase);

  private:
    bool is_phrase_label(const std::string& text) const;
    bool is_current_column(const std::string& column) const;
    void select_table(const std::string& table);
    NodePtr make_operand(DBFilter& filter, const std::string& selection) const;

    std::vector<std::string> tables_;
    std::map<std::string, std::vector<std::string>> columns_by_table_;
    bidict<std::string, std::string> aliases_;
    std::string base_table_;
    std::string current_table_;
    std::vector<std::string> current_columns_;
    std::vector<std::string> current_aliased_columns_;
    std::string select_column_;
    PhraseList phrases_;
    PhraseSelections selections_;
};

// The first "<op_N>" (N from 0) that is not among labels.
std::string next_free_phrase_label(const std::vector<std::string>& labels);
// Validation messages as the feedback line and the warning box show them: a newline, then each
// message followed by a newline.
std::string join_validation_messages(const std::vector<std::string>& messages);
// The filter's stored phrases with their labels in ascending string order (<op_10> before <op_2>).
PhraseList sorted_phrase_list(const DBFilter& filter);

}  // namespace tessaline
