#pragma once
// Common base of the filter expression nodes: operands (leaves) and operators. Children are held
// strongly by operators, parents only as weak back references; identity is the pointer.
// Every node lives in a std::shared_ptr (made through the classes' create functions).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaline {

class FilterNode;
class OPBase;
class PhraseWalk;
using NodePtr = std::shared_ptr<FilterNode>;
using OpPtr = std::shared_ptr<OPBase>;

// A value handed to an operator slot through a generic path (scripting, file readers): only a
// node or nothing may go in; the raw values are rejected with the "attempted to add raw operand"
// errors.
using NodeValue = std::variant<std::monostate, NodePtr, std::string, double, std::int64_t>;

// Text of a raw value as the error messages print it.
std::string node_value_text(const NodeValue& value);

// Pieces that stand in a phrase where a walk had to stop: an operation loop, or a graph too
// deep or a text too long to print (only a hand-made file can hold such a graph).
inline constexpr const char* PHRASE_LOOP_MARK = "<Loop>";
inline constexpr const char* PHRASE_TOO_LARGE_MARK = "<Too large>";

class FilterNode : public std::enable_shared_from_this<FilterNode> {
  public:
    virtual ~FilterNode();
    FilterNode(const FilterNode&) = delete;
    FilterNode& operator=(const FilterNode&) = delete;

    virtual bool is_atomic() const = 0;

    // The SQL text of the sub-expression this node heads, computed afresh on every read.
    // When the graph under the node loops, the whole phrase is PHRASE_LOOP_MARK.
    std::optional<std::string> phrase() const;
    // Text form: the phrase, or "<None>" when there is none.
    std::string str() const;
    // The operator text (operators, CustomAtomicOP); absent for column and number operands.
    virtual std::optional<std::string> operation() const { return std::nullopt; }

    const std::optional<std::string>& label() const { return label_; }
    void set_label(std::optional<std::string> label) { label_ = std::move(label); }
    bool enabled() const { return enabled_; }
    // Does not propagate to children.
    void set_enabled(bool enabled) { enabled_ = enabled; }

    void _set_id(std::optional<std::string> id) { id_ = std::move(id); }
    const std::optional<std::string>& _get_id() const { return id_; }

    // Parent back references; an absent parent is ignored, duplicates are not added.
    void _add_parent(const OpPtr& parent);
    void _remove_parent(const FilterNode* parent);
    void _remove_parent(const OpPtr& parent);
    // replacement absent: current is removed.
    void _replace_parent(const OpPtr& current, const OpPtr& replacement);
    // The live parents, in order.
    std::vector<OpPtr> _list_parents() const;
    // Child slots in order (empty slots are null); operands have none.
    virtual const std::vector<NodePtr>& _list_children() const;

    // Detaches the node from every parent (and, for operators, from every child).
    virtual void unlink();

    // A node of the same class with the same id, label, flag and texts, and no links.
    virtual NodePtr clone_unlinked() const = 0;

    // Phrase within an ongoing walk (operators call it for their children).
    std::optional<std::string> phrase_in(PhraseWalk& walk) const;

  protected:
    // Pass key: only the node classes construct nodes, always inside a shared_ptr.
    struct Key {
        explicit Key() = default;
    };
    explicit FilterNode(std::optional<std::string> label) : label_(std::move(label)) {}
    virtual std::optional<std::string> compute_phrase(PhraseWalk& walk) const = 0;
    void copy_fields_to(FilterNode& target) const;

    std::vector<std::weak_ptr<OPBase>> parents_;

  private:
    friend class DBFilter;  // deep copies relink nodes directly
    void prune_parents();

    std::optional<std::string> label_;
    std::optional<std::string> id_;
    bool enabled_ = true;
};

}  // namespace tessaline
