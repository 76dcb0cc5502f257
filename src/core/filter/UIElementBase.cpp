/*
 * Keeps named sub-elements in a map and guards the one-time destroy step. Lookups return a copy of
 * the stored any, while removal moves it out to the caller.
 */
#include "core/filter/UIElementBase.h"

#include <utility>

namespace tessaline {

// The logger is chosen through context_, since the parameter has been moved from by then; this
// relies on context_ being declared before logger_. A null context or logger falls back to a
// FakeLog.
UIElementBase::UIElementBase(std::shared_ptr<DBFilterContext> context, UIElementBase* root_element,
                             UIElementBase* parent_element)
    : context_(std::move(context)),
      logger_(context_ && context_->logger ? context_->logger : FakeLog::create()),
      root_element_(root_element),
      parent_element_(parent_element) {}

void UIElementBase::destroy() {
    if (destroyed_) return;
    // Set before the hook runs, so a destroy() call made from inside on_destroy returns at once
    // instead of recursing.
    destroyed_ = true;
    on_destroy();
}

std::any UIElementBase::get_element(const std::string& name) const {
    const auto found = elements_.find(name);
    return found == elements_.end() ? std::any{} : found->second;
}

void UIElementBase::set_element(const std::string& name, std::any element) {
    elements_[name] = std::move(element);
}

std::any UIElementBase::remove_element(const std::string& name) {
    const auto found = elements_.find(name);
    if (found == elements_.end()) return {};
    std::any element = std::move(found->second);
    elements_.erase(found);
    return element;
}

std::vector<std::string> UIElementBase::keys() const {
    std::vector<std::string> names;
    names.reserve(elements_.size());
    for (const auto& [name, element] : elements_) names.push_back(name);
    return names;
}

}  // namespace tessaline
