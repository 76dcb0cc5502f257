#pragma once
// Base of every element of the filter workbench. Holds the shared context, the root and
// parent elements and a map of named sub-elements (widgets, images, child elements) whose
// concrete types only the GUI knows. Widget-free so that element bookkeeping is testable
// headless; GUI elements keep their parent widget themselves.
#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/Logging.h"
#include "core/filter/DBFilterContext.h"

namespace tessaline {

class UIElementBase {
  public:
    UIElementBase(std::shared_ptr<DBFilterContext> context, UIElementBase* root_element = nullptr,
                  UIElementBase* parent_element = nullptr);
    virtual ~UIElementBase() = default;
    UIElementBase(const UIElementBase&) = delete;
    UIElementBase& operator=(const UIElementBase&) = delete;

    virtual void create() {}
    // Runs on_destroy once; later calls do nothing (an element may be destroyed by its own
    // close handler and then again by its owner).
    void destroy();
    virtual void hide() {}
    virtual void show() {}
    virtual void enable() {}
    virtual void disable() {}
    virtual void update() {}
    virtual void reset() {}

    bool destroyed() const { return destroyed_; }

    // The element stored under name, or an empty any.
    std::any get_element(const std::string& name) const;
    // Replaces what was stored under name.
    void set_element(const std::string& name, std::any element);
    // Takes the element out of the map; an empty any when there was none.
    std::any remove_element(const std::string& name);
    std::vector<std::string> keys() const;

    const std::shared_ptr<DBFilterContext>& context() const { return context_; }
    const LoggerPtr& logger() const { return logger_; }
    UIElementBase* root_element() const { return root_element_; }
    UIElementBase* parent_element() const { return parent_element_; }

  protected:
    // What the element does when destroyed (unbind its handlers, close its widgets).
    virtual void on_destroy() {}

  private:
    std::shared_ptr<DBFilterContext> context_;
    LoggerPtr logger_;
    UIElementBase* root_element_;
    UIElementBase* parent_element_;
    std::map<std::string, std::any> elements_;
    bool destroyed_ = false;
};

}  // namespace tessaline
