/*
 * Computes the text of an expression graph and keeps each node's weak list of parents. A phrase
 * read starts a fresh walk that is passed down through phrase_in and compute_phrase; the walk
 * carries the current path, the pieces already printed and the reason for a stop. The parent
 * methods compare nodes by pointer, keep the order of the list and drop entries whose operator is
 * gone.
 */
#include "core/filter/FilterNode.h"

#include <algorithm>

#include "core/common/NumberFormat.h"
#include "core/filter/OPBase.h"
#include "core/filter/PhraseWalk.h"

namespace tessaline {

std::string node_value_text(const NodeValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "None"; }
        std::string operator()(const NodePtr& node) const { return node ? node->str() : "None"; }
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(double number) const { return format_double(number); }
        std::string operator()(std::int64_t number) const { return std::to_string(number); }
    };
    return std::visit(Visitor{}, value);
}

FilterNode::~FilterNode() = default;

std::optional<std::string> FilterNode::phrase() const {
    PhraseWalk walk;
    auto result = phrase_in(walk);
    // A stop replaces the whole result, whatever text the operators built from the pieces they
    // had.
    switch (walk.stop) {
        case PhraseWalk::Stop::Loop:
            return std::string(PHRASE_LOOP_MARK);
        case PhraseWalk::Stop::TooLarge:
            return std::string(PHRASE_TOO_LARGE_MARK);
        case PhraseWalk::Stop::None:
            break;
    }
    return result;
}

std::optional<std::string> FilterNode::phrase_in(PhraseWalk& walk) const {
    // Once a stop is set, every later call in the same walk returns at once, so the recursion
    // unwinds without visiting more nodes.
    if (walk.stop != PhraseWalk::Stop::None) return std::nullopt;
    if (walk.on_path.count(this) != 0) {
        walk.stop = PhraseWalk::Stop::Loop;
        return std::nullopt;
    }
    // Without a loop a node's piece does not depend on the path that reached it.
    if (auto it = walk.printed.find(this); it != walk.printed.end()) return it->second;
    if (walk.depth >= PhraseWalk::MAX_DEPTH) {
        walk.stop = PhraseWalk::Stop::TooLarge;
        return std::nullopt;
    }
    walk.on_path.insert(this);
    ++walk.depth;
    auto piece = compute_phrase(walk);
    --walk.depth;
    // Leaving the path again is what lets a node be shared: two siblings may use the same operand,
    // and only a node met beneath itself counts as a loop.
    walk.on_path.erase(this);
    // Measured at every node, so a text that doubles at each level is stopped at the first piece
    // over the limit, before the operators above can enlarge it.
    if (piece && piece->size() > PhraseWalk::MAX_PHRASE_LENGTH) {
        walk.stop = PhraseWalk::Stop::TooLarge;
        return std::nullopt;
    }
    // An absent piece is stored too, so a node without text is not computed again. One stored
    // after a stop is not read, since the stop test comes first.
    walk.printed.emplace(this, piece);
    return piece;
}

std::string FilterNode::str() const {
    auto text = phrase();
    return text ? *text : std::string("<None>");
}

const std::vector<NodePtr>& FilterNode::_list_children() const {
    // Static because a reference is returned; callers can loop over a leaf's children as over an
    // operator's.
    static const std::vector<NodePtr> none;
    return none;
}

void FilterNode::prune_parents() {
    std::erase_if(parents_, [](const std::weak_ptr<OPBase>& p) { return p.expired(); });
}

void FilterNode::_add_parent(const OpPtr& parent) {
    if (!parent) return;
    prune_parents();
    for (const auto& p : parents_) {
        if (p.lock() == parent) return;
    }
    parents_.push_back(parent);
}

void FilterNode::_remove_parent(const FilterNode* parent) {
    std::erase_if(parents_, [parent](const std::weak_ptr<OPBase>& p) {
        auto live = p.lock();
        return !live || live.get() == parent;
    });
}

void FilterNode::_remove_parent(const OpPtr& parent) {
    _remove_parent(parent.get());
}

void FilterNode::_replace_parent(const OpPtr& current, const OpPtr& replacement) {
    if (!replacement) {
        _remove_parent(current);
        return;
    }
    // Expired entries must go first: in the duplicate search below they would all lock to null and
    // compare equal.
    prune_parents();
    for (auto& p : parents_) {
        if (p.lock() == current) p = replacement;
    }
    // Keep the list free of duplicates when the replacement was already a parent.
    std::vector<std::weak_ptr<OPBase>> unique;
    // With parents A, B, C and A replaced by C, the list becomes C, B, C and is reduced to C, B.
    // The first place is kept.
    for (const auto& p : parents_) {
        auto live = p.lock();
        const bool seen = std::any_of(unique.begin(), unique.end(),
                                      [&](const auto& u) { return u.lock() == live; });
        if (!seen) unique.push_back(p);
    }
    parents_ = std::move(unique);
}

std::vector<OpPtr> FilterNode::_list_parents() const {
    std::vector<OpPtr> live;
    live.reserve(parents_.size());
    for (const auto& p : parents_) {
        if (auto parent = p.lock()) live.push_back(std::move(parent));
    }
    return live;
}

void FilterNode::unlink() {
    // Parents own their children, so removing the link from the last parent could destroy this
    // node in the middle of the loop. The loop runs over a copy of the parent list, which leaves
    // parents_ free to change meanwhile.
    const NodePtr keep_alive = shared_from_this();
    for (const auto& parent : _list_parents()) parent->_remove_child(keep_alive);
    parents_.clear();
}

// Parent links are not copied, so the target starts without any and has to be linked separately.
void FilterNode::copy_fields_to(FilterNode& target) const {
    target.label_ = label_;
    target.id_ = id_;
    target.enabled_ = enabled_;
}

}  // namespace tessaline
